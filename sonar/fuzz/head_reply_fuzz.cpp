// Fuzz target: the head link's reply reading on arbitrary line bytes, under varied link settings.
#include <cstddef>
#include <cstdint>

#include "sensor/sensor.hpp"
#include "sonar/subsea_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static CSubseaLink* link = new CSubseaLink;  // one link, as a head's link lives on
    // The first bytes choose the settings a damaged record or a head could leave behind.
    link->m_nBits = data[0];
    link->m_nSamples = static_cast<uint16_t>(data[1] << 1);
    link->m_nHeadAxis = data[2] & 3;
    link->m_nHeadOffset = static_cast<uint16_t>(data[3] * 2);
    CSensor::EnableMultiDrop(data[2] & 4 ? 1 : 0);
    link->m_nAddress = data[3] & 7;
    link->m_nRxState = (data[2] & 8) ? 7 : 0;
    link->TakeBytes(data + 4, size - 4);
    for (uint8_t v : link->m_Line.m_Samples) {
        if (v > 127) __builtin_trap();
    }
    if (link->m_Line.m_nHeadBearing > 1023) __builtin_trap();
    return 0;
}
