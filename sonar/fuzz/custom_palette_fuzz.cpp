// Fuzz target: custom palette files from any bytes: read into the "Custom" scheme, written, read
// again (the colours come back), and the scheme built into a palette.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sonar/config.hpp"
#include "sonar/sonar_gr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string in = std::string(std::getenv("TEMP")) + "/palette-" + std::to_string(::getpid()) + ".pal";
    static const std::string out = in + ".out.pal";
    if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::remove(out.c_str());
    LoadCustomPalette(in);
    COLORREF loaded[16];
    std::memcpy(loaded, g_CustomColours, sizeof loaded);
    SaveCustomPalette(out);
    for (COLORREF& c : g_CustomColours) c = RGB(1, 2, 3);
    LoadCustomPalette(out);
    if (std::memcmp(loaded, g_CustomColours, sizeof loaded) != 0) __builtin_trap();
    sonar::gfx::PaletteEntry entries[256];
    CSonarGr::BuildPalette(entries, 3);
    return 0;
}
