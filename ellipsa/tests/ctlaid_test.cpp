// Ctlaid: number forms of ValidReal / ValidInt, the busy word, RestoreWindowText, the clicked list item.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QTreeWidget>

#include <clocale>

#include "ellipsa/ctlaid.hpp"

namespace {

class CtlaidTest : public ::testing::Test {
protected:
    void Turn() { QCoreApplication::processEvents(); }
};

}  // namespace

TEST_F(CtlaidTest, ValidRealAcceptsNumbersAndRefusesTextsStillBeingTyped) {
    struct {
        const char* text;
        int valid;
    } const cases[] = {{"1.5", 1},   {"-2e3", 1}, {"+.5", 1}, {"12.", 1}, {" 7 ", 1},  {"1E-3", 1},
                       {"0", 1},     {"", 0},     {"-", 0},   {".", 0},   {"1e", 0},   {"1e-", 0},
                       {"1.2.3", 0}, {"abc", 0},  {"inf", 0}, {"nan", 0}, {"0x10", 0}, {"1,5", 0}};
    QLineEdit edit;
    for (const auto& c : cases) {
        int busy = 0;
        edit.setText(QString::fromLatin1(c.text));
        EXPECT_EQ(ValidReal(&edit, &busy) != 0, c.valid != 0) << '"' << c.text << '"';
        EXPECT_EQ(busy, c.valid) << c.text;
        Turn();
        EXPECT_EQ(busy, 0) << "cleared at the next turn: " << c.text;
    }
}

TEST_F(CtlaidTest, ValidIntAcceptsWholeNumbersOnly) {
    struct {
        const char* text;
        int valid;
    } const cases[] = {{"-12", 1}, {"+3", 1}, {"0", 1}, {"1.0", 0}, {"-", 0}, {"", 0}, {"1e2", 0}, {"99999999999", 0}};
    QLineEdit edit;
    for (const auto& c : cases) {
        int busy = 0;
        edit.setText(QString::fromLatin1(c.text));
        EXPECT_EQ(ValidInt(&edit, &busy) != 0, c.valid != 0) << '"' << c.text << '"';
        Turn();
    }
}

TEST_F(CtlaidTest, NothingIsValidWhileTheBusyWordIsSet) {
    QLineEdit edit(QStringLiteral("1.5"));
    int busy = 1;
    EXPECT_EQ(ValidReal(&edit, &busy), 0);
    EXPECT_EQ(ValidInt(&edit, &busy), 0);
    EXPECT_EQ(ValidReal(nullptr, &busy), 0);
    EXPECT_EQ(ValidReal(&edit, nullptr), 0);
}

TEST_F(CtlaidTest, RestoreWindowTextPutsBackTheTypedTextAndClearsTheBusyWord) {
    QLineEdit edit, other;
    int busy = 0;
    int handled = 0;
    // A page's handler: recomputes, rewrites its controls (the typed edit too), and restores.
    QObject::connect(&edit, &QLineEdit::textChanged, [&] {
        if (busy || !ValidReal(&edit, &busy)) return;
        ++handled;
        edit.setText(QStringLiteral("1.5"));
        other.setText(QStringLiteral("recomputed"));
        RestoreWindowText();
    });
    edit.setText(QStringLiteral("1.50"));
    EXPECT_EQ(handled, 1);  // the page's own rewriting did not run the handler again
    EXPECT_EQ(edit.text(), QStringLiteral("1.50"));
    EXPECT_EQ(other.text(), QStringLiteral("recomputed"));
    EXPECT_EQ(busy, 0);
    edit.setText(QStringLiteral("2"));
    EXPECT_EQ(handled, 2);
}

TEST_F(CtlaidTest, KeysTakenInOneTurnEachReachThePage) {
    // A page's handler as the sonar's pages have it: the whole number in force, the edit left
    // as typed. Keys typed faster than the loop turns arrive in one turn, one after another.
    QLineEdit edit;
    int busy = 0;
    int value = 0;
    QObject::connect(&edit, &QLineEdit::textChanged, [&] {
        if (busy || !ValidInt(&edit, &busy)) return;
        value = edit.text().toInt();
    });
    for (const char* key : {"3", "0", "5"}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (key[0] - '0'), Qt::NoModifier, QString::fromLatin1(key));
        QCoreApplication::sendEvent(&edit, &press);
    }
    EXPECT_EQ(edit.text(), QStringLiteral("305"));
    EXPECT_EQ(value, 305) << "a key taken while the word was held was lost";
    Turn();
    EXPECT_EQ(busy, 0);
}

TEST_F(CtlaidTest, NumbersUseTheDecimalPointWhateverTheLocale) {
    // The user's locale (Qt's and, where installed, the C library's) has a decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    QLineEdit edit(QStringLiteral("1.5"));
    int busy = 0;
    EXPECT_NE(ValidReal(&edit, &busy), 0);
    Turn();
    edit.setText(QStringLiteral("1,5"));
    EXPECT_EQ(ValidReal(&edit, &busy), 0);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

TEST_F(CtlaidTest, ClickedListItemIsTheItemUnderThePointer) {
    QTreeWidget list;
    list.setColumnCount(1);
    for (int i = 0; i < 3; ++i) list.addTopLevelItem(new QTreeWidgetItem({QStringLiteral("row %1").arg(i)}));
    list.resize(200, 300);
    list.show();
    Turn();
    const QRect r1 = list.visualItemRect(list.topLevelItem(1));
    QCursor::setPos(list.viewport()->mapToGlobal(r1.center()));
    if (QCursor::pos() != list.viewport()->mapToGlobal(r1.center())) GTEST_SKIP() << "pointer cannot be placed";
    EXPECT_EQ(GetClickedListItem(&list), 1);
    const QRect r2 = list.visualItemRect(list.topLevelItem(2));
    QCursor::setPos(list.viewport()->mapToGlobal(QPoint(r2.center().x(), r2.bottom() + 40)));
    EXPECT_LT(GetClickedListItem(&list), 0);  // empty space below the items
    QCursor::setPos(list.mapToGlobal(QPoint(-50, -50)));
    EXPECT_LT(GetClickedListItem(&list), 0);  // outside the list
    EXPECT_LT(GetClickedListItem(nullptr), 0);
}

// The application object lives in main, so it goes before the process's exit handlers run.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
