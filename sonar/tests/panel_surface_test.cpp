// The Surface page on real widgets (offscreen) over a real sonar object: controls and their texts,
// the handlers reaching the head setters, refused entries, the floating adjusters and the page
// record through an archive file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../src/panel/surface_page.hpp"
#include "head_page_fixture.hpp"
#include "framework/archive.hpp"
#include "sensor/annot_dlg.hpp"
#include "sensor/panel_base.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

using orvek::framework::CArchive;
using orvek::framework::FileDevice;
using orvek::framework::MemoryDevice;
using orvek::sensor::CAnnotDlg;
using orvek::sonar::CSurfacePage;

namespace {

// Drives the widgets of a CSurfacePage and follows each action to its ends: the values stored in
// s->m_pCfg, the commands queued for the head or sent through net, and the texts that the page and
// its open adjusters show afterwards. The page, the sonar s, the view window and the message box
// record come from the head page fixture, set up here with RefreshSurface. An adjuster exists only
// while it is open, so a test clicks its label before using the matching pointer. The record tests
// pass the page through CArchive, over a file or over memory, and compare what opens again.
class SurfacePageTest : public head_page_test::HeadPageTest<CSurfacePage, &CSurfacePage::RefreshSurface> {};

}  // namespace

TEST_F(SurfacePageTest, ControlsCarryTheTextsOfThePage) {
    EXPECT_EQ(page->Caption(), QStringLiteral("Surface"));
    // The texts stand in the index order of m_labels, and the loop reads them with the same index,
    // so this array needs one entry for each of the kAdjusterCount labels.
    const char* labels[] = {
        "Auto/Manual Gain:", "Scan Direction:", "Sector Centre:", "Scan Control:", "Gain:", "Range:",
        "Scan Rate:",        "Sector Size:"};
    for (int i = 0; i < CSurfacePage::kAdjusterCount; ++i) {
        EXPECT_EQ(page->m_labels[i]->text().toStdString(), labels[i]);
        EXPECT_TRUE(page->m_labels[i]->isCheckable());
    }
    const QStringList rates = {"SuperFast", "Fast", "Normal", "High Resolution"};
    const QStringList controls = {"Stop", "Scan", "FlyBack", "Rotate"};
    ASSERT_EQ(page->m_listScanRate->count(), 4);
    ASSERT_EQ(page->m_listScanControl->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(page->m_listScanRate->itemText(i), rates[i]);
        EXPECT_EQ(page->m_listScanControl->itemText(i), controls[i]);
    }
    // The head's defaults: 10 m, automatic gain, rate 1, rotation, sector 0/90, forward.
    EXPECT_EQ(page->m_editRange->text(), "10");
    EXPECT_EQ(page->m_btnAutoGain->text(), "Auto");
    // The list row is the stored number itself: rate 1 selects row 1, "Fast", and scan mode 3
    // selects row 3, "Rotate". Reordering the list texts would change what a choice means.
    EXPECT_EQ(page->m_listScanRate->currentText(), "Fast");
    EXPECT_EQ(page->m_listScanControl->currentText(), "Rotate");
    EXPECT_EQ(page->m_editSize->text(), "90");
    EXPECT_EQ(page->m_btnDirection->text(), "Forward");
    EXPECT_EQ(page->m_spinRange->Lower(), 2);
    // 100 is the greatest range of the default head, type 1 at 500. The limits for typed entries
    // are wider, 2 to 999.
    EXPECT_EQ(page->m_spinRange->Upper(), 100);
}

TEST_F(SurfacePageTest, HandlersReachTheHeadSetters) {
    type(page->m_editSize, "45");
    // Each step checks both results of a handler: the stored value and the head command waiting in
    // the queue. Either one alone would miss a handler that bypasses the setter.
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, 45);
    EXPECT_TRUE(queued(5));
    type(page->m_editCentre, "30");
    EXPECT_EQ(s->m_pCfg->m_nSectorCentre, 30);
    EXPECT_TRUE(queued(6));
    choose(page->m_listScanRate, 0);
    EXPECT_EQ(s->m_pCfg->m_nScanRate, 0);
    // Rate 0 also lowers the requested samples from 400 to 200, so one choice queues two commands:
    // 52 for the scan step and 17 for the samples.
    EXPECT_EQ(s->m_pCfg->m_nSamplesReq, 200);
    EXPECT_TRUE(queued(52));
    EXPECT_TRUE(queued(17));
    choose(page->m_listScanControl, 1);
    EXPECT_EQ(s->m_pCfg->m_nScanMode, 1);
    EXPECT_TRUE(queued(7));
    type(page->m_editRange, "40");
    EXPECT_EQ(s->m_pCfg->m_nRange, 40);
    EXPECT_TRUE(queued(9) && queued(10));
    // One typed entry has to give one send. A higher count would mean that the page, while
    // bringing its other range controls into line, went through the setter again.
    EXPECT_EQ(net.count(10), 1);
}

TEST_F(SurfacePageTest, EntriesOutsideTheirRangesAreRefused) {
    struct Case {
        // A pointer to member lets one table name different edits; it is bound to the page inside
        // the loop.
        QLineEdit* CSurfacePage::*edit;
        const char* text;
        const char* message;
    } cases[] = {
        {&CSurfacePage::m_editSize, "0", "Please enter an integer between 1 and 360."},
        {&CSurfacePage::m_editSize, "361", "Please enter an integer between 1 and 360."},
        {&CSurfacePage::m_editCentre, "360", "Please enter an integer between 0 and 359."},
        {&CSurfacePage::m_editRange, "1", "Please enter an integer between 2 and 999."},
        {&CSurfacePage::m_editRange, "1000", "Please enter an integer between 2 and 999."},
    };
    // A full copy taken before any entry, since the page has to stop these values itself. SetRange
    // would not refuse them: it turns 1 into 2 and 1000 into the head's greatest range.
    const CSubseaCfg before = *s->m_pCfg;
    for (const auto& c : cases) {
        // Clears the recorded message boxes, so that a message left by the previous case cannot
        // satisfy this one.
        std::remove(boxes.c_str());
        type(page.get()->*c.edit, c.text);
        EXPECT_NE(shown().find(c.message), std::string::npos) << c.text << ": " << shown();
        EXPECT_TRUE(net.sent.empty()) << c.text;
        page->RefreshSurface();  // back to the stored values before the next case
    }
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, before.m_nSectorSize);
    EXPECT_EQ(s->m_pCfg->m_nSectorCentre, before.m_nSectorCentre);
    EXPECT_EQ(s->m_pCfg->m_nRange, before.m_nRange);
    // Text that is no number yet does nothing and says nothing.
    std::remove(boxes.c_str());
    type(page->m_editSize, "-");
    type(page->m_editSize, "");
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, before.m_nSectorSize);
}

// The record stays in metres and the page multiplies by the unit factor of 3: range 10 shows as
// 30, and the limits 2 and 100 become 6 and 300, on the page and on the adjuster alike.
TEST_F(SurfacePageTest, FeetShowRangesTimesThreeAndRaiseShortEntries) {
    s->SetUnits(1);
    page->RefreshSurface();
    EXPECT_EQ(page->m_editRange->text(), "30");
    EXPECT_EQ(page->m_spinRange->Lower(), 6);
    EXPECT_EQ(page->m_spinRange->Upper(), 300);
    page->m_labels[CSurfacePage::kAdjRange]->click();
    ASSERT_NE(page->m_pRangeAdj, nullptr);
    EXPECT_EQ(label(page->m_pRangeAdj), "Range(ft):");
    EXPECT_EQ(page->m_pRangeAdj->IntSpin()->minimum(), 6);
    EXPECT_EQ(page->m_pRangeAdj->IntSpin()->maximum(), 300);

    // 4 ft lies below the lower limit of 6 ft, so the box is rewritten to 6 and 6 / 3 = 2 m is
    // stored.
    type(page->m_editRange, "4");
    EXPECT_EQ(page->m_editRange->text(), "6");
    EXPECT_EQ(s->m_pCfg->m_nRange, 2);
    // 31 / 3 leaves a remainder and the stored range is a whole 10 m. The adjuster keeps the typed
    // 31 instead of falling back to 30, the value that 10 m would give.
    type(page->m_editRange, "31");
    EXPECT_EQ(s->m_pCfg->m_nRange, 10);
    EXPECT_EQ(page->m_pRangeAdj->Edit()->text(), "31");
}

TEST_F(SurfacePageTest, AKeyTypedWhileThePageIsStillBusyIsAppliedWhenTheTypingEnds) {
    // Two keys in one turn of the event loop (a quick hand, or a busy program): the first is
    // applied and holds the page busy for the rest of the turn, so the second alone is not.
    page->m_editRange->setText("3");
    EXPECT_EQ(s->m_pCfg->m_nRange, 3);
    page->m_editRange->setText("30");
    EXPECT_EQ(s->m_pCfg->m_nRange, 3);
    // The end of the typing (Return, or the focus going) applies what the box holds.
    emit page->m_editRange->editingFinished();
    EXPECT_EQ(s->m_pCfg->m_nRange, 30);
    EXPECT_EQ(page->m_editRange->text(), "30");
    // A number past the head's longest range: the box shows the range in force.
    QApplication::processEvents();
    // The page stays busy from the first key until the events above are processed; without that
    // turn this text would be held back as well. 999 still passes the entry limits of 2 to 999, so
    // it is the head's own limit that cuts it down.
    page->m_editRange->setText("999");
    emit page->m_editRange->editingFinished();
    EXPECT_EQ(page->m_editRange->text(), QString::number(s->m_pCfg->m_nMaxRange));
    EXPECT_EQ(s->m_pCfg->m_nRange, s->m_pCfg->m_nMaxRange);
}

TEST_F(SurfacePageTest, AutomaticGainDisablesTheGainAndRenamesItsAdjuster) {
    // The checks below start from automatic gain, so a different default has to stop the test here
    // instead of failing further down.
    ASSERT_EQ(s->m_pCfg->m_bAutoGain, 1);
    EXPECT_FALSE(page->m_editGain->isEnabled());
    EXPECT_FALSE(page->m_spinGain->isEnabled());
    page->m_labels[CSurfacePage::kAdjGain]->click();
    page->m_labels[CSurfacePage::kAdjAutoGain]->click();
    ASSERT_NE(page->m_pGainAdj, nullptr);
    ASSERT_NE(page->m_pAutoGainAdj, nullptr);
    // The names cross over: under automatic gain the adjuster with the number is called "Auto
    // Gain:", while the one with the button is called "Gain:" and shows the state on the button.
    EXPECT_EQ(label(page->m_pGainAdj), "Auto Gain:");
    EXPECT_EQ(label(page->m_pAutoGainAdj), "Gain:");
    EXPECT_EQ(page->m_pAutoGainAdj->Button()->text(), "Auto");
    EXPECT_TRUE(page->m_pAutoGainAdj->Button()->isChecked());

    page->m_btnAutoGain->click();  // to manual
    EXPECT_EQ(s->m_pCfg->m_bAutoGain, 0);
    // Command 4 carries the switch between automatic and manual gain; the gain value has its own
    // command, 3.
    EXPECT_TRUE(queued(4));
    EXPECT_EQ(page->m_btnAutoGain->text(), "Manual");
    EXPECT_TRUE(page->m_editGain->isEnabled());
    EXPECT_TRUE(page->m_spinGain->isEnabled());
    EXPECT_EQ(label(page->m_pGainAdj), "Gain(%):");
    EXPECT_EQ(page->m_pAutoGainAdj->Button()->text(), "Manual");
    EXPECT_FALSE(page->m_pAutoGainAdj->Button()->isChecked());

    // The button adjuster takes the page's road back to automatic gain.
    page->m_pAutoGainAdj->Button()->click();
    EXPECT_EQ(s->m_pCfg->m_bAutoGain, 1);
    EXPECT_TRUE(page->m_btnAutoGain->isChecked());
    EXPECT_EQ(page->m_btnAutoGain->text(), "Auto");
    EXPECT_EQ(page->m_pAutoGainAdj->Button()->text(), "Auto");
    EXPECT_FALSE(page->m_editGain->isEnabled());

    // Back to manual first, because the gain box is disabled under automatic gain and a user could
    // not type there.
    page->m_btnAutoGain->click();
    type(page->m_editGain, "40");
    EXPECT_EQ(s->m_pCfg->m_nGain, 40);
    EXPECT_TRUE(queued(3));
    EXPECT_EQ(page->m_pGainAdj->Edit()->text(), "40");
}

TEST_F(SurfacePageTest, DirectionButtonFlipsTheStoredDirectionOncePerClick) {
    page->m_labels[CSurfacePage::kAdjDirection]->click();
    ASSERT_NE(page->m_pDirectionAdj, nullptr);
    EXPECT_EQ(label(page->m_pDirectionAdj), "Direction:");
    EXPECT_EQ(page->m_pDirectionAdj->Button()->text(), "Forward");

    // One click has to flip the direction once. A click also toggles the checkable button, and a
    // handler that answered both events would turn 0 into 1 and back again.
    page->m_btnDirection->click();
    EXPECT_EQ(s->m_pCfg->m_bReverse, 1u);
    EXPECT_EQ(net.count(15), 1);
    EXPECT_EQ(page->m_btnDirection->text(), "Reverse");
    EXPECT_EQ(page->m_pDirectionAdj->Button()->text(), "Reverse");
    page->m_btnDirection->click();
    EXPECT_EQ(s->m_pCfg->m_bReverse, 0u);
    EXPECT_EQ(page->m_btnDirection->text(), "Forward");

    page->m_pDirectionAdj->Button()->click();
    EXPECT_EQ(s->m_pCfg->m_bReverse, 1u);
    // Two clicks on the page and one on the adjuster make three sends. The adjuster's click also
    // checks the page's button, and if that flipped the direction again the count would be 4 and
    // the stored value 0.
    EXPECT_EQ(net.count(15), 3);
    EXPECT_TRUE(page->m_btnDirection->isChecked());
    EXPECT_EQ(page->m_btnDirection->text(), "Reverse");
    EXPECT_EQ(page->m_pDirectionAdj->Button()->text(), "Reverse");
}

TEST_F(SurfacePageTest, AdjustersMirrorTheirControls) {
    struct Row {
        int index;
        // Names the page's pointer to the adjuster, read only after the click because it is null
        // while the adjuster is closed.
        CAnnotDlg* CSurfacePage::*slot;
        // Kind 1 has an edit with an integer spin box, kind 2 a list and kind 3 a button. Reading
        // the part of another kind would make no sense, so the checks below branch on it.
        unsigned kind;
        // The \xB0 in two of the labels is the degree sign as a single Latin-1 byte, not its
        // two-byte UTF-8 form.
        const char* label;
        const char* value;  // the edit's text (kind 1) or the list's (kind 2)
        // Used for kind 1 alone; the zeros in the other rows are fillers.
        int lower, upper;
    } rows[] = {
        {CSurfacePage::kAdjAutoGain, &CSurfacePage::m_pAutoGainAdj, 3, "Gain:", "", 0, 0},
        {CSurfacePage::kAdjDirection, &CSurfacePage::m_pDirectionAdj, 3, "Direction:", "", 0, 0},
        {CSurfacePage::kAdjCentre, &CSurfacePage::m_pCentreAdj, 1, "Centre(\xB0):", "0", 0, 359},
        {CSurfacePage::kAdjControl, &CSurfacePage::m_pControlAdj, 2, "Control:", "Rotate", 0, 0},
        {CSurfacePage::kAdjGain, &CSurfacePage::m_pGainAdj, 1, "Auto Gain:", "0", 0, 100},
        {CSurfacePage::kAdjRange, &CSurfacePage::m_pRangeAdj, 1, "Range(m):", "10", 2, 100},
        {CSurfacePage::kAdjScanRate, &CSurfacePage::m_pScanRateAdj, 2, "Scan Rate:", "Fast", 0, 0},
        {CSurfacePage::kAdjSize, &CSurfacePage::m_pSectorAdj, 1, "Sector(\xB0):", "90", 1, 360},
    };
    for (const auto& r : rows) {
        page->m_labels[r.index]->click();
        CAnnotDlg* d = page.get()->*r.slot;
        ASSERT_NE(d, nullptr) << r.label;
        EXPECT_TRUE(page->m_labels[r.index]->isChecked());
        EXPECT_EQ(d->Kind(), r.kind);
        // Adjusters are children of the view window and not of the page, which is why a page
        // without a view cannot open one.
        EXPECT_EQ(d->parentWidget(), view);
        EXPECT_EQ(label(d), r.label);
        if (r.kind == 1) {
            EXPECT_EQ(d->Edit()->text().toStdString(), r.value) << r.label;
            EXPECT_EQ(d->IntSpin()->minimum(), r.lower) << r.label;
            EXPECT_EQ(d->IntSpin()->maximum(), r.upper) << r.label;
        }
        if (r.kind == 2) {
            EXPECT_EQ(d->List()->count(), 4);
            EXPECT_EQ(d->List()->currentText().toStdString(), r.value);
        }
    }
    // A change on an adjuster takes the page's road.
    page->m_pSectorAdj->Edit()->setText("120");
    // An applied change holds the page busy for the rest of the event loop turn, so the turn is
    // ended here before the next change is made.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->m_editSize->text(), "120");
    EXPECT_EQ(s->m_pCfg->m_nSectorSize, 120);
    page->m_pScanRateAdj->List()->setCurrentIndex(3);
    // QComboBox reports a user's choice through a signal that setCurrentIndex does not emit, so
    // the handler is called directly to stand for the choice.
    page->m_pScanRateAdj->OnListSelect();
    EXPECT_EQ(s->m_pCfg->m_nScanRate, 3);
    EXPECT_EQ(page->m_listScanRate->currentText(), "High Resolution");

    // The sonar moves the sector centre and asks the page to follow.
    s->SetSectorCentre(200, 0);
    page->SyncSectorCentre();
    EXPECT_EQ(page->m_pCentreAdj->Edit()->text(), "200");

    // A second click closes; CloseAdjusters closes the rest.
    page->m_labels[CSurfacePage::kAdjSize]->click();
    EXPECT_EQ(page->m_pSectorAdj, nullptr);
    EXPECT_FALSE(page->m_labels[CSurfacePage::kAdjSize]->isChecked());
    page->CloseAdjusters();
    // The sector adjuster was closed one step earlier and is still in this list, so CloseAdjusters
    // has to accept a slot that is already null.
    for (const auto& r : rows) EXPECT_EQ(page.get()->*r.slot, nullptr);
}

TEST_F(SurfacePageTest, HandlersDoNothingWithoutASonar) {
    // This page never gets SetSonar, so the refresh and the handlers have to check for a missing
    // sonar before they read any settings.
    CSurfacePage bare;
    bare.RefreshSurface();
    type(bare.m_editRange, "20");
    type(bare.m_editGain, "50");
    bare.m_btnAutoGain->click();
    bare.m_btnDirection->click();
    choose(bare.m_listScanRate, 2);
    bare.m_labels[CSurfacePage::kAdjRange]->click();  // no view window: no adjuster
    EXPECT_EQ(bare.m_pRangeAdj, nullptr);
    // Qt checks a checkable button on the click itself, before any handler decides. The page has
    // to take the check back when no adjuster opens, or the label would claim one.
    EXPECT_FALSE(bare.m_labels[CSurfacePage::kAdjRange]->isChecked());
    EXPECT_TRUE(net.sent.empty());
    // The fixture's own sonar is alive all this time, and its queue shows that no command reached
    // it by a side way.
    EXPECT_EQ(s->m_pLink->m_nPendingCount, 0);
}

TEST_F(SurfacePageTest, PageRecordRestoresItsAdjustersThroughAFile) {
    page->m_labels[CSurfacePage::kAdjDirection]->click();
    page->m_labels[CSurfacePage::kAdjRange]->click();
    page->m_labels[CSurfacePage::kAdjSize]->click();
    const std::string path = boxes + ".rec";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        FileDevice dev(f);
        CArchive ar(dev, CArchive::store);
        page->Serialize(ar);
        // The archive lives to the end of the block, after fclose, so its buffered bytes have to
        // reach the file while it is still open.
        ar.Flush();
        std::fclose(f);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // version 2, eight flags, three 32-byte place records
    ASSERT_EQ(bytes.size(), 4u + 8u * 4u + 3u * 32u);
    // The length is given because the text contains zero bytes; without it the string would end
    // after the first byte.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\0\0\0", 4));

    CSurfacePage other;
    other.SetSonar(s.get());
    other.RefreshSurface();
    other.m_labels[CSurfacePage::kAdjGain]->click();  // flag 0 leaves it open
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        FileDevice dev(f);
        CArchive ar(dev, CArchive::load);
        other.Serialize(ar);
        std::fclose(f);
    }
    std::remove(path.c_str());
    EXPECT_NE(other.m_pDirectionAdj, nullptr);
    EXPECT_NE(other.m_pRangeAdj, nullptr);
    EXPECT_NE(other.m_pSectorAdj, nullptr);
    EXPECT_NE(other.m_pGainAdj, nullptr);
    EXPECT_EQ(other.m_pAutoGainAdj, nullptr);
    EXPECT_EQ(other.m_pCentreAdj, nullptr);
    EXPECT_TRUE(other.m_labels[CSurfacePage::kAdjRange]->isChecked());
    // A restored adjuster has to be filled like one opened by a click: label, limits and button
    // text follow the sonar's present settings, while the rectangle matches the one that was
    // saved.
    EXPECT_EQ(label(other.m_pRangeAdj), "Range(m):");
    EXPECT_EQ(other.m_pRangeAdj->IntSpin()->maximum(), 100);
    EXPECT_EQ(other.m_pRangeAdj->OwnRect(), page->m_pRangeAdj->OwnRect());
    EXPECT_EQ(other.m_pDirectionAdj->Button()->text(), "Forward");
}

TEST_F(SurfacePageTest, VersionOneRecordHoldsEntriesThreeToEight) {
    // Version 1: no button adjusters; flags for centre..size, the centre one open.
    CSurfacePage donor;
    donor.SetSonar(s.get());
    donor.RefreshSurface();
    donor.m_labels[CSurfacePage::kAdjCentre]->click();
    MemoryDevice place;
    {
        // The inner block ends the archive before place.data() is read, so that everything it
        // holds back has reached the device.
        CArchive ar(place, CArchive::store);
        donor.m_pCentreAdj->Serialize(ar);
    }
    // Version 1, then flag 1 for the centre adjuster, whose place record has to follow directly.
    // The explicit length of 8 keeps the zero bytes.
    std::string v1("\x01\0\0\0\x01\0\0\0", 8);
    v1 += place.data();
    // Zero flags for control, gain, range, scan rate and size, which makes six flags with the
    // centre one.
    for (int i = 0; i < 5; ++i) v1 += std::string("\0\0\0\0", 4);

    page->m_labels[CSurfacePage::kAdjAutoGain]->click();  // open, and left so
    MemoryDevice in(v1);
    CArchive ar(in, CArchive::load);
    page->Serialize(ar);
    // The reader has to stop exactly at the end of the six entries. If it expected the eight flags
    // of version 2, it would take the centre flag for the first button adjuster and run past the
    // end.
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_NE(page->m_pAutoGainAdj, nullptr);
    EXPECT_EQ(page->m_pDirectionAdj, nullptr);
    ASSERT_NE(page->m_pCentreAdj, nullptr);
    EXPECT_EQ(label(page->m_pCentreAdj), "Centre(\xB0):");
    EXPECT_EQ(page->m_pGainAdj, nullptr);
    EXPECT_EQ(shown(), "");
}

TEST_F(SurfacePageTest, OtherRecordVersionsAreRefusedWithTheirMessage) {
    // The values lie on both sides of the known versions 1 and 2, with one far above.
    for (uint32_t version : {0u, 3u, 77u}) {
        std::remove(boxes.c_str());
        std::string bytes(4, '\0');
        bytes[0] = static_cast<char>(version);
        // Room for eight flags, none of them zero: a reader that went on after the refusal would
        // find adjusters to open, and the label checks below would notice.
        bytes += std::string(8 * 4, '\x01');
        MemoryDevice in(bytes);
        CArchive ar(in, CArchive::load);
        page->Serialize(ar);
        EXPECT_EQ(in.remaining(), 32u) << version;  // nothing more of the record is read
        EXPECT_NE(shown().find("Invalid or unsupported file version. Cannot read SONAR surface dialog configuration."),
                  std::string::npos)
            << version;
        for (int i = 0; i < CSurfacePage::kAdjusterCount; ++i) EXPECT_FALSE(page->m_labels[i]->isChecked());
    }
}
