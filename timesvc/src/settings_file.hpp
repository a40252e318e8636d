// "TIME.INI": the time service's settings file, its sections and keys, and the small DISK and INI layers.
#pragma once

#include "time/time_types.hpp"

#include <string>
#include <vector>

namespace orvek::timesvc {

/// GPS-UTC in seconds while TIME.INI holds none (UTC section, DTLS): its value since 2017-01-01.
inline constexpr double kDefaultLeapSeconds = 18.0;

/// LOCAL section.
struct LocalSettings {
    double offsetHours = 0.0;  ///< "Offset", read only when override is set
    int override_ = 0;         ///< "Override": 1 uses Offset instead of the system time zone
    int displayLocal = 0;      ///< "DisplayLocal"
    std::string zone = "LOC";  ///< "TimeZoneString"
};
/// VIEW section.
struct ViewSettings {
    int concise = 0;    ///< "Concise"
    int dialogBox = 1;  ///< "DialogBox": 0 shows no message boxes (every question answered No)
};
/// SOURCE section.
struct SourceSettings {
    int manual = 0;      ///< "Manual"
    std::string source;  ///< "Source": key of the selected source
    int minimum = 0;     ///< "Minimum" quality for automatic selection, 0-16
    /// "RemoteHosts": hosts whose network time, GPS-UTC parameters and fixing commands are taken
    /// (comma-separated); empty takes them from every host.
    std::string remoteHosts;
};

/// The settings file of the time service. Every section writer first writes the two version keys.
/// A writer gives 0, or the errno value of the first key it could not write (it stops there); a
/// key that cannot be written leaves the file as it was (each key is written by replacing the
/// file whole).
class TimeSettingsFile {
public:
    TimeSettingsFile(std::string path, std::string application, std::string version)
        : m_path(std::move(path)), m_app(std::move(application)), m_version(std::move(version)) {}

    [[nodiscard]] const std::string& Path() const { return m_path; }

    /// "VersionNumber" and "INIfileCreated" of the program's section, from the master record.
    [[nodiscard]] int WriteVersionKeys(const TimeMasterRecord& master) const;

    /// LOCAL: with override the stored offset, else `zoneOffsetHours` (the system zone's offset now).
    [[nodiscard]] LocalSettings ReadLocal(double zoneOffsetHours) const;
    [[nodiscard]] int WriteLocal(const LocalSettings& s, const TimeMasterRecord& master) const;
    [[nodiscard]] int ReadPcClockMode() const;
    [[nodiscard]] int WritePcClockMode(int mode, const TimeMasterRecord& master) const;
    [[nodiscard]] ViewSettings ReadView() const;
    [[nodiscard]] int WriteView(const ViewSettings& s, const TimeMasterRecord& master) const;
    [[nodiscard]] SourceSettings ReadSource() const;
    [[nodiscard]] int WriteSource(const SourceSettings& s, const TimeMasterRecord& master) const;
    /// UTC: missing keys give A0 0, A1 0, DTLS 18 (kDefaultLeapSeconds), TOT 0, DTLSF 0, WNt 0, WNLSF 0, DN 0.
    [[nodiscard]] UtcParameterBlock ReadUtc() const;
    [[nodiscard]] int WriteUtc(const UtcParameterBlock& b, const TimeMasterRecord& master) const;

private:
    [[nodiscard]] std::string Get(const char* section, const char* key, const char* def) const;
    [[nodiscard]] int GetInt(const char* section, const char* key, int def) const;
    /// 0, or the errno value of a write that failed.
    [[nodiscard]] int Set(const char* section, const char* key, const std::string& value) const;

    std::string m_path;
    std::string m_app;
    std::string m_version;
};

/// Text of a local offset in hours: one decimal as the file has always held it, more when one
/// decimal would change the value (quarter-hour zones such as +5.75).
std::string FormatOffsetHours(double hours);

/// Hosts of the "RemoteHosts" list; true when `host` may send (an empty list allows every host).
bool HostAllowed(const std::string& list, const std::string& host);

// --- DISK and INI layers ---------------------------------------------------------
/// DISK: the full path of a configuration file (in the configuration folder) into a buffer of
/// 256 bytes; false when it does not fit.
bool DiskConfigFilePath(const char* fileName, char* buffer, std::size_t size = 256);
/// INI: the "ProductVersion" text of the calling program's version record (at most 15 characters).
std::string IniProductVersion();

}  // namespace orvek::timesvc
