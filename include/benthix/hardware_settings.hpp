// The settings of the telemetry and video control unit and the register frames that carry them.
//
// The state and rules of "Telemetry and Video Setup": every change is sent to
// the unit with CSensor::SendControlCommand over the multi-drop port; the
// eleven settings are kept in [System] of "Benthix.ini".
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace benthix {

class CHardwareSettings {
public:
    static constexpr const char* kCaption = "Telemetry and Video Setup";
    static constexpr std::array<const char*, 5> kBauds{"9600", "57600", "62500", "115200", "230000"};
    static constexpr std::array<const char*, 6> kVideoModes{"NTSC (7.5 IRE)", "NTSC (no setup)", "PAL-M",
                                                            "PAL-N",          "PAL-I,G,H,B,D",   "PAL-comb N"};
    static constexpr std::array<const char*, 3> kBwFilters{"No Filter", "Low BW Filter", "High BW Filter"};
    static constexpr std::array<const char*, 3> kLineFilters{"3 Line Filter", "2 Line Filter", "No Filter"};
    static constexpr std::array<const char*, 2> kCommsModes{"Half-Duplex", "Full-Duplex"};

    int m_nDownBaud = 3;
    int m_nUpBaud = 3;
    int m_nVideoMode = 0;
    int m_nVideoInput = 0;  ///< 0 RGB, 1 S-VHS and composite: the channel of registers 0-4
    int m_nBwFilter = 0;
    int m_nLineFilter = 0;
    int m_bColourBar = 0;
    int m_nCommsMode = 0;
    int m_nFilterByte = 0;  ///< last value sent to register 3
    int m_nOutputControl = 0;
    int m_nVideoByte = 0;  ///< last value sent to register 0
    int m_bAdvanced = 0;
    int8_t m_nHorizontalShift = 0;
    int8_t m_nVerticalShift = 0;

    [[nodiscard]] int FilterByte() const { return m_nLineFilter * 4 + m_nBwFilter; }
    [[nodiscard]] int VideoByte() const;

    /// Reads the eleven keys of [System].
    void Load(const std::string& iniPath);
    /// Writes the eleven keys as decimal texts (the shifts signed).
    void Save(const std::string& iniPath) const;
    /// Sends every setting, in the unit's order.
    void ApplyHardwareSettings();

    // Control events (the members already hold the controls' values).
    void OnVideoChanged();   ///< video mode list, colour bar check
    void OnFilterChanged();  ///< either filter list
    void OnUpBaudChanged();
    void OnDownBaudChanged();
    void OnCommsModeChanged();
    void OnHorizontalSpin(int step);  ///< positive step: +1
    void OnVerticalSpin(int step);    ///< positive step: -1

    /// Commands that could not be written to the port since this was last cleared (the operator
    /// is told: a lost command would leave the unit set up otherwise than the dialog shows).
    int m_nFailedSends = 0;

private:
    void send(unsigned char reg, int channel, unsigned char value);
};

}  // namespace benthix
