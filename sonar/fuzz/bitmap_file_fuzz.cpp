// Fuzz target: bitmap files from any bytes, read, painted, written and read again; what a file can
// make the reader hold is bounded by the file and by the image limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sonar/bitmap_file.hpp"

namespace {

void put(const std::string& path, const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The files live in the target's private folder, one pair per process.
    static const std::string in = std::string(std::getenv("TEMP")) + "/bitmap-" + std::to_string(::getpid()) + ".bmp";
    static const std::string out = in + ".out.bmp";
    put(in, data, size);
    const sonar::DibBlock dib = sonar::ReadBitmapFile(in.c_str());
    if (dib.empty()) return 0;
    // Header and colour table (at most 256 entries), then no more pixel bytes than the file held.
    if (dib.size() > 40 + 1024 + size) __builtin_trap();
    sonar::BitmapInfoHeader h;
    if (!sonar::GetDibInfo(dib, &h) || h.biSize != 40 || h.biSizeImage > sonar::kMaxBitmapImageBytes) __builtin_trap();
    if (h.biWidth <= 0 || h.biWidth > sonar::kMaxBitmapSide || h.biHeight == 0) __builtin_trap();
    const int H = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    for (int y : {0, H / 2, H - 1})
        for (int x : {0, h.biWidth / 2, h.biWidth - 1}) (void)sonar::DibPixel(dib, x, y);
    sonar::gfx::Surface surface(32, 24, 32);
    (void)sonar::PaintDib(surface, 0, 0, 32, 24, dib);
    // Written and read again, the picture keeps its header.
    if (sonar::WriteBitmapFile(out.c_str(), dib)) {
        const sonar::DibBlock again = sonar::ReadBitmapFile(out.c_str());
        if (again.empty()) __builtin_trap();
        const sonar::BitmapInfoHeader a = sonar::DibHeader(again);
        if (a.biWidth != h.biWidth || a.biHeight != h.biHeight || a.biBitCount != h.biBitCount) __builtin_trap();
    }
    return 0;
}
