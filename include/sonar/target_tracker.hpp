// CTargetTracker: follows the objects that the operator marked in the sonar image.
//
// Every ping is thresholded into a bit image of the last scan (256 bearing lines of 400 range
// cells). Once the head has swept past the tracked targets, a worker thread cuts the image into
// blobs, matches each tracked target to the best blob near its last position and smooths its
// range and bearing by least squares. The next ping moves each updated marker and publishes
// "RAW~RangeBearing" and "PRX~PositionOffset" under the marker's label.
//
// Threads: the window thread (pings, marker commands, drawing, every broker call) and the
// worker share the image, blobs, targets and texts under m_Lock (recursive, so code called
// under it may take it again). The flags and the countdown are atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ellipsa/geodesy.hpp"
#include "sonar/export.hpp"

class CSonarGr;
class CMarker;
struct msgfmt;

namespace sonar {

inline constexpr int kTrackLines = 256;  ///< bearing lines of the image
inline constexpr int kTrackCells = 400;  ///< range cells of a line
inline constexpr int kTrackLineBytes = kTrackCells / 8;
inline constexpr int kTrackMaxBlobs = 500;
inline constexpr int kTrackMaxDepth = 15000;  ///< blob growth steps before "too big"
inline constexpr int kTrackPeriodMs = 200;    ///< worker period
inline constexpr int kTrackCountdown = 300;   ///< worker periods before tracking ends (60 s)
inline constexpr int kTrackHistory = 10;

inline constexpr const char* kTextTrackingDisabled = "Target tracking disabled.";
inline constexpr const char* kTextTrackingCountdown = "Target Tracking will be disabled in %d seconds.";
inline constexpr const char* kTextTrackingInit = "Target tracking being initialised...";
inline constexpr const char* kTextTargetsTooBig = "Targets are too big - increasing threshold.";
inline constexpr const char* kTextPublishRangeBearingFailed = "Failed to publish range-bearings to network Postex.";
inline constexpr const char* kTextPublishPositionFailed = "Failed to publish position offset to network Postex.";
inline constexpr const char* kMsgRangeBearing = "RAW~RangeBearing";
inline constexpr const char* kMsgPositionOffset = "PRX~PositionOffset";
inline constexpr uint32_t kRangeBearingSize = 56;
inline constexpr uint32_t kTrackerPositionOffsetSize = 168;

/// The broker calls of the tracker (all made on the window thread). The default sends through
/// the broker client library; tests may put a recorder in its place.
class SONAR_API TrackerLink {
public:
    virtual ~TrackerLink();
    virtual int Publish(const char* message, const char* subKey, const msgfmt* layout, uint32_t length);
    virtual int Unpublish(const char* message, const char* subKey);
    virtual int Send(const char* message, const char* subKey, const void* data, uint32_t length);
};

/// The layouts the tracker declares (built once per process; null when they cannot be built).
[[nodiscard]] SONAR_API const msgfmt* RangeBearingLayout();
[[nodiscard]] SONAR_API const msgfmt* TrackerPositionOffsetLayout();

}  // namespace sonar

/// One blob of the image, or one tracked target (the same class serves both).
class SONAR_API CTarget {
public:
    virtual ~CTarget();
    int m_nX = 0;                                                  ///< range cell of the centre
    int m_nLine = 0;                                               ///< bearing line of the centre (0 to 255)
    int m_nXMin = 0, m_nLineMin = 0, m_nXMax = 0, m_nLineMax = 0;  ///< box; lines not wrapped
    int m_nPixels = 0;
    int m_nMatches = 1;                             ///< at most 10
    double m_dSize = 0.0;                           ///< metres
    double m_dRange = 0.0;                          ///< metres
    double m_dBearing = 0.0;                        ///< degrees
    double m_dRefRange = 0.0, m_dRefBearing = 0.0;  ///< where the next match is measured from
    double m_dTime = 0.0;                           ///< TimeNowSeconds of the last update
    int m_nHistoryIndex = 0;
    int m_bHistoryFull = 0;
    double m_dRangeHistory[sonar::kTrackHistory] = {};
    double m_dBearingHistory[sonar::kTrackHistory] = {};
    double m_dWeightHistory[sonar::kTrackHistory] = {};
    CMarker* m_pMarker = nullptr;  ///< not owned
    int m_bUpdated = 0;            ///< moved since last published
    int m_bLost = 0;               ///< the last match found no blob (published as not valid)
};

/// Whole seconds from the target's time to now (truncated).
SONAR_API int TargetAge(const CTarget& target);

class SONAR_API CTargetTracker {
public:
    CTargetTracker();
    /// A copy carries the settings and navigation values only (no image, targets or worker).
    CTargetTracker(const CTargetTracker& other);
    CTargetTracker& operator=(const CTargetTracker&) = delete;
    virtual ~CTargetTracker();

    // --- Members ------------------------------------------------------------------------------
    mutable std::recursive_mutex m_Lock;  ///< guards everything both threads touch
    std::atomic<int> m_bScanReady{0};
    std::atomic<int> m_bStop{0};
    std::atomic<int> m_bAbort{0};
    double m_dVerticalAngle = 90.0;  ///< degrees from the vertical
    uint32_t m_nImageThreshold = 8;  ///< 1 to 10: an echo is a sample of (threshold + 2) x 10
    std::string m_strLastStatus, m_strLastQc;
    std::atomic<int> m_nCountdown{0};
    CGeodesy m_Geodesy;
    double m_dOffsetX = 0.0;  ///< head offset from the reference position: starboard
    double m_dOffsetY = 0.0;  ///< forward
    double m_dOffsetZ = 0.0;  ///< downward
    std::string m_strPositionInput, m_strDepthInput, m_strGyroInput;
    double m_dHeading = 0.0;   ///< degrees, from "RAW~Gyro"
    double m_dDepth = 0.0;     ///< metres
    double m_dLatitude = 0.0;  ///< reference position, in the units of the geodesy position record
    double m_dLongitude = 0.0;
    double m_dHeight = 0.0;
    uint32_t m_bPositionSeen = 0;        ///< a position input has arrived
    uint32_t m_bHeadingSeen = 0;         ///< a heading input has arrived
    std::vector<CTarget*> m_arrTargets;  ///< owned
    std::vector<CTarget*> m_arrBlobs;    ///< owned
    std::vector<CMarker*> m_arrMarkers;  ///< tracked markers, not owned
    int m_bEnabled = 0;
    int m_nSweepState = 0;  ///< 1 re-initialise, 2 and 3 before the first pass, 4 before the second, 0 running
    int m_nSweepsToWait = 0;
    int m_nFillStepX = 1, m_nFillStepY = 1;
    double m_dRangeCellSize = 0.0;  ///< centimetres per cell
    int m_nStartRange = 0;          ///< metres: the range of cell 0
    uint8_t m_Image[sonar::kTrackLines][sonar::kTrackLineBytes] = {};
    uint8_t m_WorkImage[sonar::kTrackLines][sonar::kTrackLineBytes] = {};
    int m_nPrevLine = 0, m_nCurLine = 0;
    CTarget* m_pBlob = nullptr;  ///< the blob being grown
    CSonarGr* m_pGr = nullptr;   ///< display that places tracked markers
    /// Every display of the sonar (set by the sonar): a marker is moved on the display that owns it.
    const std::vector<CSonarGr*>* m_pDisplays = nullptr;
    unsigned m_nHistogram[12] = {};
    std::string m_strStatus, m_strQc;
    /// The markers page shows a target's new position (set by the page; may be empty).
    std::function<void(CMarker*)> m_onTargetPosition;
    unsigned m_nScans = 0;  ///< scans run by the worker (observation)

    // --- Operations -----------------------------------------------------------------------------
    void EnableTracking(int on);
    /// Tracks (on) or drops a marker; 1 when the lists changed.
    int TrackMarker(CMarker* marker, int on);
    /// One ping: bearing in 1/1024 turns, samples as unsigned bytes, window in centimetres.
    void AddPing(int bearing, const uint8_t* samples, int count, int windowStart, int windowEnd);
    void SetDisplay(CSonarGr* gr);
    void Attach(CSonarGr* gr) { SetDisplay(gr); }
    /// A view goes: its tracked markers are dropped and the display is let go.
    void DetachDisplay(CSonarGr* gr);
    /// Forgets the picture (range or head changed): the image is cleared and tracking restarts.
    void Reset() { ResetImage(); }
    void ResetImage();
    /// Replaces the broker calls (nullptr: the broker client library).
    void SetLink(sonar::TrackerLink* link) { m_pLink = link; }

    // Steps of the tracker, public for the worker, the display and tests.
    void ProcessScan();
    void SeedBlob(int x, int y);
    void GrowBlob(int x, int y);
    int AbsorbNeighbours(int x, int y);
    void MatchTargets();
    CTarget* FindBestBlob(CTarget* target, double* best, double* own = nullptr);
    void UpdateTarget(CTarget* target, CTarget* blob, int flag);
    void SmoothTarget(CTarget* target);
    [[nodiscard]] int PassedFirstTarget(int a, int b) const;
    void PublishRangeBearing(CTarget* target, double verticalAngle);
    void PublishPositionOffset(CTarget* target);
    /// The sample of a ping (count samples over its window, centimetres) that lies at image cell c,
    /// or -1 when the window does not reach the cell's range.
    [[nodiscard]] int sample_of_cell(int c, int count, int windowStart, int windowEnd) const;
    /// The bodies as they are sent (little-endian records).
    void RangeBearingBody(const CTarget& target, double verticalAngle, uint8_t out[56]) const;
    /// 0 when no position can be computed (the body is then marked not valid).
    int PositionOffsetBody(CTarget& target, uint8_t out[168]);
    [[nodiscard]] bool Cell(int line, int x) const;
    [[nodiscard]] bool WorkCell(int line, int x) const;
    [[nodiscard]] bool WorkerRunning() const { return m_Worker.joinable(); }

private:
    void worker_proc();
    void sweep_detection();
    void delete_blobs();
    void delete_targets();
    void stop_worker();
    CSonarGr* display_of(CMarker* marker) const;
    sonar::TrackerLink& link();

    std::thread m_Worker;
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
    int m_nDepth = 0;  ///< blob growth nesting (one per tracker)
    sonar::TrackerLink* m_pLink = nullptr;
};
