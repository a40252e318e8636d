// The sensor view over Qt.
#include "benthix_view.hpp"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "benthix/view_input.hpp"
#include "framework/message_box.hpp"

namespace benthix {

namespace {

// Turns Qt's events on a sensor view into calls on the sensor that the view's document holds; the
// sensor does the drawing and reacts to the input. Mouse events are rebuilt as Win32 style flags
// and points. Keys become virtual-key codes and then a sensor command, a mouse action made from
// the keyboard, or nothing of ours, in which case QWidget gets them. The sensor is fetched from
// the document at each use and may be null. The constructor registers the view with the document,
// OnInitialUpdate starts the sensor on it, and Detach must end that before the view is gone.
unsigned flags_of(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    unsigned f = 0;
    if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
    if (buttons & Qt::RightButton) f |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) f |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) f |= MK_SHIFT;
    if (mods & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

// The casts cut toward zero: (10.9, -0.5) becomes (10, 0).
CPoint point_of(const QPointF& p) { return CPoint{static_cast<int>(p.x()), static_cast<int>(p.y())}; }

// A COLORREF keeps red in its lowest byte, the reverse of Qt's own packed colours: 0x00336699
// gives red 0x99, green 0x66 and blue 0x33.
QColor colour_of(COLORREF c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

// Digits, letters and F1 to F12 are consecutive in both numberings, so an offset is enough: Key_C
// lies two past Key_A and gives 'C'. A key without a mapping gives 0, which KeyDown and KeyUp are
// never handed.
int virtual_key_of(int k) {
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Insert: return VK_INSERT;
    default: return 0;
    }
}

CBenthixView::CBenthixView(CBenthixDoc& doc, QWidget* parent) : QWidget(parent), m_doc(doc) {
    // Qt does not clear the exposed area before paintEvent, so paintEvent has to cover it itself;
    // what it left out would show stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_doc.AddView(this);
}

// Both calls reach through m_doc, so the document must outlive the view.
CBenthixView::~CBenthixView() {
    Detach();
    m_doc.RemoveView(this);
}

bool CBenthixView::OnInitialUpdate() {
    if (!sensor()) return false;
    // Set before StartSensor, so that even a start that fails is matched by EndSensor in Detach.
    m_bAttached = true;
    if (!sensor()->StartSensor(this, m_doc.Frame().FrameWindow())) {
        orvek::framework::MessageBox("Failed to start sensor.", "");
        return false;
    }
    return true;
}

// The flag limits EndSensor to one call per attachment, although the main window calls this before
// it deletes the frame and the destructor calls it again.
void CBenthixView::Detach() {
    if (m_bAttached && sensor()) sensor()->EndSensor(this);
    m_bAttached = false;
}

void CBenthixView::OnActivateView(bool activate, QWidget* statusBar) {
    if (!sensor()) return;
    // The status bar is handed over first, so the sensor already has it when it is activated.
    if (statusBar) sensor()->SetStatusBarRef(statusBar);
    sensor()->Activate(this, activate ? 1 : 0);
}

void CBenthixView::OnEditCopy() {
    if (sensor()) sensor()->OnEditCopy(this);
}
void CBenthixView::OnFileLoadImage() {
    if (sensor()) sensor()->OnFileLoadImage(this);
}
void CBenthixView::OnFileSaveImage() {
    if (sensor()) sensor()->OnFileSaveImage(this);
}
void CBenthixView::OnPrint(QPainter* printer) {
    if (!sensor()) return;
    sensor()->OnPrintImage(this, nullptr);
    if (printer) sensor()->OnPrintImage(this, printer);
}

std::string CBenthixView::PrintToDefaultPrinter(const std::string& fallbackPdf) {
    if (!sensor()) return {};
    sensor()->OnPrintImage(this, nullptr);  // preparation
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    QPrinter printer(QPrinter::HighResolution);
    std::string where;
    if (!info.isNull()) {
        printer.setPrinterName(info.printerName());
        where = info.printerName().toStdString();
    } else {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(fallbackPdf));
        where = fallbackPdf;
    }
    QPainter page;
    // begin() fails when, for example, the PDF file cannot be written. The page is then never
    // asked for, though the preparation call has already been made.
    if (!page.begin(&printer)) return {};
    sensor()->OnPrintImage(this, &page);
    // Ending the painter completes the print job, so the destination is reported only after it.
    page.end();
    return where;
}

void CBenthixView::paintEvent(QPaintEvent* e) {
    {
        // The background is the application's, in the part the sensor is asked to draw.
        QPainter p(this);
        p.fillRect(e->rect(), colour_of(m_doc.App().m_clrBackground));
    }
    // The inner block has already ended the background painter. A widget takes only one active
    // painter at a time, so one still open here would block another on this view.
    if (sensor()) sensor()->OnPaint(this);
}

// The middle button has no mouse call of its own: its press is sent as the key VK_F11, and its
// release sends nothing.
void CBenthixView::mousePressEvent(QMouseEvent* e) {
    QWidget::mousePressEvent(e);
    if (!sensor()) return;
    // On a press, buttons() already includes the button that went down: a plain left press gives
    // MK_LBUTTON.
    const unsigned f = flags_of(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) sensor()->OnLButtonDown(this, f, point_of(e->position()));
    else if (e->button() == Qt::RightButton) sensor()->OnRButtonDown(this, f, point_of(e->position()));
    else if (e->button() == Qt::MiddleButton) sensor()->OnVk(this, VK_F11, 0, 0, 0);
}

void CBenthixView::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
    if (!sensor()) return;
    // On a release, buttons() no longer includes the button let go: releasing the left one with
    // Shift held gives MK_SHIFT alone.
    const unsigned f = flags_of(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) sensor()->OnLButtonUp(this, f, point_of(e->position()));
    else if (e->button() == Qt::RightButton) sensor()->OnRButtonUp(this, f, point_of(e->position()));
}

void CBenthixView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!sensor()) return QWidget::mouseDoubleClickEvent(e);
    const unsigned f = flags_of(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) {
        sensor()->OnLButtonDblClk(this, f, point_of(e->position()));
        setFocus();
    } else if (e->button() == Qt::RightButton) {
        sensor()->OnRButtonUp(this, f, point_of(e->position()));  // the right double click reaches OnRButtonUp
    } else if (e->button() == Qt::MiddleButton) {
        sensor()->OnVk(this, VK_F11, 0, 0, 0);
    }
    QWidget::mouseDoubleClickEvent(e);
}

void CBenthixView::mouseMoveEvent(QMouseEvent* e) {
    set_cursor();
    if (sensor()) sensor()->OnMouseMove(this, flags_of(e->buttons(), e->modifiers()), point_of(e->position()));
    QWidget::mouseMoveEvent(e);
}

void CBenthixView::enterEvent(QEnterEvent* e) {
    set_cursor();
    QWidget::enterEvent(e);
}

// A true answer leaves the cursor to the sensor. Otherwise the view's own cursor is dropped, and
// the one of its parent shows again.
void CBenthixView::set_cursor() {
    constexpr unsigned kHitClient = 1;
    if (!sensor() || !sensor()->OnSetCursor(this, kHitClient)) unsetCursor();
}

// Queues a mouse event at the pointer's present place, so that clicks made with keys take the same
// way through the mouse handlers as real ones. The button concerned and the buttons held are kept
// apart: a left release names the left button but holds none, so flags_of gives 0.
void CBenthixView::post_button(int kind) {
    const QPoint at = mapFromGlobal(QCursor::pos());
    using B = KeyboardMouse::Button;
    const auto b = static_cast<B>(kind);
    const QPointF pos(at);
    const QPointF global(QCursor::pos());
    QEvent::Type type = QEvent::MouseButtonPress;
    Qt::MouseButton button = Qt::LeftButton;
    Qt::MouseButtons held = Qt::LeftButton;
    switch (b) {
    case B::LeftDown: break;
    case B::LeftDoubleClick: type = QEvent::MouseButtonDblClick; break;
    case B::LeftUp:
        type = QEvent::MouseButtonRelease;
        held = Qt::NoButton;
        break;
    case B::RightDown:
        button = Qt::RightButton;
        held = Qt::RightButton;
        break;
    case B::RightUp:
        type = QEvent::MouseButtonRelease;
        button = Qt::RightButton;
        held = Qt::NoButton;
        break;
    // keyPressEvent and keyReleaseEvent pass on the button of any handled key, and a key may be
    // handled without one.
    case B::None: return;
    }
    // The event queue takes ownership and deletes the event after delivery, so it must come from
    // new. The handlers run later, not inside this call.
    QCoreApplication::postEvent(this, new QMouseEvent(type, pos, global, button, held, Qt::NoModifier));
}

// The first match wins: copy, then a sensor command, then the keyboard mouse. What none of them
// takes goes to QWidget.
void CBenthixView::keyPressEvent(QKeyEvent* e) {
    const int vk = virtual_key_of(e->key());
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool alt = e->modifiers() & Qt::AltModifier;
    // Copy: Ctrl+C and Ctrl+Insert.
    if (ctrl && !shift && (e->key() == Qt::Key_C || e->key() == Qt::Key_Insert)) return OnEditCopy();
    // A recognised command is used up here even when there is no sensor to receive it.
    if (auto cmd = key_command(vk, ctrl, shift, alt)) {
        if (sensor()) sensor()->OnVk(this, cmd->key, cmd->ctrl, 0, 0);
        return;
    }
    // Ctrl and Alt combinations are kept from the keyboard mouse; Shift is not.
    if (ctrl || alt || vk == 0) return QWidget::keyPressEvent(e);
    const auto a = KeyboardMouse::Shared().KeyDown(vk, e->isAutoRepeat() ? 1 : 1);
    if (!a.handled) return QWidget::keyPressEvent(e);
    post_button(static_cast<int>(a.button));
    // The click was queued before this move, so it carries the position the pointer had when the
    // key went down.
    if (a.dx || a.dy) QCursor::setPos(QCursor::pos() + QPoint(a.dx, a.dy));
}

void CBenthixView::keyReleaseEvent(QKeyEvent* e) {
    const int vk = virtual_key_of(e->key());
    // A held key repeats as pairs of release and press. Letting those releases through would let
    // go of the button in the middle of a drag.
    if (e->isAutoRepeat() || vk == 0 || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        return QWidget::keyReleaseEvent(e);
    }
    const auto a = KeyboardMouse::Shared().KeyUp(vk);
    if (!a.handled) return QWidget::keyReleaseEvent(e);
    post_button(static_cast<int>(a.button));
}

}  // namespace benthix
