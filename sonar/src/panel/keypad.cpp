// The keypad and function keys of the sonar views: two key layouts over the head and scan
// setters, with the value popup of the control panel as feedback.
#include <cstdint>
#include <functional>
#include <string>

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include "control_panel_sheet.hpp"
#include "framework/message_box.hpp"
#include "keypad.hpp"
#include "sonar/sonar.hpp"
#include "sonar_page.hpp"

namespace orvek::sonar {

namespace {
// A single return covers success, so the message box appears both when the file does not exist and
// when the desktop refuses to open it. The name is read in the local 8-bit encoding, and a
// relative name such as "sonar.chm" is looked up from the current directory.
void open_help_default(const std::string& file) {
    const QFileInfo info(QString::fromLocal8Bit(file.c_str()));
    if (info.exists() && QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()))) return;
    orvek::framework::MessageBox("Cannot open the help file " + file + ".", "Benthix",
                                 orvek::framework::MB_OK | orvek::framework::MB_ICONWARNING);
}

// The opener in force. set_help_opener replaces a null opener with the built-in one, so
// g_help_call can call this without testing it.
std::function<void(const std::string&)> g_help = open_help_default;

/// Up to the next multiple of m, in the field's width: 37 -> 40, 40 -> 50.
template <class T>
T round_up(T v, T m) {
    // Adding m before dividing is what moves an exact multiple on to the next one: 40 gives (40 +
    // 10) / 10 * 10 = 50. The sum is formed in int for the narrow types used here, and only the
    // final cast brings it back to the field's width.
    return static_cast<T>(((v + m) / m) * m);
}
/// Down to the previous multiple of m, in the field's width: 37 -> 30, 40 -> 30.
template <class T>
T round_down(T v, T m) {
    // A remainder of 0 means v already is a multiple, so a whole m is taken off instead: 37 loses
    // 7, 40 loses 10. Nothing is clamped here; limits are the setter's business.
    const T r = static_cast<T>(v % m);
    return static_cast<T>(v - (r ? r : m));
}

/// One key's feedback: the popup shows the quantity's name while the action runs, then the value
/// stored after it (a refused value shows the unchanged one). Without a panel the action runs alone.
void feedback(CSonar& s, const char* title, const std::function<void()>& action, const std::function<int()>& stored,
              const std::string& unit) {
    // The popup is optional: the pointer is fetched once and tested before each use, while the
    // action below runs in either case.
    CControlPanel* panel = control_panel();
    if (panel) {
        panel->ShowValueText(title);
        // Showing the popup must not leave the view's window inactive, so that window is activated
        // again before the action. A view whose widget cannot be found is passed over.
        if (s.m_pGr) {
            if (QWidget* view = CSonarPage::LiveWidget(s.m_pGr->m_hWnd)) view->window()->activateWindow();
        }
    }
    // The order matters: stored() is called only after the action has returned, so it reads the
    // configuration as the setter left it and not the value the key asked for.
    action();
    if (panel) panel->SetValue(stored(), unit);
}

// One Latin-1 byte, not UTF-8; text that carries it has to be converted as Latin-1.
constexpr const char* kDegree = "\xB0";
}  // namespace

void set_help_opener(std::function<void(const std::string&)> opener) {
    g_help = opener ? std::move(opener) : std::function<void(const std::string&)>(open_help_default);
}

void g_help_call(const std::string& file) { g_help(file); }

}  // namespace orvek::sonar

using namespace orvek::sonar::vk;
using orvek::sonar::feedback;
using orvek::sonar::kDegree;
using orvek::sonar::round_down;
using orvek::sonar::round_up;

// With remote control on, the new layout gets the key first and the old one takes whatever it
// answers 0 to. As the new layout refuses every Ctrl combination, F9 alone steps the range up
// there, while Ctrl+F9 falls through to the old layout and steps the sector centre. Without remote
// control only the old layout is used.
void CSonar::OnVk(QWidget* view, int virtualKey, int ctrl, int arg3, int arg4) {
    if (m_bRemoteControl) {
        if (!OnVk_NEW_KQB002(view, virtualKey, ctrl, arg3, arg4)) OnVk_OLD_KQB002(view, virtualKey, ctrl, arg3, arg4);
    } else {
        OnVk_OLD_KQB002(view, virtualKey, ctrl, arg3, arg4);
    }
}

// Answers 1 when the key belongs to this layout and 0 when it does not, which is what makes OnVk
// try the old layout. Each value key goes through feedback with a setter as the action and a
// reader of the stored value.
int CSonar::OnVk_NEW_KQB002(QWidget* view, int key, int ctrl, int, int) {
    CSonarGr* gr = GetGr(view);
    if (!gr) return 0;
    // The view that received the key becomes the current one, even if the key is then refused.
    // feedback relies on it to find the window to activate.
    m_pGr = gr;
    if (ctrl) return 0;
    CSubseaCfg& c = *m_pCfg;
    // These readers look into m_pCfg when they are called, not when they are made, so the popup
    // gets the value after the setter has run.
    auto gain = [&] { return static_cast<int>(m_pCfg->m_nGain); };
    auto centre = [&] { return static_cast<int>(m_pCfg->m_nSectorCentre); };
    auto size = [&] { return static_cast<int>(m_pCfg->m_nSectorSize); };
    auto range = [&] { return static_cast<int>(m_pCfg->m_nRange); };
    auto freq = [&] { return static_cast<int>(m_pCfg->m_nFrequency); };
    const std::string units = c.m_strUnits;
    switch (key) {
    case k1: SetAutoGain(c.m_bAutoGain ? 0 : 1); break;
    case k2:
        // Digits and F9/F10 step by one, and the letter keys go to the next multiple of 10 (5 for
        // the range). The configuration is not written here: the new value is only offered to the
        // setter.
        feedback(
            *this, "GAIN", [&] { SetGain(static_cast<uint8_t>(c.m_nGain + 1)); }, gain, "%");
        break;
    case kA:
        feedback(
            *this, "GAIN", [&] { SetGain(round_up<uint8_t>(c.m_nGain, 10)); }, gain, "%");
        break;
    case k3:
        feedback(
            *this, "GAIN", [&] { SetGain(static_cast<uint8_t>(c.m_nGain - 1)); }, gain, "%");
        break;
    case kS:
        feedback(
            *this, "GAIN", [&] { SetGain(round_down<uint8_t>(c.m_nGain, 10)); }, gain, "%");
        break;
    case k5:
        feedback(
            *this, "SECTOR CENTRE", [&] { SetSectorCentre(static_cast<uint16_t>(c.m_nSectorCentre + 1), 0); }, centre,
            kDegree);
        break;
    case kD:
        feedback(
            *this, "SECTOR CENTRE", [&] { SetSectorCentre(round_up<uint16_t>(c.m_nSectorCentre, 10), 0); }, centre,
            kDegree);
        break;
    case k6:
        feedback(
            *this, "SECTOR CENTRE", [&] { SetSectorCentre(static_cast<uint16_t>(c.m_nSectorCentre - 1), 0); }, centre,
            kDegree);
        break;
    case kF:
        feedback(
            *this, "SECTOR CENTRE", [&] { SetSectorCentre(round_down<uint16_t>(c.m_nSectorCentre, 10), 0); }, centre,
            kDegree);
        break;
    case k8:
        feedback(
            *this, "SECTOR SIZE", [&] { SetSectorSize(static_cast<uint16_t>(c.m_nSectorSize + 1)); }, size, kDegree);
        break;
    case kU:
        feedback(
            *this, "SECTOR SIZE", [&] { SetSectorSize(round_up<uint16_t>(c.m_nSectorSize, 10)); }, size, kDegree);
        break;
    case k9:
        feedback(
            *this, "SECTOR SIZE", [&] { SetSectorSize(static_cast<uint16_t>(c.m_nSectorSize - 1)); }, size, kDegree);
        break;
    case kI:
        feedback(
            *this, "SECTOR SIZE", [&] { SetSectorSize(round_down<uint16_t>(c.m_nSectorSize, 10)); }, size, kDegree);
        break;
    case kF9:
        feedback(
            *this, "RANGE", [&] { SetRange(static_cast<uint16_t>(c.m_nRange + 1)); }, range, units);
        break;
    case kO:
        // The range moves by multiples of 5: 12 goes to 15, and 15 goes on to 20.
        feedback(
            *this, "RANGE", [&] { SetRange(round_up<uint16_t>(c.m_nRange, 5)); }, range, units);
        break;
    case kF10:
        feedback(
            *this, "RANGE", [&] { SetRange(static_cast<uint16_t>(c.m_nRange - 1)); }, range, units);
        break;
    case kP:
        feedback(
            *this, "RANGE", [&] { SetRange(round_down<uint16_t>(c.m_nRange, 5)); }, range, units);
        break;
    // 7 and F5 to F8 do the same here as in the old layout without Ctrl.
    case k7: SetScanMode(2); break;
    case kF5: SetScanMode(3); break;
    case kF6: SetScanMode(1); break;
    case kF7: SetScanMode(0); break;
    case kF8: SetReverse(); break;
    case kF11: SetQuickSector(); break;
    // Z raises and X lowers the frequency by 50 kHz, sharing one action that tests the key.
    case kZ:
    case kX: {
        // The frequency goes through the head-type setter, so a recording and the network clients
        // learn of it like any other change.
        feedback(
            *this, "Frequency",
            [&] {
                const HeadTypeRow& row = ::sonar::head_type_row(c.m_nHeadType);
                // Computed in int and then held to the limits of the present head type before it
                // is narrowed. With an upper limit of 1000, for example, 980 plus 50 gives 1030
                // and is set back to 1000.
                int f = c.m_nFrequency + (key == kZ ? 50 : -50);
                if (f > row.highestKHz) f = row.highestKHz;
                if (f < row.lowestKHz) f = row.lowestKHz;
                SetHeadType(c.m_nHeadType, static_cast<uint16_t>(f));
            },
            freq, "kHz");
        break;
    }
    // This key does not use feedback, because the popup has to show a name from kScanRateTexts and
    // not a number. The three steps are the same: title, setter, then the value read back.
    case kH: {
        orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel();
        if (panel) panel->ShowValueText("Scan Rate");
        // The rate cycles 0, 1, 2, 3 and back to 0; testing for 3 or more also brings a stored
        // value beyond the table back to 0.
        SetScanRate(static_cast<uint8_t>(c.m_nScanRate >= 3 ? 0 : c.m_nScanRate + 1));
        if (panel) {
            panel->UpdatePages();
            const uint8_t rate = m_pCfg->m_nScanRate;
            // The stored rate indexes a table of four texts, so anything above 3 shows an empty
            // text instead of reading past the end.
            panel->SetValueText(rate < 4 ? orvek::sonar::kScanRateTexts[rate] : "");
        }
        break;
    }
    // V does nothing, but it counts as handled: the pages are updated and the answer is 1.
    case kV: break;
    case kF1: orvek::sonar::g_help_call("sonar.chm"); break;
    default: return 0;
    }
    // Reached by every handled key, so the pages show what the setters changed; refused keys have
    // returned before this.
    if (orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel()) panel->UpdatePages();
    return 1;
}

// The layout used without remote control and the fallback with it. Ctrl selects a second action
// for most keys instead of refusing them. A listed key without an action in its present Ctrl
// state, such as 4 alone, still answers 1.
int CSonar::OnVk_OLD_KQB002(QWidget* view, int key, int ctrl, int, int) {
    CSonarGr* gr = GetGr(view);
    if (!gr) return 0;
    m_pGr = gr;
    CSubseaCfg& c = *m_pCfg;
    auto gain = [&] { return static_cast<int>(m_pCfg->m_nGain); };
    auto centre = [&] { return static_cast<int>(m_pCfg->m_nSectorCentre); };
    auto size = [&] { return static_cast<int>(m_pCfg->m_nSectorSize); };
    auto range = [&] { return static_cast<int>(m_pCfg->m_nRange); };
    const std::string units = c.m_strUnits;
    // The step is an index from 0 to 3 given to SetRangePercent, but the popup shows the resulting
    // range in the configured units.
    auto range_step = [&](uint8_t step) {
        feedback(
            *this, "RANGE", [&] { SetRangePercent(step); }, range, units);
    };
    auto centre_up = [&] {
        feedback(
            *this, "SECTOR CENTRE", [&] { SetSectorCentre(static_cast<uint16_t>(c.m_nSectorCentre + 1), 0); }, centre,
            kDegree);
    };
    // Stepping down from 0 goes to 359, because 0 - 1 in the field's unsigned 16 bits would be
    // 65535.
    auto centre_down = [&] {
        feedback(
            *this, "SECTOR CENTRE",
            [&] { SetSectorCentre(static_cast<uint16_t>(c.m_nSectorCentre == 0 ? 359 : c.m_nSectorCentre - 1), 0); },
            centre, kDegree);
    };
    auto size_up = [&](const char* title) {
        feedback(
            *this, title, [&] { SetSectorSize(static_cast<uint16_t>(c.m_nSectorSize + 1)); }, size, kDegree);
    };
    auto size_down = [&](const char* title) {
        feedback(
            *this, title, [&] { SetSectorSize(static_cast<uint16_t>(c.m_nSectorSize - 1)); }, size, kDegree);
    };
    auto gain_up = [&] {
        feedback(
            *this, "GAIN", [&] { SetGain(static_cast<uint8_t>(c.m_nGain + 1)); }, gain, "%");
    };
    auto gain_down = [&] {
        feedback(
            *this, "GAIN", [&] { SetGain(static_cast<uint8_t>(c.m_nGain - 1)); }, gain, "%");
    };
    // Works as a toggle: asking for the origin the view already has returns it to 4. Origins count
    // row by row from 0 at the top left to 8 at the bottom right, so 4 is the middle, and Up,
    // Down, Left and Right ask for 1, 7, 3 and 5.
    auto origin = [&](uint8_t o) { SetOrigin(m_pGr->m_nOrigin == o ? 4 : o); };
    const bool k = ctrl != 0;
    switch (key) {
    case k1:
        if (k) range_step(0);
        else SetAutoGain(c.m_bAutoGain ? 0 : 1);
        break;
    case k2:
        if (k) range_step(1);
        else gain_up();
        break;
    case k3:
        if (k) range_step(2);
        else gain_down();
        break;
    case k4:
        if (k) range_step(3);
        break;
    case k5: centre_up(); break;
    case k6: centre_down(); break;
    case k7: SetScanMode(2); break;
    case k8: size_up("SECTOR SIZE"); break;
    case k9: size_down("SECTOR SIZE"); break;
    // F1 to F4 mirror Ctrl+1 to Ctrl+4: alone they choose the range steps 0 to 3, and with Ctrl
    // they choose the scan modes 3 down to 0.
    case kF1:
        if (k) SetScanMode(3);
        else range_step(0);
        break;
    case kF2:
        if (k) SetScanMode(2);
        else range_step(1);
        break;
    case kF3:
        if (k) SetScanMode(1);
        else range_step(2);
        break;
    case kF4:
        if (k) SetScanMode(0);
        else range_step(3);
        break;
    case kF5:
        if (k) SetReverse();
        else SetScanMode(3);
        break;
    case kF6:
        if (k) size_down("SECTOR SZE");
        else SetScanMode(1);
        break;
    case kF7:
        if (k) size_up("SECTOR SIZE");
        else SetScanMode(0);
        break;
    case kF8:
        if (k) centre_down();
        else SetReverse();
        break;
    case kF9:
        if (k) centre_up();
        else SetQuickSector();
        break;
    // F10 to F12 and the arrows act only with Ctrl; alone they are taken without changing a
    // setting.
    case kF10:
        if (k) gain_down();
        break;
    case kF11:
        if (k) gain_up();
        break;
    case kF12:
        if (k) SetAutoGain(c.m_bAutoGain ? 0 : 1);
        break;
    case kUp:
        if (k) origin(1);
        break;
    case kDown:
        if (k) origin(7);
        break;
    case kLeft:
        if (k) origin(3);
        break;
    case kRight:
        if (k) origin(5);
        break;
    default: return 0;
    }
    if (orvek::sonar::CControlPanel* panel = orvek::sonar::control_panel()) panel->UpdatePages();
    return 1;
}
