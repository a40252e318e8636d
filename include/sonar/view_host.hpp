// What the sonar display asks of the window system about a view: whether it still exists, where it
// lies in the main frame's client area, the screen, and a repaint request. The built-in host answers
// for live widgets of the running application; any other non-null view handle is an off-screen view
// of 400 x 300 pixels at the frame's top left (headless use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/file_dialog.hpp"
#include "sonar/export.hpp"
#include "sonar/surface.hpp"

class QWidget;

namespace sonar {

struct ViewGeometry {
    gfx::Rect rcView;     ///< the view's client area in the main frame's client coordinates
    int nFrameWidth = 0;  ///< the main frame's client size
    int nFrameHeight = 0;
    int nScreenWidth = 0;
    int nScreenHeight = 0;
    int nScreenBits = 0;  ///< the screen's bits per pixel (0: not known)
    bool bFrameMaximised = false;
    /// The view is shown in its frame. A hidden view's geometry is not where it will be shown
    /// again (its frame may lay it out at any size, even an empty one).
    bool bShown = true;
};

class SONAR_API ViewHost {
public:
    virtual ~ViewHost();
    /// False when the view window no longer exists.
    virtual bool Geometry(QWidget* view, ViewGeometry& out);
    /// The view's picture changed: ask the window to paint it (never from inside its own paint).
    virtual void Present(QWidget* view);
    /// Brings the main frame to the top.
    virtual void RaiseFrame(QWidget* view);
    /// Puts an RGB picture (0x00RRGGBB per pixel, rows top first) on the clipboard:
    /// 0 done, 1 the clipboard cannot be opened, 2 not emptied, 3 the data not set.
    virtual int SetClipboardImage(QWidget* view, const std::vector<uint32_t>& rgb, int width, int height);
    /// Paints the view's rectangle of the screen into the view window; only while that window is
    /// painting (the host calls the sonar's OnPaint from its paint event).
    virtual void Show(QWidget* view, const gfx::Surface& screen, const gfx::Rect& rcView);
    /// File dialogs over the view's main window (the framework's prompts, which an unattended run
    /// answers from its script); "" when cancelled. A view handle that is no live widget of the
    /// running application gets no dialog, only the script's answer.
    virtual std::string OpenFileName(QWidget* view, const orvek::framework::FilePrompt& prompt);
    virtual std::string SaveFileName(QWidget* view, const orvek::framework::FilePrompt& prompt);
    /// Runs a popup menu at a screen point; the chosen command id, 0 for none, -1 when it failed.
    struct MenuItem {
        int id = 0;  ///< 0: separator; -1: submenu start, -2: submenu end
        std::string text;
        bool checked = false;
        bool enabled = true;
    };
    virtual int TrackPopup(QWidget* view, const std::vector<MenuItem>& items, int x, int y);
};

[[nodiscard]] SONAR_API ViewHost& view_host();
/// Installs a host (not owned); nullptr puts the built-in one back.
SONAR_API void set_view_host(ViewHost* host);

}  // namespace sonar
