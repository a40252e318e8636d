// What the sensor view makes of keys: key commands for the sensor (OnVk) and the keyboard-driven mouse.
#pragma once

#include <optional>

namespace benthix {

// Virtual-key codes as the sensors know them.
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F11 = 0x7A;
inline constexpr int VK_F12 = 0x7B;

// Mouse flags of the button messages.
inline constexpr unsigned MK_LBUTTON = 0x01;
inline constexpr unsigned MK_RBUTTON = 0x02;
inline constexpr unsigned MK_SHIFT = 0x04;
inline constexpr unsigned MK_CONTROL = 0x08;
inline constexpr unsigned MK_MBUTTON = 0x10;

/// The command of the accelerator table a key gives, and what it hands to OnVk.
struct KeyCommand {
    int command = 0;  ///< command id
    int key = 0;      ///< virtual-key code for OnVk
    int ctrl = 0;     ///< control flag for OnVk
};

/// The sensor key command of a key (virtual-key code, with its modifiers); nothing for keys the
/// table gives to other commands or none.
[[nodiscard]] std::optional<KeyCommand> key_command(int vk, bool ctrl, bool shift, bool alt = false);

/// The keyboard-driven mouse; one state for every view of the process.
class KeyboardMouse {
public:
    enum class Button { None, LeftDown, LeftDoubleClick, LeftUp, RightDown, RightUp };
    struct Action {
        bool handled = true;  ///< false: default processing
        Button button = Button::None;
        int dx = 0;  ///< cursor move in pixels
        int dy = 0;
    };
    /// `repeat` is the repeat count of the key message (1 for a single press).
    Action KeyDown(int vk, int repeat = 1);
    Action KeyUp(int vk);

    static KeyboardMouse& Shared();

    int m_nLastKey = 0;
    int m_nRepeat = 0;
    int m_nDx = 0;
    int m_nDy = 0;
    int m_nStep = 1;
};

}  // namespace benthix
