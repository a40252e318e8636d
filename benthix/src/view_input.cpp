// Key commands of the sensor view and the keyboard-driven mouse.
#include "benthix/view_input.hpp"

namespace benthix {

// Turns key presses into view commands and into mouse actions. key_command is a stateless lookup
// from key and modifiers to a command number, empty when the key is no command here. KeyboardMouse
// keeps the last key, its repeat count and the direction between calls, so KeyDown and KeyUp must
// both reach the same object, in order.
std::optional<KeyCommand> key_command(int vk, bool ctrl, bool shift, bool alt) {
    if (alt) return std::nullopt;
    if (vk >= '1' && vk <= '9' && !shift) {
        // The digits run in sequence: 3 gives 32777 and Ctrl+3 gives 32798.
        return ctrl ? KeyCommand{32796 + (vk - '1'), vk, 1} : KeyCommand{32775 + (vk - '1'), vk, 0};
    }
    if (vk >= VK_F1 && vk <= VK_F12) {
        const int n = vk - VK_F1;  // 0 = F1
        if (ctrl && !shift) return KeyCommand{32823 + n, vk, 1};
        if (ctrl || shift) return std::nullopt;  // Shift+F1 context help, Shift+F6 previous pane
        if (n == 0) return KeyCommand{32822, vk, 0};
        // F1's number lies outside this run, hence n - 1: F5 has n = 4 and gives 32788.
        return KeyCommand{32785 + (n - 1), vk, 0};  // F2..F12: 32785..32795
    }
    if (ctrl && !shift) {
        switch (vk) {
        case VK_UP: return KeyCommand{32836, vk, 1};
        case VK_DOWN: return KeyCommand{32837, vk, 1};
        case VK_LEFT: return KeyCommand{32838, vk, 1};
        case VK_RIGHT: return KeyCommand{32839, vk, 1};
        default: return std::nullopt;  // Ctrl+C copy, Ctrl+X cut, Ctrl+Z undo ... belong to other commands
        }
    }
    struct Letter {
        char key;
        int plain;
        int shifted;  // 0: the shifted key is no command
    };
    static constexpr Letter kLetters[] = {
        {'A', 32852, 32843}, {'D', 32853, 32845}, {'F', 32854, 32846}, {'I', 32855, 32848},
        {'O', 32856, 32849}, {'P', 32857, 32850}, {'S', 32858, 32844}, {'U', 32859, 32847},
        {'H', 32865, 0},     {'V', 32866, 0},     {'X', 32864, 0},     {'Z', 32863, 0},
    };
    for (const auto& l : kLetters) {
        if (vk != l.key) continue;
        if (shift && !l.shifted) return std::nullopt;
        return KeyCommand{shift ? l.shifted : l.plain, vk, 0};
    }
    return std::nullopt;
}

KeyboardMouse& KeyboardMouse::Shared() {
    static KeyboardMouse state;
    return state;
}

KeyboardMouse::Action KeyboardMouse::KeyDown(int vk, int repeat) {
    Action a;
    // Counts presses of one key without a release; another key starts again at 1.
    m_nRepeat = vk == m_nLastKey ? m_nRepeat + 1 : 1;
    m_nStep = repeat < 1 ? 1 : repeat;
    // From the tenth press on the pointer moves five times as far: with repeat 1, nine steps of 1
    // pixel, then steps of 5.
    if (m_nRepeat >= 10) m_nStep *= 5;
    switch (vk) {
    case VK_END:
        // A held End gives one press, then one double click; further repeats carry no button.
        if (m_nRepeat == 1) a.button = Button::LeftDown;
        else if (m_nRepeat == 2) a.button = Button::LeftDoubleClick;
        m_nDx = m_nDy = 0;
        break;
    case VK_INSERT:
        a.button = Button::RightDown;
        m_nDx = m_nDy = 0;
        break;
    case VK_LEFT:
    case VK_RIGHT:
        m_nDx = vk == VK_LEFT ? -1 : 1;
        // An arrow pressed right after one of the other axis moves diagonally: Up, then Right
        // gives (1, -1). Repeats of Right keep m_nDy, so the diagonal goes on.
        if (m_nLastKey == VK_UP) m_nDy = -1;
        else if (m_nLastKey == VK_DOWN) m_nDy = 1;
        break;
    case VK_UP:
    case VK_DOWN:
        m_nDy = vk == VK_UP ? -1 : 1;
        if (m_nLastKey == VK_LEFT) m_nDx = -1;
        else if (m_nLastKey == VK_RIGHT) m_nDx = 1;
        break;
    default:
        a.handled = false;
        m_nDx = m_nDy = 0;
        break;
    }
    a.dx = m_nDx * m_nStep;
    a.dy = m_nDy * m_nStep;
    m_nLastKey = vk;
    return a;
}

KeyboardMouse::Action KeyboardMouse::KeyUp(int vk) {
    Action a;
    m_nRepeat = 0;
    switch (vk) {
    case VK_END: a.button = Button::LeftUp; break;
    case VK_INSERT: a.button = Button::RightUp; break;
    case VK_LEFT:
    case VK_RIGHT:
        m_nDx = 0;
        // Forgetting the key stops the next arrow from turning diagonal because of it; the other
        // axis keeps its direction.
        m_nLastKey = 0;
        break;
    case VK_UP:
    case VK_DOWN:
        m_nDy = 0;
        m_nLastKey = 0;
        break;
    default: a.handled = false; break;
    }
    return a;
}

}  // namespace benthix
