// Fuzz target: the sonar network commands, decoded from any bytes (6 bytes each) and applied to a
// sonar as the network link applies them; the sonar's record stays in its domains, and the sonar
// goes on pinging (simulated) between commands.
#include <cstddef>
#include <cstdint>

#include "offline_services.hpp"
#include "sonar/network_link.hpp"
#include "sonar/sonar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sonar::fuzz::UseOfflineServices();
    static CSonar* sonar = [] {
        auto* s = new CSonar;
        s->SetAddressId(const_cast<char*>(""));
        s->m_pCfg->m_bSimulate = 1;  // pings without a head
        return s;
    }();
    const size_t n = sonar::net::kCmdSize;
    for (size_t at = 0; at + n <= size; at += n) {
        sonar::net::SonarCmd cmd;
        if (!sonar::net::DecodeCmd(data + at, n, &cmd)) __builtin_trap();
        if (cmd.m_nId == sonar::net::kIdFullState) continue;  // answered by the link, applies nothing
        sonar->ApplyNetworkCommand(cmd.m_nId, cmd.m_nValue, cmd.m_nValue2);
        sonar::services().RefreshPanel(*sonar);
        const CSubseaCfg& c = *sonar->m_pCfg;
        if (!sonar::valid_bits(c.m_nBits) || !sonar::valid_samples(c.m_nSamples) ||
            !sonar::valid_head_type(c.m_nHeadType) || !sonar::valid_speed_of_sound(c.m_nSpeedOfSound))
            __builtin_trap();
        (void)sonar->Process();
        if (sonar->m_pLink->m_Line.m_nHeadBearing > 1023) __builtin_trap();
    }
    return 0;
}
