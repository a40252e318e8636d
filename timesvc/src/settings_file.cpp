// "TIME.INI" read and written through the profile functions, and the configuration folder.
#include "settings_file.hpp"

#include "platform/ini_file.hpp"
#include "platform/settings.hpp"
#include "platform/version_record.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orvek::timesvc {

namespace {

// The format must take exactly one double. Text past 63 characters is cut, not overrun.
std::string Format(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// A separate overload, so that an int argument meets "%d" and is not first converted to double.
std::string Format(const char* format, int v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

/// A number as the profile text gives it: the default when the text is no number or not finite.
double ParseDouble(const std::string& text, double def) {
    // strtod stops at the first character that fits no number, so "18 s" gives 18, while "abc"
    // leaves end at the start and gives the default. "nan", "inf" and an overflowing "1e999" fail
    // the isfinite test.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v)) return def;
    return v;
}

// Cuts white space at both ends; a blank text becomes empty. The casts are needed because isspace
// is undefined for negative char values.
std::string Trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

}  // namespace

std::string FormatOffsetHours(double hours) {
    const std::string one = Format("%.1lf", hours);
    if (std::fabs(std::strtod(one.c_str(), nullptr) - hours) < 1e-9) return one;
    return Format("%.4lf", hours);
}

// Compares whole names without regard to case, blanks around an item ignored. With "alpha, Beta"
// the host "beta" fails on the first item by length and matches the second.
bool HostAllowed(const std::string& list, const std::string& host) {
    std::string rest = list;
    bool any = false;
    while (!rest.empty()) {
        const std::size_t cut = rest.find(',');
        // For the last item cut is npos, and substr then takes all that is left.
        const std::string item = Trim(rest.substr(0, cut));
        if (!item.empty()) {
            any = true;
            if (item.size() == host.size()) {
                bool same = true;
                for (std::size_t i = 0; i < item.size(); ++i) {
                    same = same && std::tolower(static_cast<unsigned char>(item[i])) ==
                                       std::tolower(static_cast<unsigned char>(host[i]));
                }
                if (same) return true;
            }
        }
        // Must come before the erase: npos + 1 wraps to 0, nothing would be erased and the loop
        // would never end.
        if (cut == std::string::npos) break;
        rest.erase(0, cut + 1);
    }
    // A list of only commas and blanks names no host and so counts as empty: every host may send.
    return !any;
}

std::string TimeSettingsFile::Get(const char* section, const char* key, const char* def) const {
    return profile_string(m_path, section, key, def);
}

int TimeSettingsFile::GetInt(const char* section, const char* key, int def) const {
    return GetPrivateProfileInt(section, key, def, m_path.c_str());
}

// errno is cleared first so that an older error is not reported for this write. A failure that
// leaves errno at 0 becomes EIO, so a failed write never looks like success.
int TimeSettingsFile::Set(const char* section, const char* key, const std::string& value) const {
    errno = 0;
    if (WritePrivateProfileString(section, key, value.c_str(), m_path.c_str()) != 0) return 0;
    return errno != 0 ? errno : EIO;
}

// The section is named after the application. Numbers are not padded, as in "5/3/2024  7:4:9
// UTC". Since the section writers call this first, "INIfileCreated" holds the master time of the
// latest write.
int TimeSettingsFile::WriteVersionKeys(const TimeMasterRecord& m) const {
    char created[96];
    std::snprintf(created, sizeof created, "%i/%i/%i  %i:%i:%i  UTC", m.day, m.month, m.year, m.hour, m.minute,
                  m.second);
    if (const int e = Set(m_app.c_str(), "VersionNumber", m_version)) return e;
    return Set(m_app.c_str(), "INIfileCreated", created);
}

LocalSettings TimeSettingsFile::ReadLocal(double zoneOffsetHours) const {
    LocalSettings s;
    s.override_ = GetInt("LOCAL", "Override", 0);
    if (s.override_) {
        // The zone offset is the fallback twice: as text when the key is missing, and as a number
        // when the stored text cannot be read.
        s.offsetHours = ParseDouble(Get("LOCAL", "Offset", Format("%lf", zoneOffsetHours).c_str()), zoneOffsetHours);
    } else {
        s.offsetHours = zoneOffsetHours;
    }
    s.displayLocal = GetInt("LOCAL", "DisplayLocal", 0);
    s.zone = Get("LOCAL", "TimeZoneString", "LOC");
    return s;
}

// The offset is stored even with override 0; ReadLocal then ignores it. Keys written before a
// failing one stay written.
int TimeSettingsFile::WriteLocal(const LocalSettings& s, const TimeMasterRecord& master) const {
    if (const int e = WriteVersionKeys(master)) return e;
    if (const int e = Set("LOCAL", "Offset", FormatOffsetHours(s.offsetHours))) return e;
    if (const int e = Set("LOCAL", "Override", std::to_string(s.override_))) return e;
    if (const int e = Set("LOCAL", "DisplayLocal", std::to_string(s.displayLocal))) return e;
    return Set("LOCAL", "TimeZoneString", s.zone);
}

// A value outside 0 to 2 counts as 0.
int TimeSettingsFile::ReadPcClockMode() const {
    const int mode = GetInt("PCCLOCK", "UpdatePcClock", 0);
    return mode < 0 || mode > 2 ? 0 : mode;
}

// The mode is written unchecked; the range is applied on reading.
int TimeSettingsFile::WritePcClockMode(int mode, const TimeMasterRecord& master) const {
    if (const int e = WriteVersionKeys(master)) return e;
    return Set("PCCLOCK", "UpdatePcClock", std::to_string(mode));
}

// The values are given by position, so their order must follow the fields of ViewSettings.
ViewSettings TimeSettingsFile::ReadView() const {
    return ViewSettings{GetInt("VIEW", "Concise", 0), GetInt("VIEW", "DialogBox", 1)};
}

int TimeSettingsFile::WriteView(const ViewSettings& s, const TimeMasterRecord& master) const {
    if (const int e = WriteVersionKeys(master)) return e;
    if (const int e = Set("VIEW", "Concise", std::to_string(s.concise))) return e;
    return Set("VIEW", "DialogBox", std::to_string(s.dialogBox));
}

SourceSettings TimeSettingsFile::ReadSource() const {
    SourceSettings s;
    s.manual = GetInt("SOURCE", "Manual", 0);
    s.source = Get("SOURCE", "Source", "");
    const int minimum = GetInt("SOURCE", "Minimum", 0);
    // Limits the value to 0-16: -3 gives 0 and 20 gives 16.
    s.minimum = minimum < 0 ? 0 : (minimum > 16 ? 16 : minimum);
    s.remoteHosts = Get("SOURCE", "RemoteHosts", "");
    return s;
}

// remoteHosts is not written, so a changed list in memory does not reach the file.
int TimeSettingsFile::WriteSource(const SourceSettings& s, const TimeMasterRecord& master) const {
    if (const int e = WriteVersionKeys(master)) return e;
    if (const int e = Set("SOURCE", "Manual", std::to_string(s.manual))) return e;
    if (const int e = Set("SOURCE", "Source", s.source)) return e;
    return Set("SOURCE", "Minimum", std::to_string(s.minimum));
}

// Text that is no number gives the same value as a missing key, so a damaged DTLS also gives 18.
UtcParameterBlock TimeSettingsFile::ReadUtc() const {
    UtcParameterBlock b{};
    b.A0 = ParseDouble(Get("UTC", "A0", "0"), 0.0);
    b.A1 = ParseDouble(Get("UTC", "A1", "0"), 0.0);
    // GPS-UTC has been 18 s since 2017-01-01: until a receiver's parameters arrive (and are kept
    // here), a GPS-scale time is taken as that many seconds ahead of UTC.
    b.DTLS = ParseDouble(Get("UTC", "DTLS", "18"), kDefaultLeapSeconds);
    b.TOT = ParseDouble(Get("UTC", "TOT", "0"), 0.0);
    b.DTLSF = ParseDouble(Get("UTC", "DTLSF", "0"), 0.0);
    b.WNt = GetInt("UTC", "WNt", 0);
    b.WNLSF = GetInt("UTC", "WNLSF", 0);
    b.DN = GetInt("UTC", "DN", 0);
    return b;
}

int TimeSettingsFile::WriteUtc(const UtcParameterBlock& b, const TimeMasterRecord& master) const {
    if (const int e = WriteVersionKeys(master)) return e;
    // A0 and A1 need the exponent form: 2.5e-9 is kept as "2.500000e-09", where "%lf" would store
    // "0.000000".
    if (const int e = Set("UTC", "A0", Format("%le", b.A0))) return e;
    if (const int e = Set("UTC", "A1", Format("%le", b.A1))) return e;
    if (const int e = Set("UTC", "DTLS", Format("%lf", b.DTLS))) return e;
    if (const int e = Set("UTC", "TOT", Format("%lf", b.TOT))) return e;
    if (const int e = Set("UTC", "DTLSF", Format("%lf", b.DTLSF))) return e;
    if (const int e = Set("UTC", "WNt", Format("%d", b.WNt))) return e;
    if (const int e = Set("UTC", "WNLSF", Format("%d", b.WNLSF))) return e;
    return Set("UTC", "DN", Format("%d", b.DN));
}

// The first variable that is set and not empty decides the folder. The program's own variable
// names the folder itself; the other two get a subfolder added. Without any of them the current
// directory is used.
bool DiskConfigFilePath(const char* fileName, char* buffer, std::size_t size) {
    if (!fileName || !buffer || size == 0) return false;
    std::string folder;
    if (const char* dir = std::getenv(settings::kConfigDir); dir && *dir) {
        folder = dir;
    } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        folder = std::string(xdg) + "/orvek";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::string(home) + "/.config/orvek";
    } else {
        folder = ".";
    }
    std::error_code ec;
    // The error is ignored and does not throw; the path is still returned when the folder cannot
    // be made.
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/" + fileName;
    // The extra 1 is the closing zero: 256 bytes hold at most 255 characters. A path that does not
    // fit gives an empty buffer, never a cut path that would name another file.
    if (path.size() + 1 > size) {
        buffer[0] = '\0';
        return false;
    }
    std::snprintf(buffer, size, "%s", path.c_str());
    return true;
}

// Looks in the table of the first translation listed, or in a fixed one when none is listed.
// Without a record or a value the text is empty.
std::string IniProductVersion() {
    auto record = program_version_record();
    if (!record) return {};
    std::string table =
        record->translations.empty() ? std::string("040904e4") : VersionRecord::table_key(record->translations.front());
    auto value = record->string_value(table, "ProductVersion");
    if (!value) return {};
    return std::string(value->substr(0, 15));
}

}  // namespace orvek::timesvc
