// Fuzz target: playback of an arbitrary recording file (header, configuration and ping records).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "offline_services.hpp"
#include "sonar/recorder.hpp"
#include "sonar/sonar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The configuration records of a recording may select a network mode: kept, never connected.
    sonar::fuzz::UseOfflineServices();
    // One scratch file per process in its private folder, removed when the fuzzer ends.
    static const struct Scratch {
        std::string path =
            std::string(std::getenv("TEMP")) + "/sonar-recording-fuzz-" + std::to_string(::getpid()) + ".dat";
        ~Scratch() { std::remove(path.c_str()); }
    } scratch;
    const std::string& path = scratch.path;
    // The first bytes are a valid header now and then, so the records behind it are reached.
    std::string file = size > 0 && (data[0] & 1) ? std::string(1, '\x19') + sonar::kRecordHeader : std::string();
    file.append(reinterpret_cast<const char*>(data), size);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    CSonar s;
    s.SetAddressId(const_cast<char*>(""));
    if (sonar::play_from(s, path)) {
        for (int turn = 0; turn < 64 && s.VCRStatus() != sonar::kVcrStopped && s.VCRStatus() != sonar::kVcrPaused;
             ++turn) {
            s.m_pCfg->m_nRecorderState = sonar::kVcrFastForward;
            s.Process();
            if (s.m_pLink->m_Line.m_nHeadBearing > 1023) __builtin_trap();
        }
        s.VCRStop();
    }
    return 0;
}
