// Fuzz target: the configuration block reader on arbitrary bytes; the record must stay in its domains.
// A block that selects a network mode keeps it in the record: no broker is registered with.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/archive.hpp"
#include "offline_services.hpp"
#include "sonar/sonar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sonar::fuzz::UseOfflineServices();
    static CSonar* sonar = [] {
        auto* s = new CSonar;
        s->SetAddressId(const_cast<char*>(""));
        return s;
    }();
    orvek::framework::MemoryDevice dev(std::string(reinterpret_cast<const char*>(data), size));
    orvek::framework::CArchive ar(dev, orvek::framework::CArchive::load);
    try {
        sonar->Serialize(ar);
    } catch (const orvek::framework::CArchiveException&) {}
    const CSubseaCfg& c = *sonar->m_pCfg;
    if (!sonar::valid_bits(c.m_nBits) || !sonar::valid_samples(c.m_nSamples) ||
        !sonar::valid_head_type(c.m_nHeadType) || !sonar::valid_speed_of_sound(c.m_nSpeedOfSound) ||
        !sonar::valid_network_mode(c.m_nNetworkMode))
        __builtin_trap();
    return 0;
}
