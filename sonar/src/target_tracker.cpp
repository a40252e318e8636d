// The target tracker: bit image of the last scan, sweep detection, blobs, matching, smoothing,
// the worker thread and the published range, bearing and position of every tracked marker.
#include "sonar/target_tracker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "msg/messages.hpp"
#include "pxdll/PXdll.h"
#include "schemix/msgfmt.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/geometry.hpp"
#include "sonar/lsq.hpp"
#include "sonar/marker.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"

namespace sonar {

// Echo pings become published marker positions across two threads. AddPing, on the caller's
// thread, thresholds each ping into m_Image and advances the sweep state; once that state allows
// it, worker_proc runs ProcessScan, which cuts a copy of the image into blobs and pairs them with
// targets. A paired or lost target is flagged m_bUpdated, and the next accepted ping moves its
// marker and sends both messages. m_Lock guards the image, targets and blobs; it is taken again by
// calls made while it is held, so it must be a recursive mutex. TrackMarker switches tracking on
// when needed, and a countdown switches it off after the last marker goes.
TrackerLink::~TrackerLink() = default;

int TrackerLink::Publish(const char* message, const char* subKey, const msgfmt* layout, uint32_t length) {
    return PX_PublishMessage(message, subKey, layout, length);
}
int TrackerLink::Unpublish(const char* message, const char* subKey) { return PX_UnpublishMessage(message, subKey); }
int TrackerLink::Send(const char* message, const char* subKey, const void* data, uint32_t length) {
    return PX_SendMessage(message, subKey, data, length);
}

namespace {

TrackerLink g_brokerLink;

msgfielddef field(uint8_t type, uint8_t purpose, const char* name, uint16_t count = 0) {
    msgfielddef f{};
    f.type = type;
    f.purpose = purpose;
    f.count = type == FT_STRUCT ? 1 : count;
    f.name = name;
    return f;
}

// Runs the start, add and finish steps in order and hands back the finished block, or null when a
// step fails. A failure before the finish aborts the started layout, so that the next build begins
// afresh.
msgfmt* build_layout(const std::vector<msgfielddef>& fields, uint32_t size) {
    if (SchemixStart(4) != SCX_OK) {
        SchemixAbort();
        return nullptr;
    }
    if (SchemixAddFields(fields.data(), static_cast<uint32_t>(fields.size())) != SCX_OK) {
        SchemixAbort();
        return nullptr;
    }
    msgfmt* block = nullptr;
    uint32_t length = 0;
    if (SchemixFinish(size, &block, &length) != SCX_OK) {
        // A failed finish may still have handed out a block, which is released here because the
        // caller only gets null.
        if (block) SchemixRelease(block);
        return nullptr;
    }
    return block;
}

// The order and types here fix the byte offsets that RangeBearingBody writes by hand: two doubles,
// a long and four characters put dSlopeRange at 24, and the whole comes to 56 bytes. A change here
// needs the same change there.
std::vector<msgfielddef> range_bearing_fields() {
    return {field(FT_DOUBLE, FP_GPS, "dTime"),
            field(FT_DOUBLE, FP_GPS, "dTimeOfApplicability"),
            field(FT_LONG, FP_NONE, "lValid"),
            field(FT_CHAR, FP_NONE, "sID", 4),
            field(FT_DOUBLE, FP_NONE, "dSlopeRange"),
            field(FT_DOUBLE, FP_NONE, "dHorizontalAngle"),
            field(FT_DOUBLE, FP_NONE, "dVerticalAngle"),
            field(FT_FLOAT, FP_NONE, "dQuality"),
            field(FT_LONG, FP_NONE, "lMode")};
}

// Packed in this order, Position takes bytes 12 to 83 (three blocks of three doubles) and
// FilteredPosition 84 to 155, so the headings start at 156 and Valid sits at 164 of 168.
// PositionOffsetBody relies on these offsets.
std::vector<msgfielddef> position_offset_fields() {
    std::vector<msgfielddef> f;
    f.push_back(field(FT_DOUBLE, FP_GPS, "Time"));
    f.push_back(field(FT_LONG, FP_NONE, "Available"));
    for (const char* group : {"Position", "FilteredPosition"}) {
        f.push_back(field(FT_STRUCT, FP_NONE, group));
        for (const char* block : {"LocalENH", "LocalGeog", "WGS84Geog"}) {
            // The grid block names its first two doubles differently from the two geographic
            // blocks; all three have the same size.
            const bool enh = std::strcmp(block, "LocalENH") == 0;
            f.push_back(field(FT_STRUCT, FP_NONE, block));
            f.push_back(field(FT_DOUBLE, FP_NONE, enh ? "Easting" : "Latitude"));
            f.push_back(field(FT_DOUBLE, FP_NONE, enh ? "Northing" : "Longitude"));
            f.push_back(field(FT_DOUBLE, FP_NONE, "Height"));
            f.push_back(field(FT_STRUCT_END, FP_NONE, nullptr));
        }
        f.push_back(field(FT_STRUCT_END, FP_NONE, nullptr));
    }
    f.push_back(field(FT_FLOAT, FP_HEADING, "GridHeading"));
    f.push_back(field(FT_FLOAT, FP_HEADING, "TrueHeading"));
    f.push_back(field(FT_LONG, FP_NONE, "Valid"));
    return f;
}

template <typename T>
void put(uint8_t* body, std::size_t offset, T value) {
    // Copying bytes rather than storing through a cast pointer keeps this legal at unaligned
    // offsets, such as the double at offset 12 of the position message.
    std::memcpy(body + offset, &value, sizeof value);
}

int wrap_line(int line) { return ((line % kTrackLines) + kTrackLines) % kTrackLines; }

/// Lines between two bearing lines, around the circle (0 to 128).
int line_distance(int a, int b) {
    int d = std::abs(wrap_line(a) - wrap_line(b));
    return d > 128 ? kTrackLines - d : d;
}

double rad(double degrees) { return degrees * M_PI / 180.0; }

}  // namespace

const msgfmt* RangeBearingLayout() {
    // Built on the first call and kept for the life of the process. A null from a failed build is
    // kept as well, so callers have to test the result.
    static msgfmt* layout = build_layout(range_bearing_fields(), kRangeBearingSize);
    return layout;
}

const msgfmt* TrackerPositionOffsetLayout() {
    static msgfmt* layout = build_layout(position_offset_fields(), kTrackerPositionOffsetSize);
    return layout;
}

}  // namespace sonar

using namespace sonar;

CTarget::~CTarget() = default;

// The fraction is cut off, so a target timed less than a second ago has age 0. FindBestBlob
// depends on this when it applies a speed limit.
int TargetAge(const CTarget& target) { return static_cast<int>(TimeNowSeconds() - target.m_dTime); }

// --- Construction ---------------------------------------------------------------------------------------
CTargetTracker::CTargetTracker() = default;

// Takes over the settings and the last position, heading and depth, but not the targets, blobs,
// image or worker. Targets and blobs are owned through plain pointers, so sharing the lists would
// delete them twice.
CTargetTracker::CTargetTracker(const CTargetTracker& o)
    : m_dVerticalAngle(o.m_dVerticalAngle),
      m_nImageThreshold(o.m_nImageThreshold),
      m_dOffsetX(o.m_dOffsetX),
      m_dOffsetY(o.m_dOffsetY),
      m_dOffsetZ(o.m_dOffsetZ),
      m_strPositionInput(o.m_strPositionInput),
      m_strDepthInput(o.m_strDepthInput),
      m_strGyroInput(o.m_strGyroInput),
      m_dHeading(o.m_dHeading),
      m_dDepth(o.m_dDepth),
      m_dLatitude(o.m_dLatitude),
      m_dLongitude(o.m_dLongitude),
      m_dHeight(o.m_dHeight),
      m_bPositionSeen(o.m_bPositionSeen),
      m_bHeadingSeen(o.m_bHeadingSeen) {
    m_Geodesy = o.m_Geodesy;
}

CTargetTracker::~CTargetTracker() {
    // The worker is joined, not merely given time: it must not run on after the tracker is gone.
    m_bAbort = 1;
    // The abort flag raised above makes a scan in progress give up early, which shortens the join.
    // Targets and blobs are deleted only after it, when the worker can no longer touch them.
    stop_worker();
    std::lock_guard lock(m_Lock);
    delete_targets();
    delete_blobs();
}

void CTargetTracker::stop_worker() {
    {
        // The flag is set under the same mutex the worker sleeps on. Without it the notification
        // could fall between the worker's test of the flag and its sleep, and be missed until the
        // wait times out.
        std::lock_guard wake(m_WakeLock);
        m_bStop = 1;
    }
    m_Wake.notify_all();
    // A thread that joins itself gets an error from the standard library, so a call from the
    // worker only leaves the request to stop.
    if (m_Worker.joinable() && m_Worker.get_id() != std::this_thread::get_id()) m_Worker.join();
}

void CTargetTracker::delete_blobs() {
    for (CTarget* b : m_arrBlobs) delete b;
    m_arrBlobs.clear();
    // m_pBlob points at an entry of the list just deleted, so it is cleared together with it.
    m_pBlob = nullptr;
}

void CTargetTracker::delete_targets() {
    for (CTarget* t : m_arrTargets) delete t;
    m_arrTargets.clear();
}

// A link set in m_pLink takes precedence, otherwise messages go to the shared broker link.
TrackerLink& CTargetTracker::link() { return m_pLink ? *m_pLink : g_brokerLink; }

// Lines wrap around the circle but cells do not: a cell outside the image reads as empty. Bit x %
// 8 of byte x / 8 holds cell x, so cell 10 is bit 2 of byte 1.
bool CTargetTracker::Cell(int line, int x) const {
    if (x < 0 || x >= kTrackCells) return false;
    return (m_Image[wrap_line(line)][x / 8] >> (x % 8)) & 1;
}

bool CTargetTracker::WorkCell(int line, int x) const {
    if (x < 0 || x >= kTrackCells) return false;
    return (m_WorkImage[wrap_line(line)][x / 8] >> (x % 8)) & 1;
}

// --- Switching on and off ---------------------------------------------------------------------------------
void CTargetTracker::EnableTracking(int on) {
    if (on) {
        // A worker asked to stop may still be in its sleep: it ends before the next one starts.
        stop_worker();
        {
            std::lock_guard lock(m_Lock);
            m_nFillStepX = m_nFillStepY = 1;
            m_bEnabled = 1;
            m_nSweepState = 1;
            m_nSweepsToWait = 6;
            m_bAbort = 0;
            std::memset(m_nHistogram, 0, sizeof m_nHistogram);
            delete_targets();
            delete_blobs();
            std::memset(m_Image, 0, sizeof m_Image);
            m_bScanReady = 0;
            // The stop flag left by stop_worker has to be cleared before the thread starts, or the
            // new worker would leave its loop at once.
            m_bStop = 0;
        }
        // Assigning to a thread object that is still joinable ends the program, which is why the
        // old worker was joined first.
        m_Worker = std::thread([this] { worker_proc(); });
    } else {
        // Switching off only asks the worker to stop and does not wait for it; the next switching
        // on or the destructor joins it. m_WakeLock is taken inside m_Lock here, which cannot
        // deadlock because the worker never waits for m_Lock while holding m_WakeLock.
        std::lock_guard lock(m_Lock);
        m_bEnabled = 0;
        {
            std::lock_guard wake(m_WakeLock);
            m_bStop = 1;
        }
        m_Wake.notify_all();
        m_strStatus = kTextTrackingDisabled;
    }
    m_nCountdown = 0;
}

void CTargetTracker::SetDisplay(CSonarGr* gr) {
    std::lock_guard lock(m_Lock);
    m_pGr = gr;
}

void CTargetTracker::ResetImage() {
    std::lock_guard lock(m_Lock);
    std::memset(m_Image, 0, sizeof m_Image);
    // State 1 makes the next accepted ping read the start range and cell size afresh, so a cleared
    // image is never filled with an old scale.
    m_nSweepState = 1;
    m_strQc.clear();
}

// Searches the open displays for the one that holds the marker and falls back to m_pGr, which may
// be null.
CSonarGr* CTargetTracker::display_of(CMarker* marker) const {
    if (marker && m_pDisplays) {
        for (CSonarGr* gr : *m_pDisplays) {
            if (gr && std::find(gr->m_arrMarkers.begin(), gr->m_arrMarkers.end(), marker) != gr->m_arrMarkers.end())
                return gr;
        }
    }
    return m_pGr;
}

void CTargetTracker::DetachDisplay(CSonarGr* gr) {
    if (!gr) return;
    // The dropped markers are collected under the lock and withdrawn from the broker after it is
    // released, so no broker call is made with the tracker locked.
    std::vector<CMarker*> dropped;
    {
        std::lock_guard lock(m_Lock);
        for (CMarker* m : gr->m_arrMarkers) {
            const auto it = std::find(m_arrMarkers.begin(), m_arrMarkers.end(), m);
            if (it == m_arrMarkers.end()) continue;
            m_arrMarkers.erase(it);
            dropped.push_back(m);
            for (std::size_t i = 0; i < m_arrTargets.size();) {
                // The index moves on only when nothing is erased, because an erase shifts the next
                // target into the same place.
                if (m_arrTargets[i]->m_pMarker == m) {
                    delete m_arrTargets[i];
                    m_arrTargets.erase(m_arrTargets.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
        }
        if (m_pGr == gr) m_pGr = nullptr;
        // The wind-down starts only if this display took the last tracked marker away while
        // tracking was running.
        if (!dropped.empty() && m_arrMarkers.empty() && m_bEnabled) {
            m_strQc.clear();
            m_nCountdown = kTrackCountdown;
        }
    }
    for (CMarker* m : dropped) {
        link().Unpublish(kMsgRangeBearing, m->m_strLabel.c_str());
        link().Unpublish(kMsgPositionOffset, m->m_strLabel.c_str());
    }
}

// --- Markers ----------------------------------------------------------------------------------------------
int CTargetTracker::TrackMarker(CMarker* marker, int on) {
    if (!marker) return 0;
    const char* name = marker->m_strLabel.c_str();
    if (on) {
        if (!m_bEnabled) EnableTracking(1);
        auto& ui = orvek::sensor::ui();
        const msgfmt* rb = RangeBearingLayout();
        // A failed publication only warns and the marker is tracked all the same. This part runs
        // before m_Lock is taken, so an open message box does not hold up the worker.
        if (!rb || !link().Publish(kMsgRangeBearing, name, rb, rb->length))
            ui.message_box(kAppCaption, kTextPublishRangeBearingFailed,
                           orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
        const msgfmt* po = TrackerPositionOffsetLayout();
        if (!po || !link().Publish(kMsgPositionOffset, name, po, po->length))
            ui.message_box(kAppCaption, kTextPublishPositionFailed,
                           orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
    } else {
        link().Unpublish(kMsgRangeBearing, name);
        link().Unpublish(kMsgPositionOffset, name);
    }

    std::lock_guard lock(m_Lock);
    int result = 0;
    bool removed = false;
    if (const auto it = std::find(m_arrMarkers.begin(), m_arrMarkers.end(), marker); it != m_arrMarkers.end()) {
        m_arrMarkers.erase(it);
        for (std::size_t i = 0; i < m_arrTargets.size();) {
            if (m_arrTargets[i]->m_pMarker == marker) {
                delete m_arrTargets[i];
                m_arrTargets.erase(m_arrTargets.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        removed = true;
        result = 1;
    }
    if (on) {
        m_arrMarkers.push_back(marker);
        auto* t = new CTarget;
        t->m_pMarker = marker;
        // Marked as updated so that the next accepted ping publishes the starting position without
        // waiting for a match.
        t->m_bUpdated = 1;
        t->m_dRange = t->m_dRefRange = marker->m_dRange;
        // A marker read from a damaged file may hold no number at all: it starts at north.
        // Any other bearing is brought within one turn.
        const double bearing = std::isfinite(marker->m_dBearing) ? std::fmod(marker->m_dBearing, 360.0) : 0.0;
        t->m_dBearing = t->m_dRefBearing = Wrap360(bearing);
        t->m_dSize = marker->m_dTargetSize;
        t->m_nLine = wrap_line(static_cast<int>(t->m_dBearing / 360.0 * kTrackLines));
        t->m_dTime = TimeNowSeconds();
        m_arrTargets.push_back(t);
        result = 1;
    }
    if (m_arrMarkers.empty()) {
        m_strQc.clear();
        // The wind-down starts only when the last tracked marker goes while tracking runs (dropping
        // a marker that was never tracked leaves nothing to wind down).
        if (removed && m_bEnabled) m_nCountdown = kTrackCountdown;
    } else {
        // A marker is tracked again, so a wind-down under way is cancelled.
        m_nCountdown = 0;
    }
    return result;
}

// --- Pings ------------------------------------------------------------------------------------------------
void CTargetTracker::AddPing(int bearing, const uint8_t* samples, int count, int windowStart, int windowEnd) {
    const int countdown = m_nCountdown;
    if (countdown == 1) {
        // Called before m_Lock is taken below. It leaves the switched-off text in m_strStatus,
        // which the branch for a disabled tracker then passes on to the status line.
        EnableTracking(0);
    } else if (countdown > 1) {
        char text[96];
        std::snprintf(text, sizeof text, kTextTrackingCountdown, countdown / 5);
        std::lock_guard lock(m_Lock);
        m_strStatus = text;
    }
    std::lock_guard lock(m_Lock);
    // A window with no extent carries no ranges: the ping is not taken.
    if (!m_bEnabled || count < 1 || !samples || windowEnd <= windowStart) {
        // What the tracker last said (its switching off) still reaches the status line.
        if (!m_strStatus.empty()) {
            m_strLastStatus = m_strStatus;
            m_strStatus.clear();
        }
        return;
    }
    bearing = WrapHeadStep(bearing) & 1023;
    if (m_nSweepState == 1) {
        // The image's ranges: from the window's start in whole metres to its end, in 400 cells.
        m_nStartRange = windowStart / 100;
        // A window from 250 to 2250 cm starts the image at 2 m and gives cells of (2250 - 200) /
        // 400 = 5.125 cm. Both values stay fixed until the sweep state returns to 1.
        m_dRangeCellSize = (windowEnd - m_nStartRange * 100) / 400.0;
        m_nPrevLine = bearing / 4;
    }
    m_nCurLine = bearing / 4;
    // d is the number of lines the head moved and first the line where the filling starts, always
    // counted upwards and leaving out the previous line. From 10 to 13 it fills 11 to 13, from 13
    // to 10 it fills 10 to 12, and from 254 to 1, across north, it fills 255, 0 and 1.
    int d = std::abs(m_nPrevLine - m_nCurLine);
    int first = 0;
    if (d > 128) {
        d = std::abs(d - 256);
        first = m_nPrevLine < m_nCurLine ? m_nCurLine : m_nPrevLine + 1;
    } else {
        first = m_nPrevLine >= m_nCurLine ? m_nCurLine : m_nPrevLine + 1;
    }
    first = wrap_line(first);

    uint8_t* line = m_Image[first];
    // A head that has not left its line does not clear it, so several pings within one line add
    // their echoes together.
    if (d != 0) std::memset(line, 0, kTrackLineBytes);
    // With a threshold of 3 a sample must reach 50 to set its bit. GrowBlob raises the threshold
    // when echoes run together.
    const unsigned level = (m_nImageThreshold + 2) * 10;
    for (int c = 0; c < kTrackCells; ++c) {
        const int index = sample_of_cell(c, count, windowStart, windowEnd);
        const uint8_t s = index < 0 ? 0 : samples[index];
        if (s >= level) line[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
        // Bins are ten levels wide and the last one collects everything from 110 upwards.
        ++m_nHistogram[std::min(s / 10, 11)];
    }
    // Lines the head jumped over get a copy of this ping, so the image has no gaps that would
    // split a blob.
    for (int i = 1; i < d; ++i) std::memcpy(m_Image[wrap_line(first + i)], line, kTrackLineBytes);

    // Has to run before m_nPrevLine is moved on, since it tests whether the first target lies
    // between the previous and the current line.
    sweep_detection();
    m_nPrevLine = m_nCurLine;

    for (std::size_t i = 0; i < m_arrTargets.size(); ++i) {
        CTarget* t = m_arrTargets[i];
        if (!t->m_bUpdated || !t->m_pMarker) continue;
        CMarker* m = t->m_pMarker;
        if (CSonarGr* gr = display_of(m)) {
            CSonarGr::Point a, b;
            gr->PolarToScreen(t->m_dRange, t->m_dBearing, &a);
            // The marker's radius in pixels is the screen distance between the target and a point
            // half its size further out on the same bearing.
            gr->PolarToScreen(t->m_dRange + m->m_dTargetSize * 0.5, t->m_dBearing, &b);
            m->m_nTargetRadius = static_cast<int>(std::hypot(b.x - a.x, b.y - a.y));
            gr->MoveMarker(m, a);
        }
        // The flag is cleared once taken, so a target is published again only after the worker has
        // changed it, lost it or been forced to update it.
        t->m_bUpdated = 0;
        PublishRangeBearing(t, m_dVerticalAngle);
        PublishPositionOffset(t);
        // The callback runs with m_Lock held, so a slow one delays the worker.
        if (m_onTargetPosition) m_onTargetPosition(m);
    }

    m_strLastStatus = m_strStatus;
    m_strStatus.clear();
    m_strLastQc = m_strQc;
}

int CTargetTracker::sample_of_cell(int c, int count, int windowStart, int windowEnd) const {
    // The cell's range, in centimetres times 400, against the ping's own window: a zoomed view
    // narrows the head's window, and the image keeps the ranges it was started with.
    const int64_t span = std::llround(m_dRangeCellSize * kTrackCells);
    const int64_t from =
        (static_cast<int64_t>(m_nStartRange) * 100 - windowStart) * kTrackCells + static_cast<int64_t>(c) * span;
    // With an image starting at 2 m, cells of 5.125 cm and a window from 250 to 2250 cm, cell 0
    // gives (200 - 250) * 400 = -20000: it lies before the window and has no sample. Cell 10 gives
    // 500, which with 500 samples is index 0, and cell 399 gives index 498.
    if (from < 0 || windowEnd <= windowStart) return -1;
    const int64_t index = from * count / (static_cast<int64_t>(windowEnd - windowStart) * kTrackCells);
    return index < count ? static_cast<int>(index) : -1;
}

int CTargetTracker::PassedFirstTarget(int a, int b) const {
    if (m_arrTargets.empty()) return 0;
    const int L = m_arrTargets.front()->m_nLine;
    const int lo = std::min(a, b), hi = std::max(a, b);
    if (hi - lo <= 128) return lo <= L && L <= hi ? 1 : 0;
    return L <= lo || L >= hi ? 1 : 0;
}

// Start state 1 goes to 3 on the first ping, then one ping that passes the first target leads to 4
// and another to 0. From then on each ping marks the scan ready, until a reset returns the state
// to 1. An abort holds all of this until the worker clears it.
void CTargetTracker::sweep_detection() {
    if (!m_bEnabled || m_bAbort) return;
    if (m_nSweepState != 0 && m_nCountdown == 0) m_strStatus = kTextTrackingInit;
    switch (m_nSweepState) {
    case 1:
        m_bAbort = 0;
        m_nSweepState = 3;
        break;
    case 2:
    case 3:
        if (PassedFirstTarget(m_nPrevLine, m_nCurLine)) ++m_nSweepState;
        break;
    case 0:
    case 4:
        if (m_nSweepState == 0 || PassedFirstTarget(m_nPrevLine, m_nCurLine)) {
            if (m_nSweepsToWait > 0) --m_nSweepsToWait;
            m_nSweepState = 0;
            // No new scan is offered during the wind-down.
            m_bScanReady = m_nCountdown == 0 ? 1 : 0;
        }
        break;
    default: m_nSweepState = 1; break;
    }
}

// --- Worker -----------------------------------------------------------------------------------------------
void CTargetTracker::worker_proc() {
    while (!m_bStop) {
        {
            // The window thread may hold the lock while it waits for this thread to end.
            std::unique_lock lock(m_Lock, std::defer_lock);
            // The lock is polled rather than waited for, so a request to stop is noticed even
            // while another thread keeps the lock.
            while (!m_bStop && !lock.try_lock()) {
                std::unique_lock wake(m_WakeLock);
                m_Wake.wait_for(wake, std::chrono::milliseconds(2), [this] { return m_bStop != 0; });
            }
            if (m_bStop) break;
            if (m_bScanReady) {
                ProcessScan();
                ++m_nScans;
                m_bScanReady = 0;
                // Cleared only after the scan has unwound, so that a scan given up does not block
                // the next one.
                m_bAbort = 0;
            }
        }
        {
            std::unique_lock wake(m_WakeLock);
            if (m_Wake.wait_for(wake, std::chrono::milliseconds(kTrackPeriodMs), [this] { return m_bStop != 0; }))
                break;
        }
        int c = m_nCountdown;
        // Stops at 1 and leaves the final step to AddPing. If another thread sets the countdown to
        // 0 meanwhile, the exchange fails, c is reloaded as 0 and the loop ends without bringing
        // it back.
        while (c > 1 && !m_nCountdown.compare_exchange_weak(c, c - 1)) {}
    }
}

void CTargetTracker::ProcessScan() {
    std::lock_guard lock(m_Lock);
    delete_blobs();
    // Growing a blob erases the cells it takes, so the search works on a copy and the live image
    // stays whole for the next scan.
    std::memcpy(m_WorkImage, m_Image, sizeof m_Image);
    for (int y = 0; y < kTrackLines; ++y) {
        for (int x = 0; x < kTrackCells; ++x) {
            if (x % 8 == 0 && m_WorkImage[y][x / 8] == 0) {
                // Together with the loop's own step this skips an empty byte, eight cells at once.
                x += 7;
                continue;
            }
            SeedBlob(x, y);
            if (m_bAbort) return;
        }
    }
    // Blobs are looked for in every sweep state, but compared with targets only once the sweep
    // detection has reached 0.
    if (m_nSweepState == 0) MatchTargets();
}

void CTargetTracker::SeedBlob(int x, int y) {
    if (!WorkCell(y, x)) return;
    CTarget* blob = nullptr;
    // Once the list is full, further set cells are erased one by one without making a blob, which
    // bounds both memory and work.
    if (static_cast<int>(m_arrBlobs.size()) < kTrackMaxBlobs) {
        blob = new CTarget;
        blob->m_nX = blob->m_nXMin = blob->m_nXMax = x;
        blob->m_nLine = blob->m_nLineMin = blob->m_nLineMax = y;
        blob->m_nPixels = 1;
        m_arrBlobs.push_back(blob);
    }
    // The seed is already counted as one pixel, so its bit is removed before the growth could
    // count it again.
    m_WorkImage[wrap_line(y)][x / 8] &= static_cast<uint8_t>(~(1u << (x % 8)));
    if (!blob) return;
    m_pBlob = blob;
    GrowBlob(x, y);
    m_pBlob = nullptr;
    // Groups smaller than this are dropped as too small to match; the limit is lower while the
    // sweep is still settling.
    const int least = m_nSweepState == 0 ? 6 : 3;
    if (blob->m_nPixels < least) {
        const auto it = std::find(m_arrBlobs.begin(), m_arrBlobs.end(), blob);
        if (it != m_arrBlobs.end()) m_arrBlobs.erase(it);
        delete blob;
    }
}

void CTargetTracker::GrowBlob(int x, int y) {
    // The growth without recursion: an explicit stack of steps in the order a recursive fill
    // would take them, its depth held to the same limit.
    struct Step {
        int x, y, next;
    };
    std::vector<Step> steps;
    auto enter = [&](int sx, int sy) -> bool {
        if (m_bAbort) return false;
        // Echoes that fill too much of the image end here: the threshold goes up one step, at most
        // to 10, the image is cleared and the scan is given up, so the next sweep starts with
        // fewer cells set.
        if (m_nDepth > kTrackMaxDepth) {
            m_strStatus = kTextTargetsTooBig;
            if (m_nImageThreshold < 10) ++m_nImageThreshold;
            ResetImage();
            m_bAbort = 1;
            return false;
        }
        ++m_nDepth;
        steps.push_back({sx, sy, 0});
        return true;
    };
    if (!enter(x, y)) return;
    while (!steps.empty()) {
        Step& s = steps.back();
        // A step whose surroundings hold no more set cells goes no further, which is what ends the
        // growth. Otherwise it tries the four diagonal neighbours in turn, with next remembering
        // how far it got.
        if (s.next == 0 && !AbsorbNeighbours(s.x, s.y)) s.next = 4;
        if (s.next >= 4) {
            steps.pop_back();
            --m_nDepth;
            continue;
        }
        static constexpr int kDx[4] = {1, -1, -1, 1}, kDy[4] = {1, 1, -1, -1};
        const int nx = s.x + kDx[s.next] * m_nFillStepX, ny = s.y + kDy[s.next] * m_nFillStepY;
        // Counted before enter is called, because enter may make the vector reallocate and leave s
        // dangling.
        ++s.next;
        if (!enter(nx, ny)) {
            if (m_bAbort) break;
        }
    }
    // After an abort the steps still on the stack are taken off the depth here, so the count is
    // back where it began for the next blob.
    m_nDepth -= static_cast<int>(steps.size());
}

// Moves the set cells in the 3 by 3 square around the point into the current blob, erasing each so
// that it is counted once, and tells whether there were any.
int CTargetTracker::AbsorbNeighbours(int x, int y) {
    CTarget* b = m_pBlob;
    if (!b) return 0;
    int taken = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = x + dx, ly = y + dy;
            if (cx < 0 || cx >= kTrackCells) continue;
            uint8_t& byte = m_WorkImage[wrap_line(ly)][cx / 8];
            const auto bit = static_cast<uint8_t>(1u << (cx % 8));
            if (!(byte & bit)) continue;
            ++b->m_nPixels;
            b->m_nXMin = std::min(b->m_nXMin, cx);
            b->m_nXMax = std::max(b->m_nXMax, cx);
            b->m_nLineMin = std::min(b->m_nLineMin, ly);
            b->m_nLineMax = std::max(b->m_nLineMax, ly);
            b->m_nX = (b->m_nXMin + b->m_nXMax) / 2;
            int centre = (b->m_nLineMin + b->m_nLineMax) / 2;
            if (b->m_nLineMax - b->m_nLineMin > 128) centre += 128;
            b->m_nLine = wrap_line(centre);
            byte &= static_cast<uint8_t>(~bit);
            taken = 1;
        }
    }
    return taken;
}

// --- Matching ---------------------------------------------------------------------------------------------
void CTargetTracker::MatchTargets() {
    for (CTarget* b : m_arrBlobs) {
        // Cell 200 at 5.125 cm in an image starting at 2 m lies at 12.25 m.
        b->m_dRange = b->m_nX * m_dRangeCellSize / 100.0 + m_nStartRange;
        b->m_dBearing = (b->m_nLine * 4 + 2) * 360.0 / 1024.0;
        // Measured between the outer cells, so a blob one cell deep has size 0 and scores 0
        // against a target that has a size.
        b->m_dSize = (b->m_nXMax - b->m_nXMin) * m_dRangeCellSize / 100.0;
    }
    double best = 0.0;
    for (std::size_t i = 0; i < m_arrTargets.size();) {
        CTarget* t = m_arrTargets[i];
        // The head is still close to a target: the next scan tries again.
        if (line_distance(t->m_nLine, m_nCurLine) <= 7) return;
        if (t->m_pMarker) {
            double own = 0.0;
            if (CTarget* blob = FindBestBlob(t, &best, &own)) {
                // The reference follows only this target's own good match.
                UpdateTarget(t, blob, own > 0.96 ? 1 : 0);
                t->m_nMatches = std::min(t->m_nMatches + 1, 10);
            } else {
                t->m_pMarker->m_bLost = 1;
                t->m_bLost = 1;
                // Flagged so that the next ping sends the last known position once more, now
                // marked as not valid.
                t->m_bUpdated = 1;
            }
            ++i;
        } else {
            delete t;
            // The last target takes the place of the one removed, so the index stays where it is
            // and that target is examined next.
            m_arrTargets[i] = m_arrTargets.back();
            m_arrTargets.pop_back();
        }
    }
    // best is the highest score among all targets in this scan; a score of 0.873 is shown as 087%.
    if (best < 1.0) {
        char text[32];
        std::snprintf(text, sizeof text, "[QC:%03d%%]", static_cast<int>(best * 100.0));
        m_strQc = text;
    }
}

CTarget* CTargetTracker::FindBestBlob(CTarget* target, double* best, double* own) {
    if (own) *own = 0.0;
    if (!target || !target->m_pMarker) return nullptr;
    const CMarker& m = *target->m_pMarker;
    const double qc = m.m_nQcFilter / 100.0;
    // Twice the image's range extent in metres, the scale for distances: with cells of 5.125 cm it
    // is 41 m, so a blob 4.1 m from the reference scores 0.9. If its size is also half the
    // target's, the score drops to 0.45.
    const double D = 2.0 * kTrackCells * m_dRangeCellSize / 100.0;
    if (!(D > 0.0)) return nullptr;
    CTarget* taken = nullptr;
    double takenScore = 0.0;
    for (CTarget* b : m_arrBlobs) {
        if (m_bAbort) return nullptr;
        // UpdateTarget sets the pixels of a used blob to 0, so one blob cannot serve two targets;
        // targets earlier in the list choose first.
        if (b->m_nPixels <= 0) continue;
        const double dist =
            CosineRuleSide(target->m_dRefRange, b->m_dRange, Wrap180(target->m_dRefBearing - b->m_dBearing));
        if (m.m_nMaxSpeed != 0 && dist != 0.0) {
            const int age = TargetAge(*target);
            // With a limit of 2, a blob 6 m away after 2 seconds would mean a speed of 3 and is
            // refused. An age of 0 gives no speed to test, so a blob that has moved is refused
            // then too.
            if (age <= 0 || dist / age > m.m_nMaxSpeed) continue;
        }
        double score = (D - dist) / D;
        if (target->m_dSize > 0.0)
            score *= std::min(b->m_dSize, target->m_dSize) / std::max(b->m_dSize, target->m_dSize);
        if (score > qc && (!taken || score > takenScore)) {
            taken = b;
            takenScore = score;
        }
    }
    // best is shared by all targets and only ever rises, while own belongs to this target and
    // decides whether its reference moves.
    if (taken && best && takenScore > *best) *best = takenScore;
    if (own) *own = taken ? takenScore : 0.0;
    return taken;
}

void CTargetTracker::UpdateTarget(CTarget* t, CTarget* blob, int flag) {
    CMarker* m = t->m_pMarker;
    if (m) m->m_bLost = 0;
    t->m_bLost = 0;
    // A target still in the same cell and line keeps its time and its flag, so nothing new is
    // published for it unless the marker forces an update.
    if (blob->m_nX != t->m_nX || blob->m_nLine != t->m_nLine || (m && m->m_bForceUpdate)) {
        // The worker reads only the display pointer here (the view lists belong to the window thread).
        t->m_bUpdated = m && m_pGr ? 1 : 0;
        t->m_dTime = TimeNowSeconds();
        if (m) m->m_bForceUpdate = 0;
    }
    t->m_nX = blob->m_nX;
    t->m_nLine = blob->m_nLine;
    t->m_nXMin = blob->m_nXMin;
    t->m_nXMax = blob->m_nXMax;
    t->m_nLineMin = blob->m_nLineMin;
    t->m_nLineMax = blob->m_nLineMax;
    t->m_nPixels = blob->m_nPixels;
    // Marks the blob as used; the pixel count must be copied to the target before this.
    blob->m_nPixels = 0;
    t->m_dRange = blob->m_dRange;
    t->m_dBearing = blob->m_dBearing;
    if (t->m_bUpdated) SmoothTarget(t);
    // The reference is what the next scan measures distances from. Without a speed limit it moves
    // only on a strong match, so a run of weak matches cannot drag it away. It is taken after the
    // smoothing and so holds the smoothed position.
    if ((m && m->m_nMaxSpeed != 0) || flag) {
        t->m_dRefRange = t->m_dRange;
        t->m_dRefBearing = t->m_dBearing;
    }
    if (m && m->m_bAutoSize) t->m_dSize = blob->m_dSize;
}

// Replaces the measured range and bearing by a weighted least squares fit over the last N
// measurements, kept in a ring. With N = 4 and a full ring, the weights from newest to oldest are
// 4, 3, 2 and 1.
void CTargetTracker::SmoothTarget(CTarget* t) {
    CMarker* m = t->m_pMarker;
    if (!m) return;
    if (m->m_nSmoothing > kTrackHistory) m->m_nSmoothing = kTrackHistory;
    const int N = m->m_nSmoothing;
    if (N <= 1) return;
    // The smoothing length may have been lowered since the last call, which would leave the index
    // beyond the part of the ring in use.
    if (t->m_nHistoryIndex >= N || t->m_nHistoryIndex < 0) t->m_nHistoryIndex = 0;
    t->m_dRangeHistory[t->m_nHistoryIndex] = t->m_dRange;
    t->m_dBearingHistory[t->m_nHistoryIndex] = t->m_dBearing;
    t->m_dWeightHistory[t->m_nHistoryIndex] = N;
    if (++t->m_nHistoryIndex >= N) {
        t->m_nHistoryIndex = 0;
        t->m_bHistoryFull = 1;
    }
    const int n = t->m_bHistoryFull ? N : t->m_nHistoryIndex;

    CPosnMsg a, b;
    // The fit starts from the newest measurement, turned into east and north offsets, and Solve
    // leaves its result in b.
    b.m_dEast = t->m_dRange * std::sin(rad(t->m_dBearing));
    b.m_dNorth = t->m_dRange * std::cos(rad(t->m_dBearing));
    int ok = 0;
    {
        CLSqr lsq;
        for (int i = 0; i < n; ++i) {
            lsq.AddObs(CLSqr::ObsDistance, t->m_dRangeHistory[i], &t->m_dWeightHistory[i], 0, nullptr, &a, &b);
            lsq.AddObs(CLSqr::ObsDirection, t->m_dBearingHistory[i], &t->m_dWeightHistory[i], 0, nullptr, &a, &b);
        }
        lsq.AddUnk(CLSqr::UnkEast, &b);
        lsq.AddUnk(CLSqr::UnkNorth, &b);
        ok = lsq.Solve(1);
    }
    // Older measurements count less at every later smoothing (after this one has used them).
    for (int i = 0; i < n; ++i) t->m_dWeightHistory[i] = std::max(0.0, t->m_dWeightHistory[i] - 1.0);
    // If the fit fails or yields no finite range, the target keeps its unsmoothed measurement.
    if (!ok) return;
    const double r = std::hypot(b.m_dEast, b.m_dNorth);
    if (!std::isfinite(r)) return;
    t->m_dRange = r;
    // A range of 0 has no direction, so the bearing is left alone. atan2 with east first counts
    // clockwise from north: due west comes out as -90 and becomes 270.
    if (r != 0.0) t->m_dBearing = std::fmod(std::atan2(b.m_dEast, b.m_dNorth) * 180.0 / M_PI + 360.0, 360.0);
}

// --- Outputs ----------------------------------------------------------------------------------------------
void CTargetTracker::RangeBearingBody(const CTarget& t, double verticalAngle, uint8_t out[56]) const {
    std::memset(out, 0, kRangeBearingSize);
    put<double>(out, 0, t.m_dTime);
    put<double>(out, 8, t.m_dTime);
    // A target that found no blob is sent with nothing marked valid.
    put<int32_t>(out, 16, t.m_bLost ? 0 : 47);
    if (t.m_pMarker) {
        const std::string& label = t.m_pMarker->m_strLabel;
        // At most three characters are copied, so the fourth byte of sID stays 0 and ends the
        // text.
        std::memcpy(out + 20, label.data(), std::min<std::size_t>(label.size(), 3));
    }
    put<double>(out, 24, t.m_dRange);
    put<double>(out, 32, t.m_dBearing);
    put<double>(out, 40, verticalAngle);
    put<float>(out, 48, 0.0f);
    put<int32_t>(out, 52, 1);
}

// Works from the vessel position through the mounting offsets to the target, then converts the
// result back to latitude and longitude. The return value covers only this calculation; the Valid
// field also asks for the inputs and a target that is not lost.
int CTargetTracker::PositionOffsetBody(CTarget& t, uint8_t out[168]) {
    std::memset(out, 0, kTrackerPositionOffsetSize);
    const double R = t.m_dRange, b = t.m_dBearing;
    int ok = 1;
    double east = 0.0, north = 0.0;
    m_Geodesy.m_nDefaultDatum = CGeodesy::kDatumWgs84;
    if (!m_Geodesy.LatLon2EN(m_dLatitude, m_dLongitude, m_dHeight, &east, &north)) {
        ok = 0;
        // The calculation goes on from zero so that the body is still filled in, but with ok at 0
        // it is sent as not valid.
        east = north = 0.0;
    }
    const double heading = m_dHeading;
    // Grid heading is the true heading less the convergence, kept positive: 2 degrees with a
    // convergence of 5 gives 357.
    const double A = std::fmod(heading - m_Geodesy.m_dConvergence + 360.0, 360.0);
    // Turns the offsets from the vessel's axes to the grid: at heading 0, X points east and Y
    // north; at 90, Y points east and X south.
    east += m_dOffsetX * std::cos(rad(A)) + m_dOffsetY * std::sin(rad(A));
    north += m_dOffsetY * std::cos(rad(A)) - m_dOffsetX * std::sin(rad(A));
    double H = -m_dOffsetZ;
    double h = 0.0;
    if (!m_strDepthInput.empty() && m_dDepth > 0.0) {
        // v is the vertical leg between head and target, and the slope range the long side: a
        // range of 10 m with v = 6 m leaves 8 m horizontally.
        const double v = H + m_dDepth;
        // A range shorter than the depth below the head puts the target straight below it.
        h = std::sqrt(std::max(0.0, R * R - v * v));
        H = -m_dDepth;
    } else {
        // Without a usable depth the vertical angle splits the range: at 90 degrees all of it is
        // horizontal and the height stays that of the head.
        h = R * std::sin(rad(m_dVerticalAngle));
        H += R * std::cos(rad(m_dVerticalAngle));
    }
    east += h * std::sin(rad(b));
    north += h * std::cos(rad(b));
    double lat = 0.0, lon = 0.0, ignored = 0.0;
    if (ok && !m_Geodesy.EN2LatLon(east, north, &lat, &lon, &ignored)) ok = 0;
    double llat = 0.0, llon = 0.0, lh = 0.0;
    if (ok) m_Geodesy.Wgs842Local(lat, lon, H, &llat, &llon, &lh);
    // Numbers that are not finite are still written to the body, but this makes the message not
    // valid.
    if (!std::isfinite(east) || !std::isfinite(north) || !std::isfinite(lat) || !std::isfinite(lon)) ok = 0;

    put<double>(out, 0, TimeNowSeconds());
    put<int32_t>(out, 8, 398);
    put<double>(out, 12, east);
    put<double>(out, 20, north);
    put<double>(out, 28, H);
    put<double>(out, 36, llat);
    put<double>(out, 44, llon);
    put<double>(out, 52, lh);
    put<double>(out, 60, lat);
    put<double>(out, 68, lon);
    // The last value of the Position group. Bytes 84 to 155, FilteredPosition, keep the zeros from
    // the memset.
    put<double>(out, 76, H);
    put<float>(out, 156, static_cast<float>(A));
    put<float>(out, 160, static_cast<float>(heading));
    // Valid only with a position input (and the heading input when one is chosen) and a found target.
    const bool inputs = m_bPositionSeen && (m_strGyroInput.empty() || m_bHeadingSeen);
    put<int32_t>(out, 164, ok && inputs && !t.m_bLost ? 1 : 0);
    if (t.m_pMarker) {
        // The marker gets these values even when the message is not valid.
        t.m_pMarker->m_dTargetLat = lat;
        t.m_pMarker->m_dTargetLon = lon;
        t.m_pMarker->m_dTargetHeight = H;
    }
    return ok;
}

void CTargetTracker::PublishRangeBearing(CTarget* t, double verticalAngle) {
    if (!t || !t->m_pMarker) return;
    uint8_t body[kRangeBearingSize];
    RangeBearingBody(*t, verticalAngle, body);
    link().Send(kMsgRangeBearing, t->m_pMarker->m_strLabel.c_str(), body, sizeof body);
}

void CTargetTracker::PublishPositionOffset(CTarget* t) {
    if (!t || !t->m_pMarker) return;
    uint8_t body[kTrackerPositionOffsetSize];
    PositionOffsetBody(*t, body);
    link().Send(kMsgPositionOffset, t->m_pMarker->m_strLabel.c_str(), body, sizeof body);
}
