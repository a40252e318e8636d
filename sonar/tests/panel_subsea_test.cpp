// The Subsea page on real widgets (offscreen) over a real sonar object: lists and their texts,
// head type and frequency band, the delayed frequency, speed of sound in the display unit, the
// slant angle, the floating adjusters and the page record with its older versions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../src/panel/subsea_page.hpp"
#include "head_page_fixture.hpp"
#include "framework/archive.hpp"
#include "sensor/annot_dlg.hpp"
#include "sensor/panel_base.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

using orvek::framework::CArchive;
using orvek::framework::MemoryDevice;
using orvek::sensor::CAnnotDlg;
using orvek::sonar::CSubseaPage;

namespace {

// Binds the shared head page fixture to the Subsea page and gives it the page's refresh as a
// member pointer. The tests work on the fixture's page, its sonar s and net, the record of what
// was sent.
class SubseaPageTest : public head_page_test::HeadPageTest<CSubseaPage, &CSubseaPage::RefreshSubsea> {};

}  // namespace

TEST_F(SubseaPageTest, ListsHoldTheEntriesOfThePage) {
    EXPECT_EQ(page->Caption(), QStringLiteral("Subsea"));
    using V = std::vector<std::string>;
    EXPECT_EQ(entries(page->m_listHeadType),
              (V{"200 kHz", "500 kHz", "1000 kHz", "325-675kHz", "250-500kHz", "600-1200kHz"}));
    EXPECT_EQ(entries(page->m_listResolution), (V{"1 Bit", "2 Bits", "3 Bits", "4 Bits", "8 Bits"}));
    EXPECT_EQ(entries(page->m_listTvg), (V{"Cylindrical", "Spherical"}));
    EXPECT_EQ(entries(page->m_listTxPower), (V{"Low", "High", "Default"}));
    EXPECT_EQ(entries(page->m_listAxis), (V{"Normal", "Inverted", "Profile"}));
    EXPECT_EQ(entries(page->m_listSonarId), (V{"Default"}));
    // Stands in the order of the adjuster indices and needs one text for each index below
    // kAdjusterCount, as the loop reads it by that index. The degree sign is the single Latin-1
    // byte B0, hence the comparison through ToLatin1; in UTF-8 it would be two bytes.
    const char* labels[] = {
        "Head Slant Angle (\xB0):", "Head Frequency:", "Sonar ID.", "Head Type:", "Head Offset (\xB0):", "Head Axis:",
        "Sample Resolution:",       "Speed of Sound:", "TVG Law:",  "Tx Power:"};
    for (int i = 0; i < CSubseaPage::kAdjusterCount; ++i)
        EXPECT_EQ(orvek::sensor::ToLatin1(page->m_labels[i]->text()), labels[i]);
    // The head's defaults: 500 kHz fixed, 4 bits in use, speed 1480, slant 90.
    EXPECT_EQ(page->m_listHeadType->currentText(), "500 kHz");
    EXPECT_EQ(page->m_listResolution->currentText(), "4 Bits");
    EXPECT_EQ(page->m_listTxPower->currentText(), "High");
    EXPECT_EQ(page->m_editSpeed->text(), "1480");
    EXPECT_EQ(page->m_editFrequency->text(), "500");
    // A fixed head still shows its frequency, but the field is closed to typing.
    EXPECT_FALSE(page->m_editFrequency->isEnabled());
    EXPECT_EQ(page->m_editSlant->text(), "90");
    // The limits lie 150 either side of the default: 1480 - 150 = 1330 and 1480 + 150 = 1630.
    EXPECT_EQ(page->m_spinSpeed->Lower(), 1330);
    EXPECT_EQ(page->m_spinSpeed->Upper(), 1630);
}

TEST_F(SubseaPageTest, ListHandlersReachTheHeadSetters) {
    // Every entry is a depth the head takes, and choosing it asks the head for that depth.
    for (int i = 0; i < page->m_listResolution->count(); ++i) {
        // Starts from a depth other than the one about to be chosen, so that a handler doing
        // nothing cannot pass: 8 before "1 Bit", 1 before the others.
        s->m_pCfg->m_nBitsReq = i == 0 ? 8 : 1;
        // Empties the queue, so that what is found in it afterwards comes from this choice and not
        // from an earlier round.
        s->m_pLink->m_nPendingCount = 0;
        choose(page->m_listResolution, i);
        const std::string text = page->m_listResolution->itemText(i).toStdString();
        // stoi reads the leading digits, so "8 Bits" gives 8. The stored value is the depth and
        // not the list index, which for that entry is 4.
        EXPECT_EQ(s->m_pCfg->m_nBitsReq, std::stoi(text)) << text;
        EXPECT_TRUE(queued(16)) << text;
    }
    choose(page->m_listResolution, 1);
    EXPECT_EQ(s->m_pCfg->m_nBitsReq, 2);
    // From here on the lists store the index itself: 1 is "Spherical", and 2 below is "Default"
    // for the power and "Profile" for the axis.
    choose(page->m_listTvg, 1);
    EXPECT_EQ(s->m_pCfg->m_nTvgLaw, 1);
    EXPECT_TRUE(queued(20));
    choose(page->m_listTxPower, 2);
    EXPECT_EQ(s->m_pCfg->m_nTxPower, 2);
    EXPECT_TRUE(queued(22));
    choose(page->m_listAxis, 2);
    EXPECT_EQ(s->m_pCfg->m_nHeadAxis, 2);
    EXPECT_EQ(net.count(60), 1);
    type(page->m_editOffset, "45");
    EXPECT_EQ(s->m_pCfg->m_nHeadOffset, 45);
    EXPECT_EQ(net.count(61), 1);
    EXPECT_TRUE(queued(6));
    // 360 is refused by the page's check; the setter is not called.
    type(page->m_editOffset, "360");
    EXPECT_NE(shown().find("Please enter an integer between 0 and 359."), std::string::npos) << shown();
    EXPECT_EQ(s->m_pCfg->m_nHeadOffset, 45);
    EXPECT_EQ(net.count(61), 1);
}

TEST_F(SubseaPageTest, FixedFrequencyHeadDisablesTheFrequency) {
    // Type 5 is the "600-1200kHz" entry. It is set on the sonar directly, so the page needs the
    // refresh to take over the new band.
    s->SetHeadType(5, 800);
    page->RefreshSubsea();
    EXPECT_TRUE(page->m_editFrequency->isEnabled());
    EXPECT_EQ(page->m_spinFrequency->Lower(), 600);
    EXPECT_EQ(page->m_spinFrequency->Upper(), 1200);
    // Opened while the band head is chosen, so the steps below can show that an adjuster already
    // open follows a change of head.
    page->m_labels[CSubseaPage::kAdjFrequency]->click();
    ASSERT_NE(page->m_pFrequencyAdj, nullptr);
    EXPECT_TRUE(page->m_pFrequencyAdj->isEnabled());
    EXPECT_EQ(page->m_pFrequencyAdj->IntSpin()->minimum(), 600);
    EXPECT_EQ(page->m_pFrequencyAdj->IntSpin()->maximum(), 1200);
    EXPECT_EQ(label(page->m_pFrequencyAdj), "Hd.Freq:");
    EXPECT_EQ(page->m_pFrequencyAdj->Edit()->text(), "800");

    // Forgets what has been sent so far, so that the count of 1 below belongs to the list choice
    // alone.
    clear();
    choose(page->m_listHeadType, 1);  // "500 kHz"
    EXPECT_EQ(s->m_pCfg->m_nHeadType, 1);
    // The fixed head has one frequency, so the 800 set before gives way to 500.
    EXPECT_EQ(s->m_pCfg->m_nFrequency, 500);
    EXPECT_EQ(net.count(31), 1);
    EXPECT_FALSE(page->m_editFrequency->isEnabled());
    EXPECT_FALSE(page->m_spinFrequency->isEnabled());
    EXPECT_FALSE(page->m_pFrequencyAdj->isEnabled());
    EXPECT_EQ(page->m_editFrequency->text(), "500");
    EXPECT_EQ(page->m_pFrequencyAdj->Edit()->text(), "500");

    // A band head with a frequency below its band starts at the band's lowest.
    choose(page->m_listHeadType, 5);  // "600-1200kHz"
    EXPECT_EQ(s->m_pCfg->m_nHeadType, 5);
    // The 500 left by the fixed head is below 600, so the band's lower end is taken; the earlier
    // 800 does not come back.
    EXPECT_EQ(s->m_pCfg->m_nFrequency, 600);
    EXPECT_TRUE(page->m_pFrequencyAdj->isEnabled());
    EXPECT_EQ(page->m_editFrequency->text(), "600");
}

TEST_F(SubseaPageTest, TypedFrequencyReachesTheHeadOnceAfterTheLastKeystroke) {
    s->SetHeadType(5, 600);
    page->RefreshSubsea();
    clear();
    // Each text replaces the whole field, as after one more key. 7 and 75 are outside the band of
    // 600 to 1200, which is why the head must not get them on the way to 750.
    for (const char* text : {"7", "75", "750"}) {
        type(page->m_editFrequency, text);
        EXPECT_TRUE(page->FrequencyPending()) << text;
        EXPECT_EQ(s->m_pCfg->m_nFrequency, 600) << text;
    }
    QElapsedTimer clock;
    clock.start();
    // The delay can only run out while events are processed, so the loop pumps them between short
    // sleeps. The limit of 10 seconds turns a delay that never ends into a failure instead of a
    // hang.
    while (page->FrequencyPending() && clock.elapsed() < 10000) {
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
    EXPECT_GE(clock.elapsed(), 1500);  // the delay was restarted by the last keystroke
    EXPECT_FALSE(page->FrequencyPending());
    EXPECT_EQ(s->m_pCfg->m_nFrequency, 750);
    // Three texts but one message: the intermediate values were dropped, not sent late.
    EXPECT_EQ(net.count(31), 1);
}

TEST_F(SubseaPageTest, SpeedOfSoundIsShownAndEnteredInTheDisplayUnit) {
    // Conversions cut off the fraction both ways. In feet 1480 / 0.3048 = 4855.6 shows as 4855,
    // and entering that gives 1479, one less than before. The limits go the same way: 1330 becomes
    // 4363 and 1630 becomes 5347. The metre row enters 1500, since 1480 would not change the
    // stored speed, and stands last because the adjuster checks after the loop expect metres.
    struct Case {
        uint8_t units;
        const char* shown;
        const char* entered;
        uint16_t stored;
        int lower, upper;
    } cases[] = {
        {1, "4855", "4855", 1479, 4363, 5347},  // feet: 4855 x 0.3048 = 1479.8
        {2, "1618", "1618", 1479, 1454, 1782},  // yards: 1618 x 0.9144 = 1479.5
        {0, "1480", "1500", 1500, 1330, 1630},
    };
    for (const auto& c : cases) {
        // The case before has left another speed, so each one starts again from 1480.
        s->m_pCfg->m_nSpeedOfSound = 1480;
        s->SetUnits(c.units);
        page->RefreshSubsea();
        EXPECT_EQ(page->m_editSpeed->text().toStdString(), c.shown);
        // Because the conversion loses the fraction, a refresh that took its own text as an entry
        // would turn 1480 into 1479.
        EXPECT_EQ(s->m_pCfg->m_nSpeedOfSound, 1480) << "a refresh changes nothing";
        EXPECT_EQ(page->m_spinSpeed->Lower(), c.lower);
        EXPECT_EQ(page->m_spinSpeed->Upper(), c.upper);
        // In feet and yards the text to enter is the one already shown, and a line edit reports no
        // change for the same text. Emptying it first makes the entry count.
        type(page->m_editSpeed, "");
        type(page->m_editSpeed, c.entered);
        EXPECT_EQ(s->m_pCfg->m_nSpeedOfSound, c.stored) << int(c.units);
        EXPECT_TRUE(queued(14));
    }
    // Its adjuster gets the same range and shows the shown speed.
    page->m_labels[CSubseaPage::kAdjSpeed]->click();
    ASSERT_NE(page->m_pSpeedAdj, nullptr);
    EXPECT_EQ(page->m_pSpeedAdj->IntSpin()->minimum(), 1330);
    EXPECT_EQ(page->m_pSpeedAdj->IntSpin()->maximum(), 1630);
    EXPECT_EQ(label(page->m_pSpeedAdj), "Spd Snd:");
    EXPECT_EQ(page->m_pSpeedAdj->Edit()->text(), "1500");
    // A huge entry is pinned to the head's limit, never wrapped into a small number.
    type(page->m_editSpeed, "99999999");
    // The typed road has to apply the limit itself, as the range of the spin buttons does not stop
    // a text.
    EXPECT_EQ(s->m_pCfg->m_nSpeedOfSound, 1630);
}

TEST_F(SubseaPageTest, SlantAngleGoesToTheTracker) {
    page->m_labels[CSubseaPage::kAdjSlant]->click();
    ASSERT_NE(page->m_pSlantAdj, nullptr);
    EXPECT_EQ(label(page->m_pSlantAdj), "Hd Slant:");
    // The adjuster shows the angle with one decimal, while the page's own field reads "90".
    EXPECT_EQ(page->m_pSlantAdj->Edit()->text(), "90.0");
    type(page->m_editSlant, "45.5");
    EXPECT_DOUBLE_EQ(s->m_Tracker.m_dVerticalAngle, 45.5);
    EXPECT_EQ(page->m_pSlantAdj->Edit()->text(), "45.5");
    EXPECT_EQ(page->m_editSlant->text(), "45.5");  // the text as typed
    // The guard count has to be back at 0 once an entry has been passed on, even though that entry
    // also changed the adjuster's text.
    EXPECT_EQ(page->m_nEditGuard, 0);
    // A number with its decimals still to come already counts, as 12.0.
    type(page->m_editSlant, "12.");
    EXPECT_DOUBLE_EQ(s->m_Tracker.m_dVerticalAngle, 12.0);
    type(page->m_editSlant, "-");  // still being typed: nothing
    EXPECT_DOUBLE_EQ(s->m_Tracker.m_dVerticalAngle, 12.0);
    // The unfinished text is not replaced by the last valid angle, so the user can go on typing.
    EXPECT_EQ(page->m_editSlant->text(), "-");
}

TEST_F(SubseaPageTest, SonarIdListFollowsTheHeadMapAndSelectsByPrefix) {
    // Both heads live on this test's stack and the map gets their addresses, so the entries are
    // erased at the end, before the heads go out of scope.
    CHeadCfg b, c;
    s->m_mapHeads["SONAR B1"] = &b;
    s->m_mapHeads["SONAR C2"] = &c;
    // Differs in case and stops before the last character, yet has to find "SONAR C2": the match
    // is by prefix and ignores case.
    page->m_strSonarId = "sonar c";
    page->RefreshSubsea();
    using V = std::vector<std::string>;
    EXPECT_EQ(entries(page->m_listSonarId), (V{"Default", "SONAR B1", "SONAR C2"}));
    EXPECT_EQ(page->m_listSonarId->currentText(), "SONAR C2");
    page->m_labels[CSubseaPage::kAdjSonarId]->click();
    ASSERT_NE(page->m_pSonarIdAdj, nullptr);
    EXPECT_EQ(label(page->m_pSonarIdAdj), "Sonar ID:");
    EXPECT_EQ(page->m_pSonarIdAdj->List()->count(), 3);
    EXPECT_EQ(page->m_pSonarIdAdj->List()->currentText(), "SONAR C2");
    // The resolution shows the bits in use.
    s->m_pCfg->m_nBits = 2;
    // The depth asked for differs from the one in use, so a list showing the request would read "8
    // Bits" instead of "2 Bits".
    s->m_pCfg->m_nBitsReq = 8;
    page->RefreshSubsea();
    EXPECT_EQ(page->m_listResolution->currentText(), "2 Bits");
    s->m_pCfg->m_nBits = 8;
    page->RefreshSubsea();
    EXPECT_EQ(page->m_listResolution->currentText(), "8 Bits");
    page->CloseAdjusters();
    s->m_mapHeads.erase("SONAR B1");
    s->m_mapHeads.erase("SONAR C2");
}

TEST_F(SubseaPageTest, AdjustersCarryTheirLabelsAndValues) {
    struct Row {
        int index;
        // A pointer to the member rather than its value: the adjuster does not exist until the
        // label is clicked, so the slot is read after the click and again after closing.
        CAnnotDlg* CSubseaPage::*slot;
        // Kind 1 holds its value in an edit field and kind 2 in a list, which decides below where
        // the value is read.
        unsigned kind;
        const char* label;
        const char* value;
    } rows[] = {
        {CSubseaPage::kAdjSlant, &CSubseaPage::m_pSlantAdj, 1, "Hd Slant:", "90.0"},
        {CSubseaPage::kAdjFrequency, &CSubseaPage::m_pFrequencyAdj, 1, "Hd.Freq:", "500"},
        {CSubseaPage::kAdjSonarId, &CSubseaPage::m_pSonarIdAdj, 2, "Sonar ID:", "Default"},
        {CSubseaPage::kAdjHeadType, &CSubseaPage::m_pHeadTypeAdj, 2, "Hd.Type:", "500 kHz"},
        {CSubseaPage::kAdjOffset, &CSubseaPage::m_pOffsetAdj, 1, "Hd Offset:", "0"},
        {CSubseaPage::kAdjAxis, &CSubseaPage::m_pAxisAdj, 2, "Axis:", "Normal"},
        {CSubseaPage::kAdjResolution, &CSubseaPage::m_pResolutionAdj, 2, "Resolution:", "4 Bits"},
        {CSubseaPage::kAdjSpeed, &CSubseaPage::m_pSpeedAdj, 1, "Spd Snd:", "1480"},
        {CSubseaPage::kAdjTvg, &CSubseaPage::m_pTvgAdj, 2, "TVG Law:", "Cylindrical"},
        {CSubseaPage::kAdjTxPower, &CSubseaPage::m_pTxPowerAdj, 2, "Tx Power:", "High"},
    };
    for (const auto& r : rows) {
        page->m_labels[r.index]->click();
        CAnnotDlg* d = page.get()->*r.slot;
        ASSERT_NE(d, nullptr) << r.label;
        EXPECT_TRUE(page->m_labels[r.index]->isChecked());
        EXPECT_EQ(d->Kind(), r.kind);
        EXPECT_EQ(label(d), r.label);
        const QString v = r.kind == 1 ? d->Edit()->text() : d->List()->currentText();
        EXPECT_EQ(v.toStdString(), r.value) << r.label;
    }
    EXPECT_FALSE(page->m_pFrequencyAdj->isEnabled());  // a fixed-frequency head
    EXPECT_EQ(page->m_pOffsetAdj->IntSpin()->maximum(), 359);
    EXPECT_EQ(page->m_pSlantAdj->IntSpin()->maximum(), 359);
    // A choice on a list adjuster takes the page's road.
    page->m_pTvgAdj->List()->setCurrentIndex(1);
    // Setting the index does not report a choice; this call does, and it carries the entry to the
    // sonar and back to the page's own list.
    page->m_pTvgAdj->OnListSelect();
    EXPECT_EQ(s->m_pCfg->m_nTvgLaw, 1);
    EXPECT_EQ(page->m_listTvg->currentText(), "Spherical");
    page->CloseAdjusters();
    // Closing has to clear each slot, since a null slot is how the page and these tests tell that
    // an adjuster is closed.
    for (const auto& r : rows) EXPECT_EQ(page.get()->*r.slot, nullptr);
}

TEST_F(SubseaPageTest, HandlersDoNothingWithoutASonar) {
    // This page is never given a sonar. The fixture's sonar and net are still there, so anything
    // that reached them by mistake would show in the last checks.
    CSubseaPage bare;
    bare.RefreshSubsea();
    choose(bare.m_listTvg, 1);
    choose(bare.m_listHeadType, 5);
    type(bare.m_editOffset, "10");
    type(bare.m_editSpeed, "1500");
    type(bare.m_editFrequency, "700");
    type(bare.m_editSlant, "30");
    // Without a sonar the typed frequency must not even start the delay, which would otherwise run
    // out later with nothing to set.
    EXPECT_FALSE(bare.FrequencyPending());
    bare.m_labels[CSubseaPage::kAdjTvg]->click();
    EXPECT_EQ(bare.m_pTvgAdj, nullptr);
    EXPECT_TRUE(net.sent.empty());
    EXPECT_DOUBLE_EQ(s->m_Tracker.m_dVerticalAngle, 90.0);
}

TEST_F(SubseaPageTest, PageRecordRoundTripAndOlderVersions) {
    // All closed: version 3 and ten zero flags.
    {
        MemoryDevice out;
        CArchive ar(out, CArchive::store);
        page->Serialize(ar);
        // The lengths are given because the strings hold zero bytes, at which a plain literal
        // would end. Four bytes of version and ten flags of four make 44.
        EXPECT_EQ(out.data(), std::string("\x03\0\0\0", 4) + std::string(40, '\0'));
    }
    page->m_labels[CSubseaPage::kAdjSlant]->click();
    page->m_labels[CSubseaPage::kAdjFrequency]->click();
    page->m_labels[CSubseaPage::kAdjTxPower]->click();
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        page->Serialize(ar);
    }
    // An open adjuster adds a 32-byte place record after its flag: 44 + 3 x 32 = 140.
    ASSERT_EQ(out.data().size(), 44u + 3u * 32u);
    // Skips the version and the slant flag, four bytes each. The slant comes first, so its place
    // record starts at byte 8; it serves below as a valid place for other adjusters.
    const std::string slantPlace = out.data().substr(8, 32);
    page->CloseAdjusters();
    {
        MemoryDevice in(out.data());
        CArchive ar(in, CArchive::load);
        page->Serialize(ar);
        EXPECT_EQ(in.remaining(), 0u);
    }
    EXPECT_NE(page->m_pSlantAdj, nullptr);
    EXPECT_NE(page->m_pFrequencyAdj, nullptr);
    EXPECT_NE(page->m_pTxPowerAdj, nullptr);
    EXPECT_EQ(page->m_pSonarIdAdj, nullptr);
    EXPECT_TRUE(page->m_labels[CSubseaPage::kAdjTxPower]->isChecked());
    page->CloseAdjusters();

    // Version 2: entries 2 to 10 (no slant); version 1: entries 3 to 10. An open slant or
    // frequency adjuster is left as it is.
    struct Case {
        uint32_t version;
        // Each older version lacks one more entry at the front, so its flags number 9 and 8
        // instead of 10.
        int flags;
    } cases[] = {{2, 9}, {1, 8}};
    for (const auto& c : cases) {
        // Opened beforehand because the older records say nothing about the slant: reading them
        // must not close it.
        page->m_labels[CSubseaPage::kAdjSlant]->click();
        std::string bytes(4, '\0');
        bytes[0] = static_cast<char>(c.version);
        // The first entry of the version open (frequency for 2, Sonar ID for 1), the rest closed.
        bytes += std::string("\x01\0\0\0", 4) + slantPlace;
        // Starts at 1, as the first entry has been written above with its place record.
        for (int i = 1; i < c.flags; ++i) bytes += std::string(4, '\0');
        MemoryDevice in(bytes);
        CArchive ar(in, CArchive::load);
        page->Serialize(ar);
        EXPECT_EQ(in.remaining(), 0u) << c.version;
        EXPECT_NE(page->m_pSlantAdj, nullptr) << c.version;
        // The same bytes after the version open a different adjuster, so the version alone decides
        // where the entries begin.
        EXPECT_EQ(page->m_pFrequencyAdj != nullptr, c.version == 2);
        EXPECT_EQ(page->m_pSonarIdAdj != nullptr, c.version == 1);
        page->CloseAdjusters();
    }
    EXPECT_EQ(shown(), "");

    // The nearest values outside the accepted versions 1 to 3.
    for (uint32_t version : {0u, 4u}) {
        std::string bytes(4, '\0');
        bytes[0] = static_cast<char>(version);
        // Filled with non-zero bytes, so that reading on after the refusal would find flags that
        // are set. The 40 bytes left over show that only the version was taken.
        bytes += std::string(40, '\x01');
        MemoryDevice in(bytes);
        CArchive ar(in, CArchive::load);
        page->Serialize(ar);
        EXPECT_EQ(in.remaining(), 40u);
        EXPECT_EQ(page->m_pSlantAdj, nullptr);
    }
    EXPECT_NE(shown().find("Invalid or unsupported file version. Cannot read SONAR subsea dialog configuration."),
              std::string::npos);
}

TEST_F(SubseaPageTest, RecordReadWithoutAViewSkipsThePlaceRecords) {
    page->m_labels[CSubseaPage::kAdjTvg]->click();
    page->m_labels[CSubseaPage::kAdjAxis]->click();
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        page->Serialize(ar);
    }
    CSubseaPage bare;  // no sonar, so no view to put adjusters on
    // Four bytes follow the record of 44 + 2 x 32 = 108 bytes. If a place record were left unread
    // because its adjuster cannot open, the next flag would be read from the wrong position and
    // more than the tail would remain.
    MemoryDevice in(out.data() + "tail");
    CArchive ar(in, CArchive::load);
    bare.Serialize(ar);
    EXPECT_EQ(in.remaining(), 4u);  // in step for what follows
    EXPECT_EQ(bare.m_pTvgAdj, nullptr);
    EXPECT_EQ(bare.m_pAxisAdj, nullptr);
}
