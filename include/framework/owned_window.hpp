// Top-level tool windows that belong to a main window, as owned windows do on the original platform.
#pragma once

#include "framework/export.hpp"

class QWidget;

namespace orvek::framework {

/// Makes `window` (a top-level tool window) belong to the main window of `owner`: it is transient
/// for that window (the window manager keeps it above that window alone, not above every other
/// program, and minimises it with it) and has no task-bar or pager entry of its own. Call it before
/// every show: a hidden window loses what the window manager knew of it. On platforms without
/// such hints (offscreen) only the transient parent is set.
ORVEK_FRAMEWORK_API void PrepareOwnedWindow(QWidget* window, QWidget* owner);

/// Call after every show of a window prepared so: the window manager may still be withdrawing the
/// window's last showing when it is shown again, and drop with it the states set before the show;
/// asked of the shown window, it keeps them.
ORVEK_FRAMEWORK_API void OwnedWindowShown(QWidget* window);

}  // namespace orvek::framework
