// The broker's program icon (drawn, as the suite carries no image files).
#pragma once

#include <QIcon>

namespace px::window {

/// A blue disc with "PX" in white, at the tray's and the About box's sizes.
[[nodiscard]] QIcon ProgramIcon();

}  // namespace px::window
