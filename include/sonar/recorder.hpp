// The recorder of one head: recording files of ping lines with configuration records, and
// their playback through the display.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "framework/archive.hpp"
#include "sonar/export.hpp"

class CSonar;

namespace sonar {

inline constexpr const char* kRecordHeader = "BX SONAR DATA Version 1.0";
inline constexpr uint32_t kTagConfig = 0;
inline constexpr uint32_t kTagPing = 1;
inline constexpr const char* kRecordFilter = "Data Files (*.dat)|*.dat|All Files (*.*)|*.*||";

inline constexpr const char* kTextOpenFailed = "Failed to open file.";
inline constexpr const char* kTextInvalidFile = "Invalid file.";
inline constexpr const char* kTextInvalidData = "Invalid data.";
inline constexpr const char* kTextFileError = "Error occurred while accessing file.";
inline constexpr const char* kTextEndOfFile = "End of file reached.\nRepeat playback?";

/// Recorder states (the head record's m_nRecorderState).
enum VcrState : uint32_t {
    kVcrStopped = 0,
    kVcrPlaying = 1,
    kVcrRecording = 2,
    kVcrFastForward = 3,
    kVcrRewinding = 4,
    kVcrPaused = 5
};

/// Default name of a new recording: local time as "%d-%B-%Y-%H%M-" (English month names)
/// followed by the tens digit of the seconds and ".dat".
[[nodiscard]] SONAR_API std::string default_record_name(const std::tm& local);

class SONAR_API CRecorder {
public:
    CRecorder() = default;
    ~CRecorder();
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    std::FILE* m_pRecordFile = nullptr;
    std::string m_strRecordFile;
    std::unique_ptr<orvek::framework::FileDevice> m_pDevice;
    std::unique_ptr<orvek::framework::CArchive> m_pRecordArchive;
    uint32_t m_nVcrPrevState = 0;
    uint32_t m_nRecordCount = 0;
    uint32_t m_nPlayPercent = 0;
    int64_t m_tRecordTime = 0;
    uint32_t m_bRepeat = 0;

    [[nodiscard]] bool IsRecordArchive(const orvek::framework::CArchive* ar) const {
        return ar && ar == m_pRecordArchive.get();
    }
    /// A new archive on the open file (loading or storing).
    void MakeArchive(orvek::framework::CArchive::Mode mode);
    /// Flushes and deletes the archive; closes the file.
    void Close();
    [[nodiscard]] int64_t FileLength() const;
    [[nodiscard]] int64_t Position() const;
};

/// Starts recording into a file (created when missing, appended to when it holds a recording).
SONAR_API int record_to(CSonar& sonar, const std::string& path);
/// Starts playing a recording file.
SONAR_API int play_from(CSonar& sonar, const std::string& path);

}  // namespace sonar
