// Ctlaid on Qt: number checks of line edits with the typed text kept, and the clicked list item.
#include "ellipsa/ctlaid.hpp"

#include <QAbstractItemView>
#include <QCursor>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <string>

#include "framework/data_exchange.hpp"

namespace {

struct Remembered {
    QPointer<QLineEdit> edit;
    QString text;
    int cursor = 0;
    int* busy = nullptr;
};
thread_local Remembered g_last;

bool real_form(const std::string& t) {
    // sign? digits* ('.' digits*)? (e sign? digits+)? with at least one digit in the mantissa
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == n;
}

// The busy word is held over the page's own rewriting of its controls, which runs inside the
// notification that took it. Input that reaches the edit comes only once that notification has
// returned, so it lets the word go before it changes the text: keys typed faster than the event
// loop turns (several taken in one turn) each reach the page.
class BusyRelease : public QObject {
public:
    BusyRelease(QLineEdit* edit, int* busy) : QObject(edit), m_busy(busy) {
        setObjectName(QString::fromLatin1(kName));
        edit->installEventFilter(this);
    }
    static constexpr const char* kName = "ctlaid-busy-release";
    int* m_busy;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::KeyPress:
            case QEvent::InputMethod:
            case QEvent::MouseButtonPress:
            case QEvent::Drop: *m_busy = 0; break;
            default: break;
        }
        return false;
    }
};

void release_on_input(QLineEdit* edit, int* busy) {
    auto* r = edit->findChild<QObject*>(QString::fromLatin1(BusyRelease::kName), Qt::FindDirectChildrenOnly);
    if (r == nullptr) new BusyRelease(edit, busy);
    else static_cast<BusyRelease*>(r)->m_busy = busy;
}

void hold(QLineEdit* edit, int* busy, bool remember) {
    *busy = 1;
    release_on_input(edit, busy);
    if (remember) {
        g_last.edit = edit;
        g_last.text = edit->text();
        g_last.cursor = edit->cursorPosition();
        g_last.busy = busy;
    }
    // The word is the page's; the edit is the page's child, so it lives as long as the word.
    QTimer::singleShot(0, edit, [busy] { *busy = 0; });
}

}  // namespace

int ValidReal(QLineEdit* edit, int* busy) {
    if (!edit || !busy || *busy) return 0;
    const std::string t = edit->text().trimmed().toLatin1().toStdString();
    double v;
    if (!real_form(t) || !orvek::framework::ParseReal(t, v)) return 0;
    hold(edit, busy, true);
    return 1;
}

int ValidInt(QLineEdit* edit, int* busy) {
    if (!edit || !busy || *busy) return 0;
    int v;
    if (!orvek::framework::ParseInt(edit->text().toLatin1().toStdString(), v)) return 0;
    hold(edit, busy, false);
    return 1;
}

void RestoreWindowText() {
    if (g_last.edit) {
        if (g_last.edit->text() != g_last.text) g_last.edit->setText(g_last.text);
        g_last.edit->setCursorPosition(g_last.cursor);
        if (g_last.busy) *g_last.busy = 0;
    }
    g_last.busy = nullptr;
}

int GetClickedListItem(QAbstractItemView* list) {
    if (!list || !list->viewport()) return -1;
    const QPoint pos = list->viewport()->mapFromGlobal(QCursor::pos());
    if (!list->viewport()->rect().contains(pos)) return -1;
    const QModelIndex index = list->indexAt(pos);
    return index.isValid() ? index.row() : -1;
}
