// The head and scan parameter setters of CSonar, the saved sectors, the origin rule, defaults and re-application.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_services.hpp"

using namespace sonar;

// Parameter changes made in the program reach the head by one usual path: a setter refuses or
// clamps its argument, drops a value equal to the stored one, writes m_pCfg, queues a command on
// m_pLink and calls changed(). Geometry changes also go through SetFullRange(), which resets the
// display window that the configuration and the views share. Sectors are kept as a stack in
// m_arrSectors while the origin is off centre. ApplyConfig() works on a whole configuration and
// queues the default command set. Values must be stored before the view calls, since those take no
// new value as argument.
void CSonar::queue(uint8_t id) { m_pLink->QueueCommand(id); }

// Used for sample resolution, sample count, speed of sound and the window. Unit type 1 gets the
// timing command straight after the command itself.
void CSonar::queue_with_timing(uint8_t id) {
    m_pLink->QueueCommand(id);
    if (m_pCfg->m_nSubseaUnitType == 1) m_pLink->QueueCommand(kCmdPingTiming);
}

// A negative networkCommand marks the configuration as changed but sends nothing; the sample count
// and the units are passed that way.
void CSonar::changed(int networkCommand, int value) {
    m_pCfg->m_bChanged = 1;
    // A server sends the change to its clients, a client to the server it follows.
    if (networkCommand >= 0 && m_pCfg->m_nNetworkMode != 0) services().NetworkSend(*this, networkCommand, value);
}

void CSonar::SetSampleRes(uint8_t bits) {
    if (!valid_bits(bits) || bits == m_pCfg->m_nBitsReq) return;
    m_pCfg->m_nBitsReq = bits;
    queue_with_timing(16);
    // m_nBitsReq is what was asked for and m_nBits what is in force. In simulation or network mode
    // 2 the request takes effect at once; otherwise m_nBits stays as it is here.
    if (m_pCfg->m_bSimulate || m_pCfg->m_nNetworkMode == 2) {
        m_pCfg->m_nBits = bits;
        services().RefreshPanel(*this);
    }
    changed(16, bits);
}

void CSonar::SetNumberSamples(uint16_t samples) {
    if (!valid_samples(samples) || samples == m_pCfg->m_nSamplesReq) return;
    m_pCfg->m_nSamplesReq = samples;
    queue_with_timing(17);
    if (m_pCfg->m_bSimulate || m_pCfg->m_nNetworkMode == 2) m_pCfg->m_nSamples = samples;
    changed(-1, samples);
}

void CSonar::SetTvgLaw(uint8_t law) {
    if (!valid_tvg_law(law) || law == m_pCfg->m_nTvgLaw) return;
    m_pCfg->m_nTvgLaw = law;
    queue(20);
    changed(20, law);
}

void CSonar::SetTxPower(uint8_t power) {
    if (!valid_tx_power(power) || power == m_pCfg->m_nTxPower) return;
    m_pCfg->m_nTxPower = power;
    queue(22);
    changed(22, power);
}

void CSonar::SetAutoGain(uint8_t on) {
    // Any nonzero argument becomes 1 first, so that 2 counts as equal to a stored 1 and queues
    // nothing.
    on = on ? 1 : 0;
    if (on == m_pCfg->m_bAutoGain) return;
    m_pCfg->m_bAutoGain = on;
    queue(4);
    changed(4, on);
}

void CSonar::SetHeadAxis(uint8_t axis) {
    if (!valid_head_axis(axis) || axis == m_pCfg->m_nHeadAxis) return;
    m_pCfg->m_nHeadAxis = axis;
    queue(6);
    // The axis, the offset and the sector centre share head command 6, so the network numbers 60,
    // 61 and 6 tell them apart.
    changed(60, axis);
}

void CSonar::SetHeadOffset(uint16_t degrees) {
    // Too large an offset is clamped, not wrapped: 360 becomes 359 and not 0.
    if (degrees > 359) degrees = 359;
    if (degrees == m_pCfg->m_nHeadOffset) return;
    m_pCfg->m_nHeadOffset = degrees;
    queue(6);
    changed(61, degrees);
}

void CSonar::SetSpeedOfSound(uint16_t metresPerSecond) {
    // Clamping comes before the comparison, so a repeated request beyond a limit ends as no
    // change.
    if (metresPerSecond < kMinSpeedOfSound) metresPerSecond = kMinSpeedOfSound;
    if (metresPerSecond > kMaxSpeedOfSound) metresPerSecond = kMaxSpeedOfSound;
    if (metresPerSecond == m_pCfg->m_nSpeedOfSound) return;
    m_pCfg->m_nSpeedOfSound = metresPerSecond;
    queue_with_timing(14);
    changed(14, metresPerSecond);
}

void CSonar::SetGain(uint8_t percent) {
    if (percent == m_pCfg->m_nGain || !valid_gain(percent)) return;
    // A gain set by hand ends automatic gain. SetAutoGain() queues its command 4 before the gain
    // command 3 below.
    if (m_pCfg->m_bAutoGain) {
        SetAutoGain(0);
        services().RefreshPanel(*this);
    }
    // The difference must be taken before m_nGain is overwritten: from 40 to 55 it is 15, which
    // AdjustImageGain() turns into a factor of 0.15.
    const int delta = static_cast<int>(percent) - static_cast<int>(m_pCfg->m_nGain);
    m_pCfg->m_nGain = percent;
    if (m_pCfg->m_bReplayGain) {
        // The frozen picture is brightened or darkened; the head keeps its gain.
        for (CSonarGr* gr : m_arrGr) gr->AdjustImageGain(delta);
        // The new gain is already stored, so the next difference starts from the picture as it now
        // stands.
        return;
    }
    queue(3);
    changed(3, percent);
}

void CSonar::SetScanRate(uint8_t rate) {
    if (!valid_scan_rate(rate) || rate == m_pCfg->m_nScanRate) return;
    m_pCfg->m_nScanRate = rate;
    m_pCfg->m_nScanStep = scan_step_of(rate);
    queue(m_pCfg->m_nSubseaUnitType == 1 ? kCmdPingTiming : 52);
    changed(52, rate);
    // The sample count follows the rate: 200 for rate 0, 400 for the others. SetNumberSamples()
    // does nothing if that count is already requested.
    SetNumberSamples(rate == 0 ? 200 : 400);
}

void CSonar::SetScanMode(uint8_t mode) {
    if (!m_pGr || !valid_scan_mode(mode) || mode == m_pCfg->m_nScanMode) return;
    // The stored mode stays in force, and the panel is refreshed because it may show the refused
    // choice.
    if (mode == 3 && m_pGr->m_nDisplayMode == 1) {  // no rotation in a B-scan
        services().RefreshPanel(*this);
        return;
    }
    // Both states are taken before m_nScanMode changes, because only entering or leaving the
    // sector modes touches the overlay. A change between 1 and 2 leaves the lines alone.
    const bool wasSector = sector_mode();
    const bool isSector = mode == 1 || mode == 2;
    if (wasSector && !isSector) {
        for (CSonarGr* gr : m_arrGr) {
            // The call flips the overlay, so m_bSectorLines is tested first; without the test, a
            // view already in the wanted state would be switched the wrong way.
            if (gr->m_bReady && gr->m_bSectorLines) gr->ToggleSectorOverlay();
        }
    } else if (!wasSector && isSector) {
        for (CSonarGr* gr : m_arrGr) {
            if (gr->m_bReady && !gr->m_bSectorLines) gr->ToggleSectorOverlay();
        }
        // Centre and size are queued ahead of the mode command 7, so the sector is sent before the
        // mode that uses it.
        queue(6);
        queue(5);
    }
    m_pCfg->m_nScanMode = mode;
    queue(7);
    changed(7, mode);
}

void CSonar::SetSectorCentre(uint16_t degrees, int refreshPanel) {
    if (!m_pGr) return;
    // The signed 16-bit reading lets callers pass negative bearings: -10 arrives as 65526, is read
    // as -10 again and becomes 350.
    const int c = static_cast<int16_t>(degrees);
    const uint16_t centre = static_cast<uint16_t>(((c % 360) + 360) % 360);
    if (centre == m_pCfg->m_nSectorCentre) return;
    m_pCfg->m_nSectorCentre = centre;
    if (sector_mode()) {
        for (CSonarGr* gr : m_arrGr) {
            if (gr->m_bReady) gr->DrawSectorLines();  // removes the old lines, draws the new ones
        }
    }
    queue(6);
    if (refreshPanel) services().ShowSectorCentre(*this, centre);
    changed(6, centre);
}

void CSonar::SetSectorSize(uint16_t degrees) {
    if (!m_pGr || !valid_sector_size(degrees) || degrees == m_pCfg->m_nSectorSize) return;
    m_pCfg->m_nSectorSize = degrees;
    if (sector_mode()) {
        for (CSonarGr* gr : m_arrGr) {
            if (gr->m_bReady) gr->DrawSectorLines();
        }
    }
    queue(5);
    changed(5, degrees);
}

void CSonar::SetRange(uint16_t metres) {
    if (metres < kMinRange) metres = kMinRange;
    // The maximum is applied last, so it wins if it is ever below kMinRange. The comparison then
    // uses the clamped value.
    if (metres > m_pCfg->m_nMaxRange) metres = m_pCfg->m_nMaxRange;
    if (metres == m_pCfg->m_nRange) return;
    m_pCfg->m_nRange = metres;
    m_pCfg->m_bRangeChanged = 1;
    // The zoom is cancelled before the window changes, and the views are redrawn only after
    // SetFullRange() has given them the new one.
    for (CSonarGr* gr : m_arrGr) gr->CancelZoom();
    SetFullRange();
    if (m_pCfg->m_nTxPower == 2) queue(22);
    redraw_views();
    changed(10, metres);
}

void CSonar::SetRangePercent(uint8_t step) {
    // Steps 0 to 3 give 10, 20, 50 and 100 percent of the maximum: with 200 m these are 20, 40,
    // 100 and 200 m. SetRange() raises a result below the minimum.
    static constexpr unsigned divisor[] = {10, 5, 2, 1};
    if (step > 3) return;
    SetRange(static_cast<uint16_t>(m_pCfg->m_nMaxRange / divisor[step]));
}

void CSonar::SetHeadType(uint8_t type, uint16_t kHz) {
    // Type and frequency are checked and stored as a pair, so a change of either one runs the
    // whole sequence below.
    if (!valid_frequency(type, kHz)) return;
    if (type == m_pCfg->m_nHeadType && kHz == m_pCfg->m_nFrequency) return;
    m_pCfg->m_nHeadType = type;
    m_pCfg->m_nFrequency = kHz;
    m_pCfg->m_bRangeChanged = 1;
    for (CSonarGr* gr : m_arrGr) gr->CancelZoom();
    SetFullRange();
    ApplyConfig(1);
    if (m_pGr) m_pGr->Redraw();
    services().RefreshPanel(*this);
    m_pLink->OpenRxPort(m_pLink->m_nRxPort);
    m_pLink->m_bPortsOk = 0;  // the port set is opened again on the next turn
    changed(31, type);
}

void CSonar::SetUnits(uint8_t units) {
    if (!valid_units(units) || units == m_pCfg->m_nUnits) return;
    m_pCfg->m_nUnits = units;
    SetUnitParams();
    services().RefreshPanel(*this);
    if (m_pGr) m_pGr->Redraw();
    changed(-1, units);
}

void CSonar::SetReverse() {
    m_pCfg->m_bReverse = m_pCfg->m_bReverse ? 0 : 1;
    queue(kCmdReverse);
    changed(15, static_cast<int>(m_pCfg->m_bReverse));
}

void CSonar::SetSound(int on) { m_pCfg->m_bSound = on ? 1 : 0; }

void CSonar::SetOrigin(uint8_t origin) {
    // The origin has a meaning only in display mode 0; the other modes keep theirs unchanged.
    if (!m_pGr || m_pGr->m_nDisplayMode != 0 || !valid_origin(origin) || origin == m_pGr->m_nOrigin) return;
    m_pGr->CancelZoom();
    m_pGr->m_nOrigin = origin;
    // ClipScanToOriginDefaults() reads m_nOrigin, so the new origin must be stored by now. In scan
    // mode 0 there is no sector to fit.
    if (m_pCfg->m_nScanMode != 0) ClipScanToOriginDefaults();
    SetFullRange();
    m_pGr->Redraw();
    changed(43, origin);
}

void CSonar::SetQuickSector() {
    SetScanMode(1);
    // The cast goes through int because converting a negative double straight to an unsigned type
    // is undefined. A bearing of -10.7 is cut to -10 and SetSectorCentre() makes it 350.
    SetSectorCentre(static_cast<uint16_t>(static_cast<int>(std::trunc(m_dCursorBearing))), 1);
    SetSectorSize(static_cast<uint16_t>(m_nQuickSectorSize));
}

void CSonar::sync_mode_byte() {
    // The low three bits are kept and the rest is rebuilt. Bit 0x10 is inverted, set while video
    // is off: low bits 3, unit type 1 and video off, with the other modes 0, give 0x53.
    unsigned mode = CSensor::GetM3A0Mode() & 0x07u;
    if (m_pCfg->m_nSubseaUnitType == 1) mode |= 0x40;
    if (m_pCfg->m_nSubseaUnitType == 2) mode |= 0x80;
    if (m_nVideoMode) mode |= 0x20;
    if (!m_bVideoEnable) mode |= 0x10;
    if (m_nCommsMode) mode |= 0x08;
    CSensor::SetM3A0Mode(static_cast<unsigned char>(mode));
}

void CSonar::SetSubseaUnitType(uint8_t type) {
    if (!valid_subsea_unit_type(type)) return;
    if (type != m_pCfg->m_nSubseaUnitType) {
        m_pCfg->m_nSubseaUnitType = type;
        m_pLink->QueueDefaultCommands();
    }
    // Runs for an unchanged type too, so the mode byte is brought into line on each valid call.
    sync_mode_byte();
}

void CSonar::SetVideoMode(uint8_t mode) {
    m_nVideoMode = mode;
    sync_mode_byte();
}

void CSonar::SetCommsMode(uint8_t mode) {
    m_nCommsMode = mode;
    sync_mode_byte();
}

void CSonar::EnableVideo(int on) {
    m_bVideoEnable = on ? 1 : 0;
    sync_mode_byte();
}

void CSonar::CalcHeadFreqVars() { m_pCfg->CalcHeadFreqVars(); }
void CSonar::SetUnitParams() { m_pCfg->SetUnitParams(); }

void CSonar::ValidateConfig() {
    CSubseaCfg& c = *m_pCfg;
    if (c.m_nGain > 100) c.m_nGain = 100;
    if (c.m_nSectorSize == 0) c.m_nSectorSize = 1;
    if (c.m_nSectorSize > 360) c.m_nSectorSize = 360;
    if (c.m_nSpeedOfSound < kMinSpeedOfSound) c.m_nSpeedOfSound = kMinSpeedOfSound;
    if (c.m_nSpeedOfSound > kMaxSpeedOfSound) c.m_nSpeedOfSound = kMaxSpeedOfSound;
    if (c.m_nHeadOffset > 359) c.m_nHeadOffset = 359;
    c.Validate();  // and every other field into its domain
}

void CSonar::SetFullRange() {
    CSubseaCfg& c = *m_pCfg;
    c.CalcHeadFreqVars();
    c.m_nWindowStart = 0;
    // The window is in centimetres in 16 bits: 50 m gives 5000, and the largest whole range that
    // fits is 655 m.
    c.m_nWindowEnd = static_cast<uint16_t>(c.m_nRange * 100u);
    queue_with_timing(9);
    queue(10);
    c.m_dZeroOffset = 0.0;
    c.m_dFullRange = c.m_nRange;
    c.m_dDisplayStart = 0.0;
    c.m_dDisplayEnd = c.m_nRange;
    // Every view draws the new window from here on: a line of the old window would be stretched
    // onto the new one, and the picture would keep the old range's scale.
    for (CSonarGr* gr : m_arrGr) {
        gr->m_nWindowStartCm = c.m_nWindowStart;
        gr->m_nWindowEndCm = c.m_nWindowEnd;
    }
    // Tracking starts afresh because its earlier state belongs to the old window.
    m_Tracker.Reset();
}

void CSonar::SaveSector() {
    CSectorInfo s;
    s.m_nSectorCentre = m_pCfg->m_nSectorCentre;
    s.m_nSectorSize = m_pCfg->m_nSectorSize;
    s.m_nScanMode = m_pCfg->m_nScanMode;
    // Insertion at the front makes the list a stack: RestoreSector() takes the newest entry first.
    m_pCfg->m_arrSectors.insert(m_pCfg->m_arrSectors.begin(), s);
}

int CSonar::RestoreSector(int apply) {
    if (m_pCfg->m_arrSectors.empty()) return 0;
    // The entry is copied before the erase, which would leave a reference dangling. It is removed
    // even when apply is 0, so a loop on the return value ends.
    const CSectorInfo s = m_pCfg->m_arrSectors.front();
    m_pCfg->m_arrSectors.erase(m_pCfg->m_arrSectors.begin());
    if (apply) {
        // Centre and size go before the mode, so a switch into a sector mode draws its lines from
        // the restored sector.
        SetSectorCentre(static_cast<uint16_t>(s.m_nSectorCentre), 0);
        SetSectorSize(static_cast<uint16_t>(s.m_nSectorSize));
        SetScanMode(static_cast<uint8_t>(s.m_nScanMode));
    }
    return 1;
}

void CSonar::ClipScanToOriginDefaults() {
    if (!m_pGr) return;
    const unsigned origin = m_pGr->m_nOrigin;
    if (origin == 4) {
        // Back at the centre, the stack is emptied from newest to oldest, so the sector saved
        // first is applied last and stays.
        while (RestoreSector(1)) {}
        queue(7);
        return;
    }
    SaveSector();
    if (m_pCfg->m_nScanMode != 2) {
        SetScanMode(1);
        // SetScanMode() queues nothing when mode 1 is already set, so the command is queued here
        // in any case.
        queue(7);
    }
    // The bearing each origin faces, by origin number: origin 0 lies at the bottom right corner
    // and looks towards 315. Origin 4 has returned above, so its entry serves only numbers over 8.
    static constexpr int direction[9] = {315, 0, 45, 270, 0, 90, 225, 180, 135};
    const int dflt = direction[origin <= 8 ? origin : 4];
    const int d = static_cast<int>(m_pCfg->m_nSectorCentre) - dflt;
    const int h = static_cast<int>(m_pCfg->m_nSectorSize) / 2;
    // Both sector edges must lie within 45 degrees of the default. For default 45, centre 60 and
    // size 40 give offsets -5 and 35, so the sector is kept; centre 80 gives 15 and 55, so it is
    // replaced by 90 degrees about 45.
    if (std::abs(d - h) < 46 && std::abs(d + h) < 46) {
        queue(6);
        queue(5);
    } else {
        SetSectorSize(90);
        SetSectorCentre(static_cast<uint16_t>(dflt), 0);
    }
}

void CSonar::SetDefaultParameters() {
    if (m_strDefaultSettings.empty()) {
        m_pCfg->SetBuiltInDefaults();
        if (m_pGr) {
            m_pGr->m_nDisplayMode = 0;
            m_pGr->m_nOrigin = 4;
            m_pGr->m_bGrid = 0;
            m_pGr->m_nPalette = 0;
        }
    } else if (!services().LoadDefaultSettings(*this, m_strDefaultSettings)) {
        // The configuration block reads its head record whole or not at all.
        char text[600];
        std::snprintf(text, sizeof text, "Failed to load settings from '%s'.", m_strDefaultSettings.c_str());
        orvek::sensor::ui().message_box(kAppCaption, text, orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
        // Leaving here keeps a failed load from being marked as a change or applied.
        return;
    }
    m_pCfg->CalcHeadFreqVars();
    m_pCfg->m_bChanged = 1;
    ApplyConfig(1);
}

void CSonar::ApplyConfig(int redraw) {
    CSubseaCfg& c = *m_pCfg;
    BuildTvgCurves(c);
    if (m_pGr) m_pGr->CancelZoom();
    c.SetUnitParams();
    c.m_nBitsReq = c.m_nBits;
    c.m_nSamplesReq = c.m_nSamples;
    c.CalcHeadFreqVars();
    if (m_pGr) {
        // The display mode has priority over the scan mode: display mode 1 turns scan mode 3 into
        // 1, and display mode 2 forces scan mode 0.
        if (m_pGr->m_nDisplayMode == 1 && c.m_nScanMode == 3) c.m_nScanMode = 1;
        if (m_pGr->m_nDisplayMode == 2) c.m_nScanMode = 0;
        if ((c.m_nScanMode == 1 || c.m_nScanMode == 2) && m_pGr->m_bReady && !m_pGr->m_bSectorLines)
            m_pGr->ToggleSectorOverlay();
    }
    SetFullRange();
    // This goes before ValidateConfig(), which would only clamp to the nearest limit, 400 to 360
    // for example.
    if (!valid_sector_size(c.m_nSectorSize)) c.m_nSectorSize = 90;
    ValidateConfig();
    // The default commands are queued after validation, so they follow the corrected fields.
    m_pLink->QueueDefaultCommands();
    NetworkRefresh();
    services().RefreshPanel(*this);
    if (redraw) redraw_views();
    else UpdateImage(0);
}
