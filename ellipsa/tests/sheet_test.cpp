// The configuration sheet: opening, the three pages driving the working copy, Apply/OK/Cancel, the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "ellipsa/cfg_sheet.hpp"
#include "ellipsa/spheroid_table.hpp"
#include "framework/archive.hpp"
#include "framework/data_exchange.hpp"

using orvek::ellipsa::SpheroidTable;

namespace {

// A text that does not parse is reported with EXPECT_TRUE, which lets the test run on. The value
// starts as NaN, which equals nothing, so if it is left untouched the caller's own comparison
// fails as well.
double number(const QLineEdit* e) {
    double v = NAN;
    EXPECT_TRUE(orvek::framework::ParseReal(e->text().toStdString(), v)) << e->text().toStdString();
    return v;
}

// Gives the bytes Serialize writes, so two states of an object can be compared in one go. A field
// that Serialize leaves out would not show in such a comparison.
std::string stored(CGeodesy& g) {
    orvek::framework::MemoryDevice dev;
    orvek::framework::CArchive ar(dev, orvek::framework::CArchive::store);
    g.Serialize(ar);
    return dev.data();
}

// Gives each test its own live object and its own pair of message box files. The spheroid table is
// shared by the whole process and the sheet writes user entries into it, so it is reset on both
// sides of a test.
class CfgSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::ellipsa::ResetSpheroidTable();
        // Process id plus test name keep the files apart when several test processes run at the
        // same time.
        const std::string base = "/tmp/ellipsa_sheet_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_record = base + ".record";
        m_script = base + ".script";
        // A record left by an earlier process with the same id would let Boxes() find messages
        // this test never caused.
        std::remove(m_record.c_str());
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before the environment variable names it.
        std::ofstream(m_script) << "IDOK\n";
        ::setenv("ORVEK_MSGBOX_RECORD", m_record.c_str(), 1);
        ::setenv("ORVEK_MSGBOX_SCRIPT", m_script.c_str(), 1);
    }
    // Runs before the fixture's members are destroyed, so m_live, and a sheet that a failed ASSERT
    // left open, still exist here.
    void TearDown() override {
        ::unsetenv("ORVEK_MSGBOX_RECORD");
        ::unsetenv("ORVEK_MSGBOX_SCRIPT");
        std::remove(m_record.c_str());
        std::remove(m_script.c_str());
        orvek::ellipsa::ResetSpheroidTable();
    }
    // Returns everything recorded since SetUp, or an empty string when there is no file yet.
    // Nothing is cleared between two boxes, so a hit proves that a text appeared at some point,
    // not that it came last. Each check therefore needs a text that no earlier message of the same
    // test contains.
    std::string Boxes() const {
        std::ifstream in(m_record);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The sheet stays tied to m_live and must not be deleted by the caller. A null pointer is
    // reported but still returned, because EXPECT does not stop the test.
    CCfgSheet* Open() {
        m_live.Configure();
        EXPECT_NE(m_live.m_pCfgSheet, nullptr);
        return m_live.m_pCfgSheet;
    }
    // Finds the row by the number kept in the item's user data, not by its position in the list.
    // The ASSERT leaves only this helper: the calling test goes on after a failure.
    void SelectSpheroidRow(CCfgSheet* sheet, int row) {
        QTreeWidget* list = sheet->m_pSpheroidPage->m_List;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->data(0, Qt::UserRole).toInt() == row)
                list->setCurrentItem(list->topLevelItem(i));
        ASSERT_EQ(sheet->m_pSpheroidPage->CurrentRow(), row);
    }
    // Fills the fields one by one, and each changed text is signalled to the page at once, so the
    // page passes through mixed values such as new degrees with old minutes. Only the state after
    // the last field counts. Seventeen significant digits bring a double back unchanged.
    static void Type(CDmsRow& r, int d, int m, double s, const char* hem) {
        r.deg->setText(QString::number(d));
        r.min->setText(QString::number(m));
        r.sec->setText(QString::number(s, 'g', 17));
        r.hem->setText(QString::fromLatin1(hem));
    }

    // The object the sheet configures. Edits gather in the sheet's m_Working and reach this object
    // on Apply or OK.
    CGeodesy m_live;
    std::string m_record, m_script;
};

}  // namespace

TEST_F(CfgSheetTest, ConfigureOpensOneSheetThatDoesNotBlockTheCaller) {
    CCfgSheet* sheet = Open();  // returns at once: the test goes on while the sheet is open
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Geodetic Parameters"));
    EXPECT_EQ(m_live.m_bSheetOpen, 1);
    // The sheet is modal for the user's input although Configure has already returned, so it runs
    // without an event loop nested inside that call.
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    // The caller's processing goes on: a timer of the program still fires while the sheet is open.
    bool fired = false;
    // A zero timer fires only once events are processed, so the flag cannot be set before the next
    // line runs.
    QTimer::singleShot(0, [&] { fired = true; });
    QApplication::processEvents();
    EXPECT_TRUE(fired);
    ASSERT_EQ(sheet->GetPageCount(), 3);
    EXPECT_EQ(sheet->GetPage(0), sheet->m_pSpheroidPage);
    EXPECT_EQ(sheet->GetPage(1), sheet->m_pProjectionPage);
    EXPECT_EQ(sheet->GetPage(2), sheet->m_pTransformPage);
    EXPECT_EQ(sheet->Tabs()->tabText(0), QStringLiteral("Spheroid"));
    EXPECT_EQ(sheet->Tabs()->tabText(1), QStringLiteral("Projection"));
    EXPECT_EQ(sheet->Tabs()->tabText(2), QStringLiteral("Transformation"));

    m_live.Configure();  // brings the open sheet to the top, opens no second one
    EXPECT_EQ(m_live.m_pCfgSheet, sheet);
    int sheets = 0;
    // Hidden top-level widgets are listed too, so a second sheet would be counted even if it were
    // never shown. The cast gives null for other widgets, which adds 0.
    for (QWidget* w : QApplication::topLevelWidgets()) sheets += dynamic_cast<CCfgSheet*>(w) != nullptr;
    EXPECT_EQ(sheets, 1);

    sheet->PressCancel();
    EXPECT_FALSE(sheet->isVisible());
    // Cancel hides the sheet and clears the flag but does not destroy it: the next Configure must
    // come back with the same pointer.
    EXPECT_EQ(m_live.m_bSheetOpen, 0);
    m_live.Configure();  // the kept sheet runs again
    EXPECT_EQ(m_live.m_pCfgSheet, sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->m_pSpheroidPage->m_List->topLevelItemCount(), orvek::ellipsa::kSpheroidRows);  // filled once
    sheet->PressCancel();
}

// Qt widgets belong to the thread of the application object, so a call from elsewhere has to leave
// both the pointer and the flag as they were. The join comes first, so the members are read only
// after the other thread has finished.
TEST_F(CfgSheetTest, ConfigureFromAnotherThreadOpensNothing) {
    std::thread other([this] { m_live.Configure(); });
    other.join();
    EXPECT_EQ(m_live.m_pCfgSheet, nullptr);
    EXPECT_EQ(m_live.m_bSheetOpen, 0);
}

TEST_F(CfgSheetTest, ObjectDestroyedWhileItsSheetIsOpenTakesTheSheetWithIt) {
    auto geodesy = std::make_unique<CGeodesy>();
    geodesy->Configure();
    // QPointer turns null by itself when the widget is destroyed, so the sheet can be asked about
    // after its owner is gone. A plain pointer would dangle.
    QPointer<CCfgSheet> sheet = geodesy->m_pCfgSheet;
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    geodesy.reset();
    QApplication::processEvents();
    EXPECT_TRUE(sheet.isNull());
}

TEST_F(CfgSheetTest, SpheroidRowTwentySetsEd50AndApplyCopiesItToTheLiveObject) {
    CCfgSheet* sheet = Open();
    CSpheroidPage* page = sheet->m_pSpheroidPage;
    EXPECT_EQ(page->CurrentRow(), 0);
    SelectSpheroidRow(sheet, 20);
    const CGeodesy& w = sheet->m_Working;
    EXPECT_EQ(RecordName(w.m_LocalSpheroid.name), "International 24");
    EXPECT_EQ(w.m_LocalSpheroid.a, 6378388.0);
    EXPECT_DOUBLE_EQ(w.m_LocalSpheroid.f, 1.0 / 297.0);
    EXPECT_EQ(w.m_strDatumName, "ED 50");
    // Stored order is three rotations, three translations, then the scale. For ED 50 the Z
    // rotation is -0.156, the translations are 89.5, 93.8 and 123.1, and the scale is -1.2.
    const double shift[7] = {0, 0, -0.156, 89.5, 93.8, 123.1, -1.2};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(w.m_dShift[i], shift[i]) << i;
    // A fixed table row locks the axis, the flattening, the choice of its form and all seven
    // shifts. Only the user rows open some or all of these fields.
    EXPECT_FALSE(page->m_Axis->isEnabled());
    EXPECT_FALSE(page->m_Flattening->isEnabled());
    EXPECT_FALSE(page->m_Ecc2->isEnabled());
    for (QLineEdit* e : page->m_Shift) EXPECT_FALSE(e->isEnabled());
    EXPECT_EQ(page->m_ShiftTitle->text(), QStringLiteral("7 Parameter Shift: WGS84 -> ED 50"));
    EXPECT_EQ(page->m_Local->text(), QStringLiteral("ED 50"));
    EXPECT_TRUE(page->IsModified());
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
    EXPECT_EQ(m_live.m_strDatumName, "WGS 84");  // nothing reaches the live object before Apply

    ASSERT_TRUE(sheet->PressApply());
    EXPECT_EQ(m_live.m_strDatumName, "ED 50");
    EXPECT_EQ(m_live.m_dShift[3], 89.5);
    // Cancel drops what was edited since the last Apply. It does not take the live object back to
    // its state before the sheet opened.
    sheet->PressCancel();  // what was applied stays
    EXPECT_EQ(m_live.m_strDatumName, "ED 50");
}

TEST_F(CfgSheetTest, UserDefinedSpheroidTakesTheEccentricityFormAndRefusesUnusableValues) {
    CCfgSheet* sheet = Open();
    CSpheroidPage* page = sheet->m_pSpheroidPage;
    SelectSpheroidRow(sheet, 34);
    EXPECT_TRUE(page->m_Axis->isEnabled());
    EXPECT_TRUE(page->m_Ecc2->isEnabled());
    for (QLineEdit* e : page->m_Shift) EXPECT_TRUE(e->isEnabled());
    // Switches only the form in which the flattening is shown. For 1/f = 298 the field then reads
    // about 0.00670015.
    page->m_Ecc2->click();
    // 1/f 298 shown as e^2 = 2f - f^2
    EXPECT_DOUBLE_EQ(number(page->m_Flattening), 2.0 / 298 - 1.0 / (298.0 * 298));
    page->m_Flattening->setText(QStringLiteral("0.0066943799901413"));
    // The table holds 1/f whichever form is shown, so text typed as e^2 is converted by f = 1 -
    // sqrt(1 - e^2). The value typed here gives 1/f of about 298.257.
    EXPECT_DOUBLE_EQ(SpheroidTable()[34].invF, 1.0 / (1.0 - std::sqrt(1.0 - 0.0066943799901413)));
    page->m_InvFlat->click();
    EXPECT_DOUBLE_EQ(number(page->m_Flattening), SpheroidTable()[34].invF);

    // A semi-major axis no geodesy can use keeps the user on the page.
    page->m_Axis->setText(QStringLiteral("1000"));
    // Changing the tab makes the page check its fields first. A refusal shows a message and leaves
    // the active index where it was.
    sheet->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet->GetActiveIndex(), 0);
    EXPECT_NE(Boxes().find("Please enter a number between 6000000 and 7000000."), std::string::npos);
    page->m_Axis->setText(QStringLiteral("abc"));
    sheet->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet->GetActiveIndex(), 0);
    // The full stop matters: the range message recorded earlier also starts with "Please enter a
    // number", but goes on with "between", so it cannot satisfy this search.
    EXPECT_NE(Boxes().find("Please enter a number."), std::string::npos);
    page->m_Axis->setText(QStringLiteral("6378100"));
    sheet->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet->GetActiveIndex(), 1);
    EXPECT_EQ(sheet->m_Working.m_LocalSpheroid.a, 6378100.0);
    EXPECT_EQ(RecordName(sheet->m_Working.m_LocalSpheroid.name), "USER DEFINED");
    sheet->PressCancel();
}

TEST_F(CfgSheetTest, AGeodesyOfNoTableRowOpensOnTheUserDefinedRowWithItsOwnValues) {
    // The values must be set before Open(), because the sheet takes them over when it opens. They
    // match no table row, so the sheet falls back to row 34.
    m_live.InitialiseSpheroid("Own spheroid", 6378200.0, 298.5);
    m_live.m_strDatumName = "Own datum";
    m_live.m_dShift[3] = 12.5;
    CCfgSheet* sheet = Open();
    EXPECT_EQ(sheet->m_pSpheroidPage->CurrentRow(), 34);
    EXPECT_EQ(number(sheet->m_pSpheroidPage->m_Axis), 6378200.0);
    // The page lists translations first, the stored array rotations first, so m_Shift[0] shows
    // m_dShift[3].
    EXPECT_EQ(number(sheet->m_pSpheroidPage->m_Shift[0]), 12.5);
    // OK without an edit has to hand the same values back. The flattening is compared with a small
    // tolerance since it passes through a reciprocal.
    ASSERT_TRUE(sheet->PressOK());
    EXPECT_EQ(m_live.m_LocalSpheroid.a, 6378200.0);
    EXPECT_DOUBLE_EQ(1.0 / m_live.m_LocalSpheroid.f, 298.5);
    EXPECT_EQ(m_live.m_dShift[3], 12.5);
}

TEST_F(CfgSheetTest, FeetKeepTheFalseEastingInMetres) {
    CCfgSheet* sheet = Open();
    sheet->Tabs()->setCurrentIndex(1);
    CProjectionPage* page = sheet->m_pProjectionPage;
    ASSERT_EQ(sheet->GetActivePage(), page);
    EXPECT_EQ(page->m_List->count(), 8);
    EXPECT_EQ(page->m_List->item(2)->text(), QStringLiteral("Lambert Conical 1 parallel"));
    EXPECT_EQ(page->m_List->currentRow(), 0);
    EXPECT_EQ(number(page->m_FalseEasting), 500000);
    EXPECT_EQ(number(page->m_ToMetres), 1.0);
    page->m_Feet->click();
    // A copy, so the later click on yards does not change it. The unary plus in the checks passes
    // a value instead of a reference to the record's field.
    const GeoProjection p = sheet->m_Working.m_Projection;
    EXPECT_EQ(+p.fe, 500000);
    EXPECT_EQ(+p.units, 2);
    EXPECT_EQ(+p.toMetres, 0.3048);
    // Only the shown number follows the unit: 500000 m / 0.3048 = 1640419.9475 ft. The stored
    // false easting stays in metres, so changing units back and forth cannot make it drift.
    EXPECT_DOUBLE_EQ(number(page->m_FalseEasting), 1640419.9475065617);
    EXPECT_EQ(page->m_EastingUnits->text(), QStringLiteral("ft"));
    page->m_Yards->click();
    EXPECT_EQ(+sheet->m_Working.m_Projection.fe, 500000);
    EXPECT_EQ(page->m_NorthingUnits->text(), QStringLiteral("yd"));
    sheet->PressCancel();
}

TEST_F(CfgSheetTest, ZoneDialogOffersTheZoneOfTheCentralMeridian) {
    CCfgSheet* sheet = Open();
    sheet->Tabs()->setCurrentIndex(1);
    CProjectionPage* page = sheet->m_pProjectionPage;
    EXPECT_TRUE(page->m_ZoneButton->isVisible());
    Type(page->m_LonOrigin, 117, 0, 0, "E");
    // Both variables start with values the dialog must not offer, so the checks fail if the hook
    // is never called.
    int offered = -1;
    bool offeredSouth = true;
    // Takes the place of running the dialog, which would wait for a user. Returning true counts as
    // OK, and the page then reads the zone and hemisphere back from the dialog object.
    page->RunZoneDialog = [&](CZoneDlg& dlg) {
        offered = dlg.m_nZone;
        offeredSouth = dlg.m_bSouthern;
        dlg.m_nZone = 50;
        dlg.m_bSouthern = true;
        return true;
    };
    page->m_ZoneButton->click();
    // Zones are 6 degrees wide, counted from 180 W: (117 + 180) / 6 = 49.5, which lies in zone 50.
    // The reverse, 50 * 6 - 183, gives 117 again. The southern choice adds the false northing of
    // 10000000 m.
    EXPECT_EQ(offered, 50);
    EXPECT_FALSE(offeredSouth);
    EXPECT_EQ(+sheet->m_Working.m_Projection.cm, 117);
    EXPECT_EQ(+sheet->m_Working.m_Projection.fn, 10000000);
    EXPECT_EQ(number(page->m_FalseNorthing), 10000000);

    page->RunZoneDialog = [&](CZoneDlg& dlg) {
        offeredSouth = dlg.m_bSouthern;
        // One past the sixty regular zones. The usual formula would give 183 degrees, but the page
        // is expected to set the central meridian to 0, and the northern choice takes the false
        // northing back to 0.
        dlg.m_nZone = 61;
        dlg.m_bSouthern = false;
        return true;
    };
    page->m_ZoneButton->click();
    EXPECT_TRUE(offeredSouth);
    EXPECT_EQ(+sheet->m_Working.m_Projection.cm, 0);
    EXPECT_EQ(+sheet->m_Working.m_Projection.fn, 0);

    // The real dialog reads its zone as a whole number.
    CZoneDlg dlg;
    dlg.m_Zone->setText(QStringLiteral("x"));
    dlg.accept();
    EXPECT_NE(Boxes().find("Please enter an integer."), std::string::npos);
    // A QDialog's result starts at 0, so it still being 0 shows that accept() refused the text and
    // did not close the dialog with OK.
    EXPECT_EQ(dlg.result(), 0);
    sheet->PressCancel();
}

TEST_F(CfgSheetTest, ProjectionRowsFollowTheType) {
    CCfgSheet* sheet = Open();
    sheet->Tabs()->setCurrentIndex(1);
    CProjectionPage* page = sheet->m_pProjectionPage;
    page->m_List->setCurrentRow(3);  // Rectified Skew Orthomorphic
    // The stored type is one more than the list row here: row 3 gives type 4, just as row 1 gives
    // type 2.
    EXPECT_EQ(+sheet->m_Working.m_Projection.type, 4);
    EXPECT_EQ(page->m_Parallel2.label->text(), QStringLiteral("Skew Azimuth"));
    EXPECT_TRUE(page->m_Parallel2.deg->isVisible());
    // The skew azimuth has no visible hemisphere field, so a user can give its sign only with a
    // minus in the degrees.
    EXPECT_FALSE(page->m_Parallel2.hem->isVisible());
    EXPECT_FALSE(page->m_Parallel1.deg->isVisible());
    EXPECT_EQ(page->m_Parallel2.deg->text(), QStringLiteral("53"));
    EXPECT_EQ(page->m_EastingUnits->text(), QStringLiteral("ft"));
    // A negative skew azimuth (typed with a minus sign) keeps its sign through the page and back.
    page->m_Parallel2.deg->setText(QStringLiteral("-53"));
    page->m_Parallel2.min->setText(QStringLiteral("7"));
    page->m_Parallel2.sec->setText(QStringLiteral("48.368"));
    // The minus applies to the whole angle, not just to the degrees: -53 7 48.368 is about
    // -53.1301022, not -52.87.
    const double skew = -(53 + 7 / 60.0 + 48.368 / 3600);
    sheet->Tabs()->setCurrentIndex(2);
    EXPECT_NEAR(sheet->m_Working.m_RSO.gamma0, skew, 1e-12);
    sheet->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(page->m_Parallel2.deg->text(), QStringLiteral("53"));
    // On the way back the sign sits in the hidden hemisphere field as "S" while the degrees read
    // 53. Leaving the page again must pick it up there, or the azimuth would turn positive.
    EXPECT_EQ(page->m_Parallel2.hem->text(), QStringLiteral("S"));
    sheet->Tabs()->setCurrentIndex(2);
    // The tolerance is wider than on the first pass because the angle has now been written out as
    // text by the page and read again.
    EXPECT_NEAR(sheet->m_Working.m_RSO.gamma0, skew, 1e-10);
    sheet->Tabs()->setCurrentIndex(1);

    page->m_List->setCurrentRow(5);  // Mercator
    EXPECT_EQ(page->m_LatOrigin.label->text(), QStringLiteral("Lat True Scale"));
    EXPECT_FALSE(page->m_Scale->isVisible());
    page->m_List->setCurrentRow(4);  // NZMG
    EXPECT_TRUE(page->m_LatOrigin.deg->isReadOnly());
    EXPECT_TRUE(page->m_Australian->isChecked());
    EXPECT_EQ(page->m_LatOrigin.hem->text(), QStringLiteral("S"));
    // Comes after Mercator and NZMG on purpose of the checks below: the changed label and the
    // read-only state those rows set must be undone by the next selection.
    page->m_List->setCurrentRow(1);  // Lambert 2 parallels
    EXPECT_EQ(page->m_LatOrigin.label->text(), QStringLiteral("Latitude Origin"));
    EXPECT_TRUE(page->m_Parallel1.deg->isVisible());
    EXPECT_FALSE(page->m_LatOrigin.deg->isReadOnly());
    EXPECT_FALSE(page->m_ZoneButton->isVisible());
    sheet->PressCancel();
}

TEST_F(CfgSheetTest, ParallelAbove90KeepsTheUserOnTheProjectionPage) {
    CCfgSheet* sheet = Open();
    sheet->Tabs()->setCurrentIndex(1);
    CProjectionPage* page = sheet->m_pProjectionPage;
    page->m_List->setCurrentRow(1);
    Type(page->m_Parallel1, 91, 0, 0, "N");
    sheet->Tabs()->setCurrentIndex(2);
    EXPECT_EQ(sheet->GetActiveIndex(), 1);
    // The record holds the degree sign as the single byte B0. The leading bar pins the match to
    // the start of the message text. A hex escape runs on over hex digits, so the character after
    // it must not be one; the full stop ends it.
    EXPECT_NE(Boxes().find("|Parallel1 cannot be greater than 90\xB0."), std::string::npos);
    Type(page->m_Parallel1, 18, 0, 0, "N");
    Type(page->m_Parallel2, 95, 0, 0, "N");
    // OK runs the same page check as a tab change, and a refusal keeps the sheet open. Parallel1
    // is set back to a usable 18 first, so that Parallel2 is the value refused.
    EXPECT_FALSE(sheet->PressOK());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_NE(Boxes().find("|Parallel2 cannot be greater than 90\xB0."), std::string::npos);
    // The one-parallel Lambert on the equator is refused the same way.
    Type(page->m_Parallel2, 24, 0, 0, "N");
    // Parallel2 is usable again at this point, which leaves the latitude of origin as the only
    // reason for a refusal. At latitude 0 the cone of the Lambert projection flattens out into the
    // cylinder of Mercator.
    page->m_List->setCurrentRow(2);
    Type(page->m_LatOrigin, 0, 0, 0, "N");
    sheet->Tabs()->setCurrentIndex(0);
    EXPECT_EQ(sheet->GetActiveIndex(), 1);
    EXPECT_NE(Boxes().find("|Latitude Origin is 0. Use Mercator Projection."), std::string::npos);
    sheet->PressCancel();
    // The working copy went through other projection types, yet the live object keeps its first
    // one, since no OK or Apply succeeded.
    EXPECT_EQ(+m_live.m_Projection.type, 1);
}

TEST_F(CfgSheetTest, TransformationPageConvertsWithoutChangingTheWorkingCopy) {
    CCfgSheet* sheet = Open();
    SelectSpheroidRow(sheet, 20);  // ED 50
    sheet->Tabs()->setCurrentIndex(1);
    Type(sheet->m_pProjectionPage->m_LonOrigin, 3, 0, 0, "E");
    sheet->Tabs()->setCurrentIndex(2);
    CTransformPage* page = sheet->m_pTransformPage;
    ASSERT_EQ(sheet->GetActivePage(), page);
    // Taken after the tab change, because leaving the projection page writes its fields into the
    // working copy. An earlier snapshot would differ for that reason alone.
    const std::string before = stored(sheet->m_Working);
    const double convergence = sheet->m_Working.m_dConvergence;

    // A southern latitude typed in the local rows ("S") is converted as negative.
    page->m_LocalLon.deg->setText(QStringLiteral("4"));
    page->m_LocalLat.deg->setText(QStringLiteral("33"));
    page->m_LocalLat.hem->setText(QStringLiteral("s"));
    CGeodesy check;
    // The expected values are computed on a copy, so these conversions cannot disturb the working
    // copy that is compared at the end.
    check = sheet->m_Working;
    double e, n;
    ASSERT_EQ(check.LatLon2EN(-33, 4, 0, &e, &n), 1);
    EXPECT_NEAR(number(page->m_Easting), e, 1e-3);
    EXPECT_NEAR(number(page->m_Northing), n, 1e-3);
    tagGeog local{-33, 4, 0}, wgs{};
    check.Local2Wgs84(&local, &wgs);
    double wlat;
    ASSERT_TRUE(page->m_WgsLat.Read(wlat, false));
    // Allows one step of 0.0001 arc second, about 3 mm on the ground, as the value is read back
    // from text fields.
    EXPECT_NEAR(wlat, wgs.latitude, 0.0001 / 3600 + 1e-12);
    EXPECT_EQ(page->m_WgsLat.hem->text(), QStringLiteral("S"));
    EXPECT_EQ(page->m_LocalLat.hem->text(), QStringLiteral("s"));  // the typed text stays as typed

    // From the grid: the local rows follow the easting and northing.
    page->m_Northing->setText(QStringLiteral("5761366.229975"));
    // After the northing alone the page still pairs it with the old easting. The local rows are
    // meaningful once this second text is in.
    page->m_Easting->setText(QStringLiteral("534417.304996"));
    double lat, lon;
    ASSERT_TRUE(page->m_LocalLat.Read(lat, false));
    ASSERT_TRUE(page->m_LocalLon.Read(lon, false));
    EXPECT_NEAR(lat, 52.000805507, 0.0001 / 3600 + 1e-9);
    EXPECT_NEAR(lon, 3.501326984, 0.0001 / 3600 + 1e-9);
    EXPECT_EQ(page->m_LocalHeight->text(), QStringLiteral("0"));
    // From WGS 84: (52, 3.5, 40 m) -> ED 50 height -6.444 m (cut to 1 mm).
    Type(page->m_WgsLat, 52, 0, 0, "N");
    Type(page->m_WgsLon, 3, 30, 0, "E");
    page->m_WgsHeight->setText(QStringLiteral("40"));
    EXPECT_EQ(page->m_LocalHeight->text(), QStringLiteral("-6.444"));
    // The same point is reached from the other side: these are the grid values typed above, now
    // produced from WGS 84 52 N, 3.5 E, 40 m.
    EXPECT_NEAR(number(page->m_Easting), 534417.305, 2e-3);
    EXPECT_NEAR(number(page->m_Northing), 5761366.230, 2e-3);
    // Texts that are no number yet change nothing.
    page->m_WgsHeight->setText(QStringLiteral("-"));
    EXPECT_EQ(page->m_LocalHeight->text(), QStringLiteral("-6.444"));

    EXPECT_EQ(stored(sheet->m_Working), before);
    // Compared on its own, in addition to the stored bytes, so a conversion on the page may not
    // leave its convergence behind.
    EXPECT_EQ(sheet->m_Working.m_dConvergence, convergence);
    sheet->PressCancel();
}

TEST_F(CfgSheetTest, PagesConfigureTheLiveObjectOnOk) {
    CCfgSheet* sheet = Open();
    SelectSpheroidRow(sheet, 33);  // International 24 with a user-defined datum
    CSpheroidPage* sp = sheet->m_pSpheroidPage;
    EXPECT_FALSE(sp->m_Axis->isEnabled());
    // Typed in page order. Field 0 ends up in m_dShift[3] and field 3 in m_dShift[0], while the
    // scale keeps index 6; hence -87 is expected at index 3 further down.
    const char* shift[7] = {"-87", "-98", "-121", "0.1", "0.2", "0.3", "1.5"};  // dX dY dZ rX rY rZ dS
    for (int i = 0; i < 7; ++i) sp->m_Shift[i]->setText(QString::fromLatin1(shift[i]));
    sp->m_Wgs84->click();
    sheet->Tabs()->setCurrentIndex(1);
    CProjectionPage* pp = sheet->m_pProjectionPage;
    pp->m_List->setCurrentRow(1);  // Lambert 2 parallels
    Type(pp->m_Parallel1, 20, 30, 0, "N");
    pp->m_Australian->click();
    ASSERT_TRUE(sheet->PressOK());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(m_live.m_bSheetOpen, 0);

    EXPECT_EQ(RecordName(m_live.m_LocalSpheroid.name), "International 24");
    EXPECT_EQ(m_live.m_strDatumName, "USER DEFINED");
    const double expected[7] = {0.1, 0.2, 0.3, -87, -98, -121, 1.5};  // RX RY RZ DX DY DZ K
    for (int i = 0; i < 7; ++i) EXPECT_EQ(m_live.m_dShift[i], expected[i]) << i;
    EXPECT_EQ(m_live.m_nDefaultDatum, 0);
    EXPECT_EQ(+m_live.m_Projection.type, 2);
    EXPECT_EQ(+m_live.m_Projection.convergenceSign, 1);
    // 20 degrees 30 minutes become 20.5. The second parallel was not touched and keeps the 24 it
    // got when the projection was chosen.
    EXPECT_DOUBLE_EQ(m_live.m_Lambert.P1, 20.5);
    EXPECT_EQ(m_live.m_Lambert.P2, 24);
    // The live object converts with its new configuration.
    CGeodesy reference;
    reference.InitialiseSpheroid("International 24", 6378388.0, 297.0);
    // The order counts: the type comes before the defaults that depend on it, the typed parallel
    // after them so that it replaces the default, and InitialiseProjection last so that it works
    // from the final values.
    reference.m_Projection.type = 2;
    reference.AssignDefaultProjection();
    reference.m_Lambert.P1 = 20.5;
    reference.InitialiseProjection();
    double e1, n1, e2, n2;
    ASSERT_EQ(m_live.LatLon2EN(22, 115, 0, &e1, &n1), 1);
    ASSERT_EQ(reference.LatLon2EN(22, 115, 0, &e2, &n2), 1);
    EXPECT_NEAR(e1, e2, 1e-6);
    EXPECT_NEAR(n1, n2, 1e-6);
    // The table keeps the user's datum entries for the next run.
    EXPECT_EQ(SpheroidTable()[33].dX, -87);
}

TEST_F(CfgSheetTest, PictureOfTheSheet) {
    CCfgSheet* sheet = Open();
    SelectSpheroidRow(sheet, 20);
    // Takes the larger value in each direction: a hint of 500 x 600 would give 640 x 600.
    sheet->resize(sheet->sizeHint().expandedTo(QSize(640, 560)));
    QDir().mkpath(QStringLiteral(ELLIPSA_PICTURE_DIR));
    const char* names[3] = {"spheroid", "projection", "transformation"};
    for (int i = 0; i < 3; ++i) {
        sheet->Tabs()->setCurrentIndex(i);
        // Stops here if a page refuses to be left, since the picture would otherwise show one page
        // under the name of another.
        ASSERT_EQ(sheet->GetActiveIndex(), i);
        // Lets pending layout and paint events run, so that the page is laid out before it is
        // grabbed.
        QApplication::processEvents();
        const QString path =
            QStringLiteral(ELLIPSA_PICTURE_DIR "/ellipsa_sheet_%1.png").arg(QString::fromLatin1(names[i]));
        const QPixmap picture = sheet->grab();
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(picture.save(path, "PNG"));
        EXPECT_GT(QFileInfo(path).size(), 1000);
    }
    sheet->PressCancel();
}

// The application object lives in main, so it goes before the process's exit handlers run.
int main(int argc, char** argv) {
    // Lets the tests run without a display, while a platform chosen in the environment still wins.
    // It must precede the QApplication, whose constructor loads the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
