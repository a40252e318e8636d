// Placement, anchoring, following and dragging shared by the floating panels.
#include "sensor/panel_base.hpp"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QTimer>

#include "framework/message_box.hpp"
#include "framework/owned_window.hpp"

#include <algorithm>

namespace orvek::sensor {

using orvek::framework::CArchive;

// Compares the centres of the two rectangles. With a parent of 0..1000 by 0..800 (centre 500, 400)
// and a panel centred at 650, 120 the result is the top right corner. Equal centres count as right
// and as bottom.
uint32_t AnchorCorner(const PanelRect& panel, const PanelRect& parent) {
    // Stored rectangles can hold any value; centres are worked in 64 bits.
    const int64_t cx = (int64_t{panel.left} + panel.right) / 2, cy = (int64_t{panel.top} + panel.bottom) / 2;
    const int64_t px = (int64_t{parent.left} + parent.right) / 2, py = (int64_t{parent.top} + parent.bottom) / 2;
    const bool left = cx < px, above = cy < py;
    if (left) return above ? kCornerTopLeft : kCornerBottomLeft;
    return above ? kCornerTopRight : kCornerBottomRight;
}

// Moves the panel by as much as the chosen corner of the parent moved. For the top right corner, a
// parent whose right edge goes from 1000 to 1200 and whose top goes from 0 to 50 takes a panel at
// 850, 10 to 1050, 60.
PanelRect FollowParent(const PanelRect& panel, const PanelRect& oldParent, const PanelRect& newParent,
                       uint32_t corner) {
    int64_t dx = 0, dy = 0;
    switch (corner) {
    case kCornerTopLeft:
        dx = int64_t{newParent.left} - oldParent.left;
        dy = int64_t{newParent.top} - oldParent.top;
        break;
    case kCornerTopRight:
        dx = int64_t{newParent.right} - oldParent.right;
        dy = int64_t{newParent.top} - oldParent.top;
        break;
    case kCornerBottomLeft:
        dx = int64_t{newParent.left} - oldParent.left;
        dy = int64_t{newParent.bottom} - oldParent.bottom;
        break;
    // The bottom right corner lands here, and so does a value that is none of the four.
    default:
        dx = int64_t{newParent.right} - oldParent.right;
        dy = int64_t{newParent.bottom} - oldParent.bottom;
        break;
    }
    const auto at = [](int32_t v, int64_t d) {
        // The sum is made in 64 bits and held at the 32-bit limits instead of wrapping. Each edge
        // is clamped by itself, so the size is kept only while no edge reaches a limit.
        return static_cast<int32_t>(std::clamp<int64_t>(v + d, INT32_MIN, INT32_MAX));
    };
    return {at(panel.left, dx), at(panel.top, dy), at(panel.right, dx), at(panel.bottom, dy)};
}

// A horizontal dialog unit is a quarter of the font's average character width. Multiplying first
// keeps the precision: 87 units at a width of 7 give 609 / 4 = 152 pixels. Without a widget the
// application's default font is used.
int DluX(const QWidget* w, int dlu) {
    const QFontMetrics fm(w ? w->font() : QFont());
    const int base = std::max(1, fm.averageCharWidth());
    return dlu * base / 4;
}

// A vertical dialog unit is an eighth of the font height, so 18 units at a height of 16 give 36
// pixels.
int DluY(const QWidget* w, int dlu) {
    const QFontMetrics fm(w ? w->font() : QFont());
    const int base = std::max(1, fm.height());
    return dlu * base / 8;
}

int TextWidth(const QWidget* w, const QString& text) {
    return QFontMetrics(w ? w->font() : QFont()).horizontalAdvance(text);
}

// The length is passed along, so a zero byte inside the string does not end the text early.
QString FromLatin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
std::string ToLatin1(const QString& s) { return s.toLatin1().toStdString(); }

CFloatingPanel::CFloatingPanel(QWidget* parent, Qt::WindowFlags flags, int timerId, std::string versionError)
    : QWidget(parent, flags), m_parent(parent), m_timerId(timerId), m_versionError(std::move(versionError)) {
    // A panel that appears must not take the keyboard focus from the window the user is working
    // in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (parent) parent->installEventFilter(this);  // the view's showing and hiding
}

// Only the wish is stored here; Follow() decides whether the panel can really be shown. show() and
// hide() both arrive here, so the wish outlives a parent that is hidden for a while.
void CFloatingPanel::setVisible(bool visible) {
    m_bWanted = visible;
    Follow();
}

void CFloatingPanel::Follow() {
    const bool show = m_bWanted && (!m_parent || m_parent->isVisible());
    if (show == isVisible()) return;
    if (show && m_parent) orvek::framework::PrepareOwnedWindow(this, m_parent);
    // The base class is named on purpose: the override above would overwrite the wish and call
    // Follow() again without end.
    QWidget::setVisible(show);
    if (show && m_parent) orvek::framework::OwnedWindowShown(this);
}

bool CFloatingPanel::eventFilter(QObject* watched, QEvent* e) {
    // The event is only watched and still goes on to the parent.
    if (watched == m_parent && (e->type() == QEvent::Show || e->type() == QEvent::Hide)) Follow();
    return QWidget::eventFilter(watched, e);
}

CFloatingPanel::~CFloatingPanel() = default;

PanelRect CFloatingPanel::OwnRect() const {
    const QRect g = frameGeometry();
    // The right and bottom edges lie one past the last pixel, unlike QRect::right(): a panel at
    // 100 that is 50 wide gives 150, not 149. The placing sums below rely on this.
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

// The parent's inner area in screen coordinates, the same system as OwnRect(). Without a parent
// the last known rectangle is given back.
PanelRect CFloatingPanel::ParentClientRect() const {
    if (!m_parent) return m_parentRect;
    const QPoint tl = m_parent->mapToGlobal(QPoint(0, 0));
    return {tl.x(), tl.y(), tl.x() + m_parent->width(), tl.y() + m_parent->height()};
}

void CFloatingPanel::MoveTo(int32_t left, int32_t top) {
    // A place read from a file or followed from a far parent can be anywhere in 32 bits; kept
    // within the widest a widget can be, the panel's frame stays representable.
    left = std::clamp<int32_t>(left, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    top = std::clamp<int32_t>(top, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    move(left, top);
    m_ownRect = OwnRect();
}

// Called from a panel's constructor once its first size is set. It places the panel, then picks
// the anchor and starts the timer; the parent's rectangle must be read first because both the
// place and the anchor are worked out from it.
void CFloatingPanel::Place(const CFloatingPanel* previous, bool topRight) {
    m_ownRect = OwnRect();
    m_parentRect = ParentClientRect();
    if (previous) {
        const PanelRect p = previous->OwnRect();
        // A later panel takes the size of the one before it and sits directly below, so the panels
        // form a column.
        resize(p.width(), p.height());
        MoveTo(p.left, p.bottom);
    } else if (topRight) {
        MoveTo(m_parentRect.right - m_ownRect.width(), m_parentRect.top);
    } else {
        MoveTo(m_parentRect.left, m_parentRect.top);
    }
    Anchor();
    m_timer = new QTimer(this);
    // The parent's place is polled twice a second, so a panel can trail a moving window by up to
    // half a second.
    m_timer->setInterval(500);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer->start();
}

// Grows the panel but does not shrink it, holding the anchored corner still. Anchored top right
// with its right edge at 1000, a panel going from 150 to 200 wide moves its left edge from 850 to
// 800.
void CFloatingPanel::GrowTo(int width, int height) {
    width = std::max(width, this->width());
    height = std::max(height, this->height());
    if (width == this->width() && height == this->height()) return;
    // Taken before resize(), since the old right and bottom edges are what the new place is
    // measured from.
    const PanelRect before = OwnRect();
    const bool right = m_anchor == kCornerTopRight || m_anchor == kCornerBottomRight;
    const bool bottom = m_anchor == kCornerBottomLeft || m_anchor == kCornerBottomRight;
    resize(width, height);
    MoveTo(right ? before.right - width : before.left, bottom ? before.bottom - height : before.top);
}

void CFloatingPanel::Anchor() {
    m_ownRect = OwnRect();
    m_anchor = AnchorCorner(m_ownRect, m_parentRect);
}

void CFloatingPanel::OnTimer() {
    if (!m_parent) return;
    // A view hidden in its window (a document behind another) is laid out anywhere, even at an
    // empty size: the panel keeps its place, and follows the view's move once it is shown again.
    if (m_parent != m_parent->window() && !m_parent->isVisibleTo(m_parent->window())) return;
    const PanelRect now = ParentClientRect();
    if (now == m_parentRect) return;
    // The old parent rectangle is needed to find the move, so it is replaced only afterwards. The
    // anchor is not chosen again here, so resizing the parent does not switch the panel to another
    // corner.
    const PanelRect moved = FollowParent(OwnRect(), m_parentRect, now, m_anchor);
    m_parentRect = now;
    MoveTo(moved.left, moved.top);
}

void CFloatingPanel::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    m_dragging = 1;
    const QPoint p = e->position().toPoint();
    // The pressed point is kept negated so that adding it to the pointer's screen position gives
    // the panel's corner: pressed at 12, 5 and dragged to 500, 300, the panel goes to 488, 295.
    m_dragX = -p.x();
    m_dragY = -p.y();
}

void CFloatingPanel::mouseMoveEvent(QMouseEvent* e) {
    if (!m_dragging) return QWidget::mouseMoveEvent(e);
    const QPoint g = e->globalPosition().toPoint();
    MoveTo(g.x() + m_dragX, g.y() + m_dragY);
}

void CFloatingPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_dragging) return QWidget::mouseReleaseEvent(e);
    m_dragging = 0;
    // The corner is chosen once the drag ends, from where the panel was dropped.
    Anchor();
}

// Writes version 2: the corner, the parent's four edges and the panel's left and top, seven values
// after the version. The panel's size is not stored. SkipPanelRecord counts on this layout, so the
// two must change together.
bool CFloatingPanel::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        const PanelRect own = OwnRect();
        ar << uint32_t{2} << m_anchor << m_parentRect.left << m_parentRect.top << m_parentRect.right
           << m_parentRect.bottom << own.left << own.top;
        return true;
    }
    uint32_t version = 0;
    ar >> version;
    int32_t left = 0, top = 0;
    if (version == 2) {
        uint32_t corner = 0;
        PanelRect parent;
        ar >> corner >> parent.left >> parent.top >> parent.right >> parent.bottom >> left >> top;
        m_anchor = corner;
        // This is the parent as it was when saved. The next timer tick compares it with the
        // present one and shifts the panel by the difference.
        m_parentRect = parent;
    } else if (version == 1) {
        // Version 1 holds only the place, so the anchor and parent rectangle from Place() stay in
        // force.
        ar >> left >> top;
    } else {
        orvek::framework::MessageBox(this, m_versionError, {}, orvek::framework::MB_OK | orvek::framework::MB_ICONSTOP);
        return false;
    }
    MoveTo(left, top);
    // A stored corner other than the four known ones is worked out again from the place.
    if (m_anchor != kCornerTopLeft && m_anchor != kCornerTopRight && m_anchor != kCornerBottomLeft &&
        m_anchor != kCornerBottomRight)
        m_anchor = AnchorCorner(m_ownRect, m_parentRect);
    return true;
}

// Reads past a record without a panel to receive it, leaving the archive at whatever comes next.
bool SkipPanelRecord(CArchive& ar, const std::string& versionError) {
    uint32_t version = 0;
    ar >> version;
    // The version itself is already read, so 7 and 2 count what follows it in Serialize; -1 marks
    // an unknown version, whose length cannot be told.
    const int words = version == 2 ? 7 : version == 1 ? 2 : -1;
    if (words < 0) {
        orvek::framework::MessageBox(versionError, {}, orvek::framework::MB_OK | orvek::framework::MB_ICONSTOP);
        return false;
    }
    for (int i = 0; i < words; ++i) {
        uint32_t word = 0;
        ar >> word;
    }
    return true;
}

}  // namespace orvek::sensor
