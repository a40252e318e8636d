// Fuzz target: the network link's readers (ping line, command, server key, broker message list)
// on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sonar/network_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonar::net;
    SonarData d;
    if (DecodeData(data, size, &d)) {
        if (size != kDataSize || d.m_nHeadBearing > 1023) __builtin_trap();
        uint8_t again[kDataSize];
        EncodeData(d, again);
        for (std::size_t i = 2; i < kDataSize; ++i) {
            if (i == 7) continue;  // the bearing's high bits are dropped
            if (i != 6 && again[i] != data[i]) __builtin_trap();
        }
    }
    SonarCmd c;
    if (DecodeCmd(data, size, &c) && size != kCmdSize) __builtin_trap();
    const std::string text(reinterpret_cast<const char*>(data), size);
    ServerKey k;
    if (ParseServerKey(text, &k) && (k.m_nInstance == 0 || k.m_strHost.empty())) __builtin_trap();
    for (const std::string& server : ServersInList(text.data(), text.size())) {
        if (server.size() >= 256 || !ParseServerKey(server, nullptr)) __builtin_trap();
    }
    return 0;
}
