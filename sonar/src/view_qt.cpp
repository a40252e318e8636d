// The window-system side of the sonar display: live view widgets (geometry, repaint, painting the
// picture), clipboard, file dialogs, popup menu, the host's status bar panes and the printer page.
#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPaintDevice>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QWidget>

#include "qt_glue.hpp"
#include "sonar/status_bar.hpp"
#include "sonar/view_host.hpp"

namespace sonar {

namespace {

// Carries out the display's window-system requests with Qt: view widgets, clipboard, dialogs,
// menus, status panes and the printer page. Widget pointers handed in pass through live before
// use, so a window that has been closed leads to an early return or a default. Painting takes two
// steps: Present asks Qt for a repaint, and Show draws the picture made by image_of inside the
// paint event that follows. Status panes are found again by object name, so SetIndicators has to
// create them before their width or text can be set.
ViewHost* g_host = nullptr;

/// A live widget of the running application (never dereferences anything else).
QWidget* live(QWidget* view) {
    // The widget list exists only with a QApplication; without one no pointer counts as live.
    if (!view || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    return QApplication::allWidgets().contains(view) ? view : nullptr;
}

/// The rectangle of the screen as an image; what lies outside the screen is black. The screen's
/// 32-bit pixels are the image's own format, so rows are copied whole (with the opaque byte set).
QImage image_of(const gfx::Surface& s, const gfx::Rect& r) {
    // A rectangle with negative extent gives an empty image, and the row loop then does not run.
    QImage img(std::max(r.Width(), 0), std::max(r.Height(), 0), QImage::Format_RGB32);
    const int w = img.width();
    // Columns x0 to x1 lie on the screen. With a screen 100 wide and w = 50, left = -10 gives 10
    // to 50 and left = 80 gives 0 to 20. Using x0 as the lower bound of x1 keeps the three fills
    // in order when nothing overlaps.
    const int x0 = std::clamp(-r.left, 0, w), x1 = std::clamp(s.Width() - r.left, x0, w);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const int sy = r.top + y;
        // Other depths and rows off the screen go pixel by pixel. COLORREF holds red in its low
        // byte and QRgb in its third, so the channels are repacked.
        if (s.Bpp() != 32 || sy < 0 || sy >= s.Height()) {
            for (int x = 0; x < w; ++x) {
                const COLORREF c = s.ColourOfPixel(s.ReadPixel(r.left + x, sy));
                line[x] = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            }
            continue;
        }
        std::fill(line, line + x0, qRgb(0, 0, 0));
        const uint8_t* src = s.Row(sy) + static_cast<std::ptrdiff_t>(r.left + x0) * 4;
        for (int x = x0; x < x1; ++x, src += 4) {
            uint32_t v;
            // Copying the four bytes avoids reading a byte buffer through a wider pointer type.
            std::memcpy(&v, src, 4);
            line[x] = 0xFF000000u | (v & 0x00FFFFFFu);
        }
        std::fill(line + x1, line + w, qRgb(0, 0, 0));
    }
    return img;
}

}  // namespace

ViewHost::~ViewHost() = default;

// Returns false for a null view, or for one that is gone while the application runs. Without a
// QApplication it still succeeds, with fixed sizes.
bool ViewHost::Geometry(QWidget* view, ViewGeometry& out) {
    if (!view) return false;
    if (QWidget* w = live(view)) {
        QWidget* frame = w->window();
        // The view is placed relative to its top-level window: a 400 by 300 view at (10, 40) gives
        // {10, 40, 410, 340}.
        const QPoint at = w->mapTo(frame, QPoint(0, 0));
        out.rcView = {at.x(), at.y(), at.x() + w->width(), at.y() + w->height()};
        out.nFrameWidth = frame->width();
        out.nFrameHeight = frame->height();
        const QSize screen = w->screen() ? w->screen()->size() : QSize(1024, 768);
        out.nScreenWidth = screen.width();
        out.nScreenHeight = screen.height();
        out.nScreenBits = w->screen() ? w->screen()->depth() : 0;
        out.bFrameMaximised = frame->isMaximized();
        // Visibility is asked relative to the frame, so a view does not count as hidden just
        // because its whole window is.
        out.bShown = w == frame || w->isVisibleTo(frame);
        return true;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return false;  // the window is gone
    // Headless: an off-screen view of its own.
    out.rcView = {0, 0, 400, 300};
    // Screen depth, maximised and shown flags keep the values the caller's structure already had.
    out.nFrameWidth = 400;
    out.nFrameHeight = 300;
    out.nScreenWidth = 1024;
    out.nScreenHeight = 768;
    return true;
}

void ViewHost::Present(QWidget* view) {
    // An update requested during painting would schedule the next paint from within this one and
    // repaint without end.
    if (QWidget* w = live(view); w && !w->testAttribute(Qt::WA_WState_InPaintEvent)) w->update();
}

void ViewHost::RaiseFrame(QWidget* view) {
    if (QWidget* w = live(view)) {
        w->window()->raise();
        w->window()->activateWindow();
    }
}

// Returns 1 when there is no clipboard to reach, else 0. An empty picture also gives 0 and leaves
// the clipboard as it was. The vector must hold width * height pixels.
int ViewHost::SetClipboardImage(QWidget*, const std::vector<uint32_t>& rgb, int width, int height) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return 1;
    if (rgb.empty()) return 0;
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        std::memcpy(img.scanLine(y), rgb.data() + static_cast<std::size_t>(y) * width,
                    static_cast<std::size_t>(width) * 4);
    clipboard->setImage(img);
    return 0;
}

// Qt lets a widget be painted only within its paint event, so calls at other times do nothing.
void ViewHost::Show(QWidget* view, const gfx::Surface& screen, const gfx::Rect& rcView) {
    QWidget* w = live(view);
    if (!w || !w->testAttribute(Qt::WA_WState_InPaintEvent)) return;
    QPainter painter(w);
    if (!painter.isActive()) return;
    painter.drawImage(QPoint(0, 0), image_of(screen, rcView));
}

std::string ViewHost::OpenFileName(QWidget* view, const orvek::framework::FilePrompt& prompt) {
    QWidget* w = live(view);
    // A null view is allowed and gives a dialog without a parent; a view that has gone gives an
    // empty name, as if nothing was chosen.
    if (view && !w && qobject_cast<QApplication*>(QCoreApplication::instance())) return {};  // the window is gone
    return orvek::framework::OpenFileName(w ? w->window() : nullptr, prompt);
}

std::string ViewHost::SaveFileName(QWidget* view, const orvek::framework::FilePrompt& prompt) {
    QWidget* w = live(view);
    if (view && !w && qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
    return orvek::framework::SaveFileName(w ? w->window() : nullptr, prompt);
}

// Builds a nested menu from a flat list: id -1 opens a submenu, -2 closes it, 0 is a separator,
// and other ids are choices. The position is in global coordinates, as to_screen gives them.
// Returns 0 when the menu is dismissed.
int ViewHost::TrackPopup(QWidget* view, const std::vector<MenuItem>& items, int x, int y) {
    QWidget* w = live(view);
    if (!w) return 0;
    QMenu top(w);
    std::vector<QMenu*> stack{&top};
    for (const MenuItem& it : items) {
        if (it.id == -1) {
            stack.push_back(stack.back()->addMenu(QString::fromLatin1(it.text.c_str())));
        } else if (it.id == -2) {
            // The top menu stays on the stack even after a surplus -2, because back() needs an
            // element.
            if (stack.size() > 1) stack.pop_back();
        } else if (it.id == 0) {
            stack.back()->addSeparator();
        } else {
            QAction* a = stack.back()->addAction(QString::fromLatin1(it.text.c_str()));
            a->setData(it.id);
            // Checkable comes first, since a check mark shows only on a checkable action.
            a->setCheckable(it.checked);
            a->setChecked(it.checked);
            a->setEnabled(it.enabled);
        }
    }
    QAction* chosen = top.exec(QPoint(x, y));
    return chosen ? chosen->data().toInt() : 0;
}

ViewHost& view_host() {
    static ViewHost builtin;
    return g_host ? *g_host : builtin;
}
// The host is not owned: it must outlive its use here, and null brings back the built-in one.
void set_view_host(ViewHost* host) { g_host = host; }

// --- Status bar over the host's Qt bar -----------------------------------------------------------------
namespace {
QStatusBar* qt_bar(QWidget* bar) { return qobject_cast<QStatusBar*>(live(bar)); }
QLabel* pane(QStatusBar* bar, int i) { return bar->findChild<QLabel*>(QStringLiteral("sonarPane%1").arg(i)); }
}  // namespace

// Can be called again: existing panes are kept, missing ones are added, and a smaller count
// removes none.
void StatusBarService::SetIndicators(QWidget* bar, int count) {
    QStatusBar* b = qt_bar(bar);
    if (!b) return;
    for (int i = 0; i < count; ++i) {
        if (pane(b, i)) continue;
        auto* label = new QLabel(b);
        label->setObjectName(QStringLiteral("sonarPane%1").arg(i));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Pane 0 takes the spare width on the left; the others sit at the right as permanent
        // widgets.
        if (i == 0) b->addWidget(label, 1);
        else b->addPermanentWidget(label);
    }
}

void StatusBarService::SetPaneWidth(QWidget* bar, int i, const std::string& sample) {
    QStatusBar* b = qt_bar(bar);
    QLabel* label = b ? pane(b, i) : nullptr;
    if (!label) return;
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString::fromLatin1(sample.c_str())) + 8);
}

void StatusBarService::SetPaneText(QWidget* bar, int i, const std::string& text) {
    QStatusBar* b = qt_bar(bar);
    QLabel* label = b ? pane(b, i) : nullptr;
    if (!label) return;
    label->setText(QString::fromLatin1(text.c_str()));
    label->update();
}

bool StatusBarService::FrameMaximised(QWidget* bar) {
    QWidget* w = live(bar);
    return w && w->window()->isMaximized();
}

// --- Glue for the view operations -------------------------------------------------------------------------
namespace qt {

CPoint to_screen(QWidget* view, CPoint pt) {
    if (QWidget* w = live(view)) {
        const QPoint g = w->mapToGlobal(QPoint(pt.x, pt.y));
        return CPoint{g.x(), g.y()};
    }
    return pt;
}

// Without an active device the result stays at its defaults and stretch is not set. Otherwise
// stretch holds the raw painter pointer, so it may be called only while that painter lives and is
// active.
Printer printer_of(QPainter* painter) {
    Printer p;
    QPaintDevice* device = painter ? painter->device() : nullptr;
    if (!device) return p;
    p.nHorzRes = device->width();
    p.nVertRes = device->height();
    p.nLogPixelsX = device->logicalDpiX();
    p.nLogPixelsY = device->logicalDpiY();
    p.stretch = [painter](const gfx::Rect& dst, const DibBlock& dib, const gfx::Rect& src) {
        const BitmapInfoHeader h = DibHeader(dib);
        // A negative height marks a bitmap stored top-down, so -300 means 300 rows.
        const int w = h.biWidth, hh = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        if (w <= 0 || hh <= 0) return false;
        QImage img(w, hh, QImage::Format_RGB32);
        for (int y = 0; y < hh; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const COLORREF c = DibPixel(dib, x, y);
                line[x] = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            }
        }
        painter->drawImage(QRect(dst.left, dst.top, dst.Width(), dst.Height()), img,
                           QRect(src.left, src.top, src.Width(), src.Height()));
        return true;
    };
    return p;
}

}  // namespace qt

}  // namespace sonar
