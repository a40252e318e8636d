// Texts, orders and time-zone rules of the time service's window.
#include "window_model.hpp"

#include "steering.hpp"
#include "time/calendar.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvek::timesvc {

namespace {

/// Reads a zone name: letters, or "<...>" quoted.
bool ReadName(const std::string& s, std::size_t& i, std::string& out) {
    out.clear();
    if (i < s.size() && s[i] == '<') {
        // The brackets are not part of the name: "<+0545>-5:45" yields "+0545" and leaves the
        // index on the sign of the offset.
        const std::size_t end = s.find('>', i);
        if (end == std::string::npos) return false;
        out = s.substr(i + 1, end - i - 1);
        i = end + 1;
        return !out.empty();
    }
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) out += s[i++];
    // An unquoted name needs at least three letters, as POSIX asks. The index has already moved
    // when this fails, so callers give up instead of trying another form.
    return out.size() >= 3;
}

/// Reads a run of digits; a number too large for any field here saturates, so it is refused
/// by the caller's range check instead of overflowing.
int ReadDigits(const std::string& s, std::size_t& i) {
    int v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        // Adding stops once the value has reached 1000000, so the largest result is 9999999, which
        // fits an int. The remaining digits are still consumed, leaving the index after the run.
        if (v < 1000000) v = v * 10 + (s[i] - '0');
        ++i;
    }
    return v;
}

/// Reads [+-]hh[:mm[:ss]] into seconds.
bool ReadOffset(const std::string& s, std::size_t& i, int& seconds) {
    int sign = 1;
    // The sign is kept as POSIX writes it, positive west of Greenwich: "CET-1" gives -3600
    // seconds.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
    int parts[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) {
            // Only the hours are required; minutes and seconds that are absent stay 0.
            if (p == 0) return false;
            break;
        }
        const int v = ReadDigits(s, i);
        parts[p] = v;
        if (p < 2 && i < s.size() && s[i] == ':') {
            ++i;
        } else {
            break;
        }
    }
    if (parts[0] > 167 || parts[1] > 59 || parts[2] > 59) return false;
    // The sign covers the whole sum, not just the hours: "-5:45" becomes -(18000 + 2700) = -20700.
    seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

/// Reads ",Mm.w.d[/time]"; false for other forms.
bool ReadRule(const std::string& s, std::size_t& i, ZoneRule& rule) {
    if (i >= s.size() || s[i] != ',') return false;
    ++i;
    if (i >= s.size() || s[i] != 'M') return false;
    ++i;
    int values[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        const int v = ReadDigits(s, i);
        values[p] = v;
        if (p < 2) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
    }
    if (values[0] < 1 || values[0] > 12 || values[1] < 1 || values[1] > 5 || values[2] > 6) return false;
    rule.month = values[0];
    rule.occurrence = values[1];
    rule.dayOfWeek = values[2];
    // A rule without "/time" changes at 02:00, the POSIX default.
    int at = 2 * 3600;
    if (i < s.size() && s[i] == '/') {
        ++i;
        // The time is read like an offset, sign included, but must fall within the day, because a
        // ZoneRule has no place for a day shift.
        if (!ReadOffset(s, i, at) || at < 0 || at >= 24 * 3600) return false;
    }
    rule.hour = at / 3600;
    rule.minute = at % 3600 / 60;
    return true;
}

/// Day of the month of the rule's occurrence of its weekday in a month.
int RuleDay(const ZoneRule& rule, int year) {
    // The seconds count from 1980-01-06, so the whole days since then, modulo 7, give the weekday
    // of the first of the month.
    const double first = timeDMYHMStoGpsSeconds(1, rule.month, year, 0, 0, 0.0);
    const long long days = static_cast<long long>(std::floor(first / 86400.0));
    const int firstWeekday = static_cast<int>(((days % 7) + 7) % 7);  // 1980-01-06 was a Sunday
    // For M10.5.0 in 2026 the first is a Thursday (4): 1 + (0 - 4 + 7) % 7 + 28 = 32, which is
    // past 31, so the loop below steps back to the 25th.
    int day = 1 + (rule.dayOfWeek - firstWeekday + 7) % 7 + 7 * (rule.occurrence - 1);
    int length = timeDaysOfMonth(rule.month) + ((rule.month == 2 && timeLeapYear(year)) ? 1 : 0);
    while (day > length) day -= 7;  // occurrence 5 (or one past the month): the last
    return day;
}

}  // namespace

// One index runs through the text and each reader moves it past what it took: name, offset, then
// optionally the daylight name, its offset and two change rules. Text left over after the second
// rule makes the rules unreadable.
std::optional<ZoneInformation> ParsePosixZoneRule(const std::string& rule) {
    std::size_t i = 0;
    ZoneInformation z;
    int stdOffset = 0;
    if (!ReadName(rule, i, z.standardName) || !ReadOffset(rule, i, stdOffset)) return std::nullopt;
    // POSIX offsets and these biases share a sign (UTC = local + bias), so only the unit changes:
    // "CET-1" gives -60.
    z.bias = stdOffset / 60;
    if (i == rule.size()) return z;
    if (!ReadName(rule, i, z.daylightName)) return std::nullopt;
    // Without an offset of its own, daylight time is one hour ahead of standard time. For
    // "CET-1CEST" that is -7200 seconds, and daylightBias becomes -60.
    int dstOffset = stdOffset - 3600;
    if (i < rule.size() && rule[i] != ',') {
        if (!ReadOffset(rule, i, dstOffset)) return std::nullopt;
    }
    z.daylightBias = (dstOffset - stdOffset) / 60;
    ZoneRule start, end;
    if (i < rule.size()) {
        // ReadRule moves the index even when it fails, so the start of the rules is kept for the
        // search below.
        const std::size_t rulesAt = i;
        if (!ReadRule(rule, i, start) || !ReadRule(rule, i, end) || i != rule.size()) {
            // A month-week-day rule that does not read is no rule at all.
            if (rule.find(",M", rulesAt) != std::string::npos) return std::nullopt;
            // Julian-day forms: no daylight saving rule that can be shown.
            z.daylightDate = z.standardDate = ZoneRule{};
            return z;
        }
        // POSIX names the start of daylight time first and the return to standard time second.
        z.daylightDate = start;
        z.standardDate = end;
    }
    return z;
}

ZoneInformation SystemZoneInformation() {
    std::string rule;
    const char* tz = std::getenv("TZ");
    std::string file = "/etc/localtime";
    if (tz && *tz) {
        // A leading colon is allowed by POSIX and is not part of the rule or file name.
        std::string t = tz[0] == ':' ? tz + 1 : tz;
        if (auto parsed = ParsePosixZoneRule(t)) return *parsed;  // zone names ("Europe/Berlin") are no rule
        // A relative name is looked up in the zone database. One containing ".." is not used, and
        // /etc/localtime stays the file to read.
        if (!t.empty() && t.find("..") == std::string::npos) file = t[0] == '/' ? t : "/usr/share/zoneinfo/" + t;
    }
    // A TZif file of version 2 or later ends with a line holding the POSIX rule.
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives no bytes, so the rule stays empty, fails to parse and the
    // result is UTC.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > 4 && bytes.compare(0, 4, "TZif") == 0 && bytes.back() == '\n') {
        // The search starts before the closing newline, finding the one that opens the last line.
        // The length taken below leaves out both newlines.
        const std::size_t start = bytes.rfind('\n', bytes.size() - 2);
        if (start != std::string::npos) rule = bytes.substr(start + 1, bytes.size() - start - 2);
    }
    if (auto parsed = ParsePosixZoneRule(rule)) return *parsed;
    ZoneInformation utc;
    utc.standardName = "UTC";
    return utc;
}

std::optional<ZoneDate> NextZoneTransition(const ZoneRule& rule, double nowLocal) {
    if (rule.month < 1 || rule.month > 12 || rule.occurrence < 1 || rule.occurrence > 5) return std::nullopt;
    // The years are tried in rising order, so the first moment not before nowLocal is the nearest
    // one. A moment equal to nowLocal still counts.
    for (int year = 1998; year < 10000; ++year) {
        const int day = RuleDay(rule, year);  // the rule's own occurrence, in every year tried
        const double moment = timeDMYHMStoGpsSeconds(day, rule.month, year, rule.hour, rule.minute, 0.0);
        if (moment >= nowLocal) return ZoneDate{year, rule.month, day, rule.hour, rule.minute};
    }
    return std::nullopt;
}

std::string FormatZoneDate(const ZoneDate& date) {
    char text[32];
    const char* month = timeMonthName(date.month, 1);
    std::snprintf(text, sizeof text, "%d %.3s %d", date.day, month ? month : "?", date.year);
    return text;
}

std::string FormatGmtOffset(int minutesEastOfUtc) {
    char text[40];
    // One decimal is shown, so 345 minutes (5.75 hours) reads "+5.8" and -210 reads "-3.5".
    std::snprintf(text, sizeof text, "GMT %+.1lf hour(s)", minutesEastOfUtc / 60.0);
    return text;
}

std::vector<MinimumEntry> MinimumEntries() {
    std::vector<MinimumEntry> out;
    char text[64];
    std::snprintf(text, sizeof text, "%2d %s", 16, "Manual");
    out.push_back({text, 16});
    for (int q = 15; q >= 2; --q) {
        const std::string name = KindName(q);
        if (name == "Unknown Quality") continue;
        std::snprintf(text, sizeof text, "%2d %s%s", q, name.c_str(), q % 2 == 0 ? " Network" : "");
        out.push_back({text, q});
    }
    // Qualities 1 and 0 are written apart from the loop because they reverse its parity rule: here
    // the odd one is the network entry.
    std::snprintf(text, sizeof text, " 1 %s Network", KindName(1));
    out.push_back({text, 1});
    std::snprintf(text, sizeof text, " 0 %s", KindName(0));
    out.push_back({text, 0});
    return out;
}

std::size_t SourceInsertPosition(const std::vector<int>& itemQualities, int quality) {
    std::size_t position = 0;
    for (std::size_t i = 0; i < itemQualities.size(); ++i) {
        // The whole list is scanned, so equal qualities keep their order of arrival: 9 into {12,
        // 9, 0} goes to position 2, behind the existing 9.
        if (itemQualities[i] >= quality) position = i + 1;
    }
    return position;
}

std::string ResolutionText(bool highResolution, double resolutionSeconds) {
    if (!highResolution) return "  1 milli seconds";
    char text[48];
    // Micro-seconds down to 0.1 us; finer counters (this platform's is 1 ns) in nano-seconds.
    if (resolutionSeconds >= 1e-7) {
        std::snprintf(text, sizeof text, "  %.1f micro seconds", resolutionSeconds * 1e6);
    } else {
        std::snprintf(text, sizeof text, "  %.1f nano seconds", resolutionSeconds * 1e9);
    }
    return text;
}

LampColour Lamp(bool masterValid, int selectedQuality) {
    // Validity is tested first, so without a master time the quality plays no part.
    if (!masterValid) return LampColour::Red;
    return selectedQuality < 2 ? LampColour::Yellow : LampColour::Green;
}

std::string LastJumpText(const std::string& key, double jump, double newValue) {
    if (key.empty()) return {};
    TimeMasterRecord at{};
    orvek::time::MasterRecordOf(newValue, &at);
    char text[64];
    std::snprintf(text, sizeof text, "%+.3f s by ", jump);
    // When the move set the master from its zero, the jump is no meaningful figure, and this text
    // replaces the one holding it.
    if (MasterMove{key, jump, newValue}.SetFromZero()) std::snprintf(text, sizeof text, "set by ");
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", at.hour, at.minute, at.second);
    return text + key + " at " + clock;
}

}  // namespace orvek::timesvc
