// What the time service's window shows, worked out without the window: texts, orders, zone rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvek::timesvc {

/// A daylight or standard change rule as the zone information gives it: month 1-12 (0: no rule),
/// day of week 0-6 (0 Sunday), occurrence 1-5 (5: the last), hour, minute.
struct ZoneRule {
    int month = 0;
    int dayOfWeek = 0;
    int occurrence = 0;
    int hour = 0;
    int minute = 0;
};

/// The time-zone information of the Local page: biases in minutes (UTC = local + bias).
struct ZoneInformation {
    std::string standardName;
    std::string daylightName;
    int bias = 0;
    int standardBias = 0;
    int daylightBias = 0;
    ZoneRule standardDate;  ///< change back to standard time (month 0: no daylight saving)
    ZoneRule daylightDate;  ///< change to daylight time
};

/// The zone information of a POSIX TZ rule text ("CET-1CEST,M3.5.0,M10.5.0/3"); nothing for texts
/// that are not rules. Rules of the Julian-day forms count as no daylight saving.
std::optional<ZoneInformation> ParsePosixZoneRule(const std::string& rule);
/// The zone information of this PC: the TZ variable when it holds a rule, else the rule at the end
/// of the zone file the TZ variable names or of /etc/localtime; UTC when none can be read.
ZoneInformation SystemZoneInformation();

/// A date found by NextZoneTransition.
struct ZoneDate {
    int year = 0;
    int month = 0;
    int day = 0;  ///< day of the month
    int hour = 0;
    int minute = 0;
};

/// The next moment of a change rule that is not before `nowLocal` (a time value in local wall
/// time), searching the years from 1998 upward; nothing when the rule's month is 0.
std::optional<ZoneDate> NextZoneTransition(const ZoneRule& rule, double nowLocal);
/// "%d %b %Y" of a date ("25 Oct 2026").
std::string FormatZoneDate(const ZoneDate& date);
/// "GMT %+.1lf hour(s)" of an offset in minutes.
std::string FormatGmtOffset(int minutesEastOfUtc);

/// One entry of the Sources page's "Minimum" list: its text and the quality it stands for.
struct MinimumEntry {
    std::string text;
    int quality;
};
/// "16 Manual", then the qualities 15 down to 2 that have a name (" Network" after the even ones),
/// then " 1 PC Clock Network" and " 0 PC Clock".
std::vector<MinimumEntry> MinimumEntries();

/// Where a new source goes in the tree: after the last item whose leading number is not below its
/// quality, first when there is none. `itemQualities` are the numbers of the items in order.
std::size_t SourceInsertPosition(const std::vector<int>& itemQualities, int quality);

/// The resolution text of the PC Clock page.
std::string ResolutionText(bool highResolution, double resolutionSeconds);

/// "Last Jump" of the main window: "%+.3f s by <source key> at hh:mm:ss" of a move of the master
/// (the master's time after it); empty while the master has not jumped.
std::string LastJumpText(const std::string& key, double jump, double newValue);

enum class LampColour { Red, Yellow, Green };
/// Red without a valid master time, yellow while the source in use is below quality 2, else green.
LampColour Lamp(bool masterValid, int selectedQuality);

/// Local offsets the Local page accepts, in hours (real zones reach +14).
inline constexpr double kMinLocalOffset = -12.0;
inline constexpr double kMaxLocalOffset = 14.0;

}  // namespace orvek::timesvc
