// Recorder and playback: one recording file per head, read one record per turn while playing.
#include "sonar/recorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"
#include "sonar/status_bar.hpp"
#include "sonar/view_host.hpp"

using orvek::framework::CArchive;
using orvek::framework::CArchiveException;
namespace ui = orvek::sensor;

namespace sonar {
namespace {

// The defaults give a plain warning with one OK button. Only the end-of-recording question passes
// its own caption and style and uses the answer.
int box(const char* text, const char* caption = "Warning", unsigned style = ui::kMbOk | ui::kMbIconWarning) {
    return ui::ui().message_box(caption, text, style);
}

/// A read fault that is not the end of the recording (a damaged record).
struct DamagedRecord {};

}  // namespace

// Builds the name offered in the save dialog. The last number is the tens digit of the seconds:
// day 7, month index 2, time 14:05:37 gives a name that begins "07-March-" and ends "-1405-3.dat".
// Two names asked for within the same ten seconds are therefore equal. A month index outside 0 to
// 11 is written as January.
std::string default_record_name(const std::tm& t) {
    static const char* const months[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
    char text[64];
    const int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    std::snprintf(text, sizeof text, "%02d-%s-%04d-%02d%02d-%01u.dat", t.tm_mday, months[month], t.tm_year + 1900,
                  t.tm_hour, t.tm_min, static_cast<unsigned>((t.tm_sec / 10) % 10));
    std::string s = text;
    // With ordinary fields and a four-digit year the longest name, one in September, has 28
    // characters and is not cut.
    if (s.size() > 31) s.resize(31);
    return s;
}

CRecorder::~CRecorder() { Close(); }

// Puts a fresh archive on the open file. The archive refers to the device, so the old archive goes
// before its device is replaced. The file position is not touched here: callers seek first.
void CRecorder::MakeArchive(CArchive::Mode mode) {
    m_pRecordArchive.reset();
    m_pDevice = std::make_unique<orvek::framework::FileDevice>(m_pRecordFile);
    m_pRecordArchive = std::make_unique<CArchive>(*m_pDevice, mode);
}

// Can be called again with nothing open. The order matters: the flush still needs device and file,
// and the archive must not outlive the device it refers to. A failed flush is swallowed because
// the destructor also comes through here, and an exception leaving a destructor ends the program.
void CRecorder::Close() {
    if (m_pRecordArchive && m_pRecordArchive->IsStoring()) {
        try {
            m_pRecordArchive->Flush();
        } catch (const CArchiveException&) {}
    }
    m_pRecordArchive.reset();
    m_pDevice.reset();
    if (m_pRecordFile) std::fclose(m_pRecordFile);
    m_pRecordFile = nullptr;
}

// Asks the descriptor, so the stream's position stays where it is. Bytes still held in the stdio
// buffer are not counted, and a missing file or a failed call gives 0.
int64_t CRecorder::FileLength() const {
    struct stat st {};
    if (!m_pRecordFile || ::fstat(::fileno(m_pRecordFile), &st) != 0) return 0;
    return st.st_size;
}

int64_t CRecorder::Position() const { return m_pRecordFile ? static_cast<int64_t>(std::ftell(m_pRecordFile)) : 0; }

// --- Services the per-turn cycle asks ---------------------------------------------------------
bool CoreServices::PlaybackStep(CSonar& s) {
    CRecorder& r = s.Recorder();
    if (!r.m_pRecordArchive || !r.m_pRecordArchive->IsLoading()) return false;
    // VCRSerialize returns nothing, so the record count tells whether a ping was read: a rejected
    // record leaves the count as it was.
    const uint32_t before = r.m_nRecordCount;
    s.VCRSerialize(*r.m_pRecordArchive);
    return r.m_nRecordCount != before && s.m_pCfg->m_nRecorderState != kVcrStopped;
}

void CoreServices::RecordPing(CSonar& s) {
    CRecorder& r = s.Recorder();
    // The archive must be a storing one, since VCRSerialize takes its direction from the archive
    // and would otherwise read. A paused recording writes nothing here but keeps its file open.
    if (s.m_pCfg->m_nRecorderState != kVcrRecording || !r.m_pRecordArchive || !r.m_pRecordArchive->IsStoring()) return;
    s.VCRSerialize(*r.m_pRecordArchive);
}

// Returns 1 with the recorder left recording, or 0 after VCRStop has closed everything. The state
// is set before VCRValidFile is called because that method reads it to decide between loading and
// storing.
int record_to(CSonar& s, const std::string& path) {
    CRecorder& r = s.Recorder();
    if (s.m_pCfg->m_nRecorderState != kVcrStopped) s.VCRStop();
    // Opened without truncation, so an existing recording keeps its contents, and with read
    // access, because its header is checked before anything is appended. No single fopen mode both
    // creates the file and allows this.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "r+b") : nullptr;
    if (!f) {
        // Only a successful fdopen takes over the descriptor; after a failure it has to be closed
        // here or it leaks.
        if (fd >= 0) ::close(fd);
        box(kTextOpenFailed);
        s.VCRStop();
        return 0;
    }
    r.m_pRecordFile = f;
    r.m_strRecordFile = path;
    r.m_nRecordCount = 0;
    r.m_nPlayPercent = 0;
    s.m_pCfg->m_nRecorderState = kVcrRecording;
    // Forces a configuration record ahead of the first ping, so an appended part starts with its
    // own settings.
    s.m_pCfg->m_bChanged = 1;
    if (!s.VCRValidFile()) {
        s.VCRStop();
        return 0;
    }
    return 1;
}

// Counterpart of record_to for reading. The playing state is set before the check, so VCRValidFile
// demands a header even from an empty file and leaves a loading archive placed behind it.
int play_from(CSonar& s, const std::string& path) {
    CRecorder& r = s.Recorder();
    if (s.m_pCfg->m_nRecorderState != kVcrStopped) s.VCRStop();
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        box(kTextOpenFailed);
        s.VCRStop();
        return 0;
    }
    r.m_pRecordFile = f;
    r.m_strRecordFile = path;
    r.m_nRecordCount = 0;
    r.m_nPlayPercent = 0;
    s.m_pCfg->m_nRecorderState = kVcrPlaying;
    r.m_bRepeat = 0;
    if (!s.VCRValidFile()) {
        s.VCRStop();
        return 0;
    }
    // The first configuration record then redraws the views.
    s.m_pCfg->m_nWindowEnd = 0;
    return 1;
}

}  // namespace sonar

using namespace sonar;

// Recorders are keyed by the configuration's address and made on first use; null means the current
// head. Switching heads therefore leaves another head's file open. The returned reference stays
// valid while the map grows, because the map holds pointers to the recorders.
sonar::CRecorder& CSonar::Recorder(const CSubseaCfg* cfg) {
    if (!cfg) cfg = m_pCfg;
    auto& slot = m_mapRecorders[cfg];
    if (!slot) slot = std::make_shared<sonar::CRecorder>();
    return *slot;
}

namespace {
bool display_ready(CSonar& s) { return s.m_pGr && s.m_pGr->IsReady(); }
}  // namespace

void CSonar::VCRStop() {
    CRecorder& r = Recorder();
    // Both the open file and the old state are noted before they are cleared, so the status line
    // is written only when something really ended. The failure paths may call this with nothing
    // open.
    const bool open = r.m_pRecordFile != nullptr;
    r.Close();
    const uint32_t was = m_pCfg->m_nRecorderState;
    m_pCfg->m_nRecorderState = kVcrStopped;
    r.m_bRepeat = 0;
    // The status line said what the recorder did; it now says that it stopped, so a recording or
    // playback that ended does not read as going on.
    if (open && was != kVcrStopped) {
        // With no slash in the path, find_last_of gives npos, and adding 1 wraps to 0, so the
        // whole path is taken as the name.
        const std::string name = r.m_strRecordFile.substr(r.m_strRecordFile.find_last_of('/') + 1);
        StatusMsg(recorder_status_text(kVcrStopped, was, name, static_cast<int>(r.m_nRecordCount), 0));
    }
    // The head link opens its ports again on its next turn when they changed meanwhile.
}

void CSonar::VCRRecord() {
    if (!display_ready(*this)) return;
    SetZoom(0);
    // A running recording or playback ends before the dialog opens, so cancelling the dialog does
    // not bring it back.
    if (m_pCfg->m_nRecorderState != kVcrStopped) VCRStop();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A recording that exists is appended to: the dialog does not ask to overwrite it.
    const std::string path = view_host().SaveFileName(
        m_pGr->m_hWnd, {"Save As", "dat", default_record_name(local), kRecordFilter, m_strDirectory, false});
    if (path.empty()) return;
    record_to(*this, path);
}

void CSonar::VCRPlay() {
    if (!display_ready(*this)) return;
    SetZoom(0);
    if (m_pCfg->m_nRecorderState == kVcrRecording) VCRStop();
    CRecorder& r = Recorder();
    // A file that is still open resumes where it stands, from pause or fast forward, without a
    // dialog. After a recording was stopped above, no file is open and the user is asked for one.
    if (r.m_pRecordFile) {
        m_pCfg->m_nRecorderState = kVcrPlaying;
        return;
    }
    const std::string path =
        view_host().OpenFileName(m_pGr->m_hWnd, {"Open", "dat", "", kRecordFilter, m_strDirectory, false});
    if (path.empty()) return;
    play_from(*this, path);
}

void CSonar::VCRFastForward() {
    if (!display_ready(*this)) return;
    if (m_pCfg->m_nRecorderState == kVcrRecording) VCRStop();
    if (m_pCfg->m_nRecorderState == kVcrPlaying) m_pCfg->m_nRecorderState = kVcrFastForward;
}

// Works as a toggle. The state before the pause is kept, so fast forward resumes as fast forward
// and a recording as a recording. A stopped recorder cannot be paused.
void CSonar::VCRPause() {
    if (!display_ready(*this)) return;
    CRecorder& r = Recorder();
    uint32_t& state = m_pCfg->m_nRecorderState;
    if (state == kVcrPaused) {
        state = r.m_nVcrPrevState;
    } else if (state != kVcrStopped) {
        r.m_nVcrPrevState = state;
        state = kVcrPaused;
    }
}

void CSonar::VCRRewind() {
    if (!display_ready(*this)) return;
    if (m_pCfg->m_nRecorderState == kVcrRecording) VCRStop();
    CRecorder& r = Recorder();
    if (!r.m_pRecordFile) VCRPlay();
    // VCRPlay may have been cancelled or may have rejected its file, so everything is checked
    // again before the seek.
    if (!r.m_pRecordFile || !r.m_pRecordArchive || !r.m_pRecordArchive->IsLoading()) return;
    std::fseek(r.m_pRecordFile, 0, SEEK_SET);
    r.MakeArchive(CArchive::load);
    // Reading the header moves past it, so the next read meets a record tag. Its text was already
    // compared in VCRValidFile when the file was opened.
    try {
        std::string header;
        *r.m_pRecordArchive >> header;
    } catch (const CArchiveException&) {
        box(kTextFileError);
        VCRStop();
        return;
    }
    r.m_nRecordCount = 0;
    r.m_nPlayPercent = 0;
    // The recorder waits at the first record; the next VCRPause or VCRPlay sets it playing from
    // there.
    r.m_nVcrPrevState = kVcrPlaying;
    m_pCfg->m_nRecorderState = kVcrPaused;
}

// On success the file is left with an archive ready for use: loading and behind the header, or
// storing at the end. On 0 the file itself stays open, and the callers close it through VCRStop.
int CSonar::VCRValidFile() {
    CRecorder& r = Recorder();
    if (!r.m_pRecordFile) return 0;
    const uint32_t state = m_pCfg->m_nRecorderState;
    const bool recording = state == kVcrRecording;
    const int64_t length = r.FileLength();
    // Only a recording into an empty file skips the header check. An empty file opened for
    // playback enters it and fails, as no header can be read.
    if (!recording || length > 0) {
        std::fseek(r.m_pRecordFile, 0, SEEK_SET);
        r.MakeArchive(CArchive::load);
        bool ok = false;
        try {
            std::string header;
            *r.m_pRecordArchive >> header;
            ok = header == kRecordHeader;
        } catch (const CArchiveException&) {}
        if (!ok) {
            box(kTextInvalidFile);
            r.m_pRecordArchive.reset();
            r.m_pDevice.reset();
            return 0;
        }
    }
    if (recording) {
        r.m_pRecordArchive.reset();
        // Besides placing new records behind the old ones, this seek is the positioning call that
        // a C update stream needs between reading and writing.
        std::fseek(r.m_pRecordFile, 0, SEEK_END);
        r.MakeArchive(CArchive::store);
        try {
            // Only a new file gets the header. A second one in the middle would stand where
            // playback expects a record tag.
            if (length == 0) {
                *r.m_pRecordArchive << kRecordHeader;
                r.m_pRecordArchive->Flush();
            }
        } catch (const CArchiveException&) {
            box(kTextFileError);
            return 0;
        }
    }
    return 1;
}

void CSonar::VCRSerialize(CArchive& ar) {
    CRecorder& r = Recorder();
    CSubseaCfg& c = *m_pCfg;
    if (ar.IsStoring()) {
        try {
            // A configuration record is written only after a change and always directly before a
            // ping, the order in which the loading branch below reads them.
            if (c.m_bChanged) {
                ar << kTagConfig;
                Serialize(ar);
                c.m_bChanged = 0;
            }
            r.m_tRecordTime = static_cast<int64_t>(std::time(nullptr));
            // The count is limited because it is also the number of bytes taken from the sample
            // buffer.
            const uint16_t n = c.m_nSamples <= kMaxSamples ? c.m_nSamples : kMaxSamples;
            ar << kTagPing << r.m_tRecordTime << static_cast<uint16_t>(m_pLink->m_Line.m_nHeadBearing & 0x3FF)
               << c.m_nWindowStart << c.m_nWindowEnd << n;
            ar.Write(m_pLink->m_Line.m_Samples, n);
            // Every record reaches the file as a whole, so a recording stays readable while it grows.
            ar.Flush();
            ++r.m_nRecordCount;
        } catch (const CArchiveException&) {
            // A failed write (a full disk) would drop records silently: the recording stops.
            box(kTextFileError);
            // VCRStop destroys the archive that `ar` refers to, so nothing may use `ar` after this
            // call.
            VCRStop();
        }
        return;
    }

    try {
        uint32_t tag = 0;
        ar >> tag;
        if (tag == kTagConfig) {
            // The old window end is kept because Serialize overwrites it; ApplyConfig is told 1
            // only when the value changed.
            const uint16_t windowEnd = c.m_nWindowEnd;
            Serialize(ar);
            ApplyConfig(c.m_nWindowEnd != windowEnd ? 1 : 0);
            // The ping after a configuration record is read in the same turn, so new settings
            // never use up a turn of their own.
            ar >> tag;
        }
        if (tag != kTagPing) {
            box(kTextInvalidData);
            VCRPause();
            if (c.m_nRecorderState != kVcrPaused) {  // the display is not ready: pause all the same
                r.m_nVcrPrevState = c.m_nRecorderState;
                c.m_nRecorderState = kVcrPaused;
            }
            return;
        }
        int64_t t = 0;
        uint16_t bearing = 0, start = 0, end = 0, n = 0;
        ar >> t >> bearing >> start >> end >> n;
        // Must come before the read, since n decides how many bytes go into the fixed buffer on
        // the stack.
        if (n > kMaxSamples) throw DamagedRecord{};
        uint8_t samples[kMaxSamples];
        ar.ReadExact(samples, n);
        // Checked after the samples were read, so the file already stands at the next record and
        // playback can resume there. A window from 100 to 100 with 50 samples is refused; with no
        // samples the window does not matter.
        if (bearing >= kHeadStepsPerTurn || (n > 0 && end <= start)) {
            // A bearing past one turn or an empty window cannot be drawn.
            box(kTextInvalidData);
            // If the recorder is already paused, the remembered state is kept; otherwise leaving
            // the pause would lead straight back into it.
            r.m_nVcrPrevState = c.m_nRecorderState == kVcrPaused ? r.m_nVcrPrevState : c.m_nRecorderState;
            c.m_nRecorderState = kVcrPaused;
            return;
        }
        r.m_tRecordTime = t;
        m_tPing = static_cast<double>(t);
        m_pLink->m_Line.m_nHeadBearing = bearing;
        const uint16_t own = c.m_nSamples <= kMaxSamples ? c.m_nSamples : kMaxSamples;
        // The ping may have been recorded with another window or sample count than the current
        // ones, so it is fitted to them instead of copied.
        StretchCopyData(m_pLink->m_Line.m_Samples, own, c.m_nWindowStart, c.m_nWindowEnd, samples, n, start, end);
        ++r.m_nRecordCount;
        const int64_t length = r.FileLength();
        // Multiplied before dividing, as integer division would otherwise give 0 until the end:
        // position 250 of 1000 gives 25.
        r.m_nPlayPercent = length > 0 ? static_cast<uint32_t>(r.Position() * 100 / length) : 0;
    } catch (const DamagedRecord&) {
        box(kTextFileError);
        VCRStop();
    } catch (const CArchiveException& e) {
        // An ordinary end needs both the end-of-file cause and a position at the file's length.
        // Any other fault is reported as an error and stops the recorder.
        const bool atEnd = e.m_cause == CArchiveException::endOfFile && r.Position() >= r.FileLength();
        if (c.m_nRecorderState == kVcrRecording || !atEnd) {
            box(kTextFileError);
            VCRStop();
            return;
        }
        // A Yes is remembered, so the question comes once per playback and later ends restart at
        // once. VCRStop clears the answer.
        if (!r.m_bRepeat) {
            if (box(kTextEndOfFile, "Notice", ui::kMbYesNo | ui::kMbIconQuestion) == ui::kIdYes) r.m_bRepeat = 1;
        }
        if (!r.m_bRepeat) {
            VCRStop();
            return;
        }
        std::fseek(r.m_pRecordFile, 0, SEEK_SET);
        r.MakeArchive(CArchive::load);
        try {
            std::string header;
            *r.m_pRecordArchive >> header;
        } catch (const CArchiveException&) {
            box(kTextFileError);
            VCRStop();
            return;
        }
        r.m_nRecordCount = 0;
        r.m_nPlayPercent = 0;
        // The restart continues in normal playing, even when the end was reached in fast forward.
        c.m_nRecorderState = kVcrPlaying;
    }
}
