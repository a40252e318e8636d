// The shared window work of the floating panels: placement, corner anchoring,
// following the parent view, dragging and the 32-byte place record.
#pragma once

#include <cstdint>
#include <string>

#include <QPointer>
#include <QWidget>

#include "framework/archive.hpp"
#include "sensor/export.hpp"

class QTimer;

namespace orvek::sensor {

/// A rectangle in screen coordinates (right and bottom exclusive, as the stored records keep them).
struct PanelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const PanelRect&) const = default;
};

/// Corners of the parent's client area a panel follows.
inline constexpr uint32_t kCornerTopLeft = 0;
inline constexpr uint32_t kCornerTopRight = 2;
inline constexpr uint32_t kCornerBottomLeft = 6;
inline constexpr uint32_t kCornerBottomRight = 8;

/// The corner nearest the panel's centre; a centre on the parent's centre line counts as right or below.
SENSOR_API uint32_t AnchorCorner(const PanelRect& panel, const PanelRect& parent);

/// The panel moved (size kept) by the displacement of the anchor corner's two edges.
SENSOR_API PanelRect FollowParent(const PanelRect& panel, const PanelRect& oldParent, const PanelRect& newParent,
                                  uint32_t corner);

/// Dialog units of the UI font to pixels (average character width / 4, height / 8).
SENSOR_API int DluX(const QWidget* w, int dlu);
SENSOR_API int DluY(const QWidget* w, int dlu);
/// Width of a text in the widget's own font, pixels.
SENSOR_API int TextWidth(const QWidget* w, const QString& text);

/// The common base of the annotation and information panels. A panel is a tool window owned by
/// its view's main window (transient for it, without a task-bar entry of its own) and is shown only
/// while its view is: showing or hiding it sets what its owner wants, and it appears when that is
/// shown and the view is, and goes when either is hidden (a document's view hidden behind another
/// document takes its panels with it).
class SENSOR_API CFloatingPanel : public QWidget {
public:
    ~CFloatingPanel() override;

    /// What the owner wants (show(), hide()); the panel is on the screen while its view is too.
    void setVisible(bool visible) override;
    /// The owner wants the panel shown (it may still be off the screen while its view is hidden).
    [[nodiscard]] bool IsWanted() const { return m_bWanted; }

    /// Writes or reads the place record (version 2; version 1 is read as well). Reading a record of
    /// another version shows the panel's message, reads nothing more and gives false: nothing after
    /// it in the archive can be found.
    bool Serialize(orvek::framework::CArchive& ar);

    /// One follow step (the 500 ms timer calls it; tests may call it directly).
    void OnTimer();
    /// Anchors the panel to the corner nearest its centre and reads its rectangle again.
    void Anchor();

    uint32_t AnchorCornerValue() const { return m_anchor; }
    PanelRect OwnRect() const;                             ///< the panel's present window rectangle (screen)
    PanelRect ParentRect() const { return m_parentRect; }  ///< as last seen
    int TimerId() const { return m_timerId; }

protected:
    CFloatingPanel(QWidget* parent, Qt::WindowFlags flags, int timerId, std::string versionError);
    /// Places the panel (below the given previous panel, or at the parent's corner), anchors it, starts the timer.
    void Place(const CFloatingPanel* previous, bool topRight);
    /// Makes the panel at least this large (it never shrinks), so its texts fit: the edges at its
    /// anchor corner stay where they are.
    void GrowTo(int width, int height);

    bool eventFilter(QObject* watched, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    PanelRect ParentClientRect() const;
    void MoveTo(int32_t left, int32_t top);
    /// Shows the panel when it is wanted and its view is on the screen, else hides it.
    void Follow();

    int m_dragging = 0;
    int32_t m_dragX = 0, m_dragY = 0;
    PanelRect m_ownRect;
    PanelRect m_parentRect;
    uint32_t m_anchor = kCornerTopLeft;
    QPointer<QWidget> m_parent;
    QTimer* m_timer = nullptr;
    int m_timerId;
    std::string m_versionError;
    bool m_bWanted = false;
};

/// Reads past the place record of a panel that is not there (versions 2 and 1). Another version
/// shows `versionError` and gives false, as a panel's own reading does.
SENSOR_API bool SkipPanelRecord(orvek::framework::CArchive& ar, const std::string& versionError);

/// Latin-1 at the Qt boundary, so 8-bit texts such as the degree sign 0xB0 survive.
SENSOR_API QString FromLatin1(const std::string& s);
SENSOR_API std::string ToLatin1(const QString& s);

}  // namespace orvek::sensor
