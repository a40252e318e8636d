// Texts, orders and zone rules of the time service's window.
#include "window_model.hpp"

#include "time/calendar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvek::timesvc {
namespace {

// The order is day, month, year, while ZoneDate in the cases below is written year, month, day.
double LocalValue(int day, int month, int year, int hour = 0, int minute = 0) {
    return timeDMYHMStoGpsSeconds(day, month, year, hour, minute, 0.0);
}

TEST(WindowModelTest, NextZoneTransitionFindsTheRulesDayInTheFirstYearNotPast) {
    // The fields are month, weekday with 0 for Sunday, occurrence, hour and minute. Occurrence 5
    // means the last one, even where the month has just four: the Sundays of October 2026 are 4,
    // 11, 18 and 25, so the 25th is taken.
    const ZoneRule lastSundayOctober{10, 0, 5, 3, 0};
    const ZoneRule firstSundayApril{4, 0, 1, 2, 0};
    struct Case {
        const char* what;
        ZoneRule rule;
        double now;
        ZoneDate expected;
    };
    const Case cases[] = {
        {"last Sunday of October 2026", lastSundayOctober, LocalValue(1, 6, 2026), {2026, 10, 25, 3, 0}},
        {"after it: 2027, whose 31 October is a Sunday",
         lastSundayOctober,
         LocalValue(25, 10, 2026, 3, 1),
         {2027, 10, 31, 3, 0}},
        {"at the very moment it is not before the present",
         lastSundayOctober,
         LocalValue(25, 10, 2026, 3, 0),
         {2026, 10, 25, 3, 0}},
        {"first Sunday of April 2026", firstSundayApril, LocalValue(1, 1, 2026), {2026, 4, 5, 2, 0}},
        {"and in 2027 again the first Sunday", firstSundayApril, LocalValue(6, 4, 2026), {2027, 4, 4, 2, 0}},
        {"last Sunday of February in a leap year",
         ZoneRule{2, 0, 5, 2, 0},
         LocalValue(1, 1, 2004),
         {2004, 2, 29, 2, 0}},
        {"from before 1998 the search starts in 1998", firstSundayApril, LocalValue(1, 1, 1990), {1998, 4, 5, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = NextZoneTransition(c.rule, c.now);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->year, c.expected.year);
        EXPECT_EQ(d->month, c.expected.month);
        EXPECT_EQ(d->day, c.expected.day);
        EXPECT_EQ(d->hour, c.expected.hour);
    }
    // Month 0 is how a zone without daylight saving is stored, so callers must be ready for an
    // empty result.
    EXPECT_FALSE(NextZoneTransition(ZoneRule{}, 0.0).has_value()) << "month 0: no rule";
    EXPECT_EQ(FormatZoneDate(ZoneDate{2026, 10, 25, 3, 0}), "25 Oct 2026");
}

TEST(WindowModelTest, ZoneRulesFromPosixTzTexts) {
    auto cet = ParsePosixZoneRule("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(cet);
    EXPECT_EQ(cet->standardName, "CET");
    EXPECT_EQ(cet->daylightName, "CEST");
    // The bias is in minutes and is what must be added to local time to reach UTC, so zones east
    // of Greenwich are negative. The daylight bias comes on top: in summer 60 + 60 = 120 minutes,
    // shown as +2.0 hours.
    EXPECT_EQ(cet->bias, -60);
    EXPECT_EQ(cet->daylightBias, -60);
    EXPECT_EQ(cet->daylightDate.month, 3);
    EXPECT_EQ(cet->daylightDate.occurrence, 5);
    // The March rule gives no time of day, so the POSIX default of 02:00 applies; the October rule
    // sets its own with "/3".
    EXPECT_EQ(cet->daylightDate.hour, 2);
    EXPECT_EQ(cet->standardDate.month, 10);
    EXPECT_EQ(cet->standardDate.hour, 3);
    EXPECT_EQ(FormatGmtOffset(-cet->bias - cet->standardBias), "GMT +1.0 hour(s)");
    EXPECT_EQ(FormatGmtOffset(-cet->bias - cet->daylightBias), "GMT +2.0 hour(s)");

    auto nz = ParsePosixZoneRule("NZST-12NZDT,M9.5.0,M4.1.0/3");
    ASSERT_TRUE(nz);
    EXPECT_EQ(-nz->bias - nz->daylightBias, 13 * 60) << "New Zealand summer is +13";

    auto nepal = ParsePosixZoneRule("<+0545>-5:45");
    ASSERT_TRUE(nepal);
    EXPECT_EQ(nepal->standardName, "+0545");
    // The minutes take the sign of the hours: -(5 x 60 + 45) = -345.
    EXPECT_EQ(nepal->bias, -345);
    EXPECT_EQ(nepal->standardDate.month, 0) << "no daylight saving";

    auto julian = ParsePosixZoneRule("EST5EDT,J60,J300");
    ASSERT_TRUE(julian);
    EXPECT_EQ(julian->standardDate.month, 0) << "Julian-day rules are shown as no daylight saving";

    for (const char* bad : {"", "Europe/Berlin", "C-1", "CET", "CET-1CEST,M13.5.0,M10.5.0", "CET-999"}) {
        EXPECT_FALSE(ParsePosixZoneRule(bad).has_value()) << bad;
    }

    const char* saved = std::getenv("TZ");
    // The text is copied before TZ is changed, because setenv may invalidate the pointer getenv
    // returned. After that the pointer serves just to tell whether TZ was set at all, which
    // decides between restoring and removing it.
    const std::string keep = saved ? saved : "";
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    const ZoneInformation z = SystemZoneInformation();
    EXPECT_EQ(z.standardName, "EST");
    EXPECT_EQ(z.bias, 300);
    if (saved) ::setenv("TZ", keep.c_str(), 1);
    else ::unsetenv("TZ");
}

TEST(WindowModelTest, MinimumListAndTreeOrder) {
    const auto entries = MinimumEntries();
    // Codes 16 down to 0 make 17, less the unnamed 10 and 11. Index 5 therefore holds 9, and the
    // position in the list must not be used as the quality.
    ASSERT_EQ(entries.size(), 15u);
    EXPECT_EQ(entries[0].text, "16 Manual");
    EXPECT_EQ(entries[0].quality, 16);
    EXPECT_EQ(entries[1].text, "15 Timer Board");
    EXPECT_EQ(entries[2].text, "14 Timer Board Network");
    EXPECT_EQ(entries[3].text, "13 GPS 1 PPS");
    EXPECT_EQ(entries[5].text, " 9 GPS Raw Data") << "10 and 11 have no name";
    EXPECT_EQ(entries[12].text, " 2 GPS Corrections Network");
    EXPECT_EQ(entries[13].text, " 1 PC Clock Network");
    EXPECT_EQ(entries[14].text, " 0 PC Clock");
    EXPECT_EQ(entries[14].quality, 0);

    // A new source goes behind those of equal quality and before the first lower one; the result
    // may equal the length of the list, meaning the end.
    EXPECT_EQ(SourceInsertPosition({15, 12, 8}, 12), 2u) << "between the 12 and the 8";
    EXPECT_EQ(SourceInsertPosition({15, 12, 8}, 16), 0u);
    EXPECT_EQ(SourceInsertPosition({15, 12, 8}, 0), 3u);
    EXPECT_EQ(SourceInsertPosition({}, 5), 0u);
}

TEST(WindowModelTest, TheLastJumpOfAMasterSetFromItsZeroSaysItWasSet) {
    const double noon = LocalValue(17, 12, 2026, 12, 0);
    EXPECT_EQ(LastJumpText("", 3.0, noon), "") << "no jump yet";
    // A jump of noon - 2.5 means the master read 2.5 s before it, so it was still counting from
    // zero. The size of such a jump says nothing useful and is replaced by "set".
    EXPECT_EQ(LastJumpText("0 PC Clock local", noon - 2.5, noon), "set by 0 PC Clock local at 12:00:00");
    EXPECT_EQ(LastJumpText("12 GPS 1 PPS Network hostA", 3600.0, noon),
              "+3600.000 s by 12 GPS 1 PPS Network hostA at 12:00:00");
    EXPECT_EQ(LastJumpText("0 PC Clock local", -0.5, noon), "-0.500 s by 0 PC Clock local at 12:00:00");
}

TEST(WindowModelTest, ResolutionTextsAndLamp) {
    EXPECT_EQ(ResolutionText(true, 8.38e-7), "  0.8 micro seconds");
    EXPECT_EQ(ResolutionText(true, 1e-9), "  1.0 nano seconds");
    EXPECT_EQ(ResolutionText(false, 0.001), "  1 milli seconds");
    // An invalid master is red whatever the quality. When valid, the two PC clock codes 0 and 1
    // give yellow, and green starts at 2.
    EXPECT_EQ(Lamp(false, 13), LampColour::Red);
    EXPECT_EQ(Lamp(true, 0), LampColour::Yellow);
    EXPECT_EQ(Lamp(true, 1), LampColour::Yellow);
    EXPECT_EQ(Lamp(true, 2), LampColour::Green);
}

}  // namespace
}  // namespace orvek::timesvc
