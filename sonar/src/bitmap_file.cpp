// Bitmap files: DIB blocks from surfaces, BMP files written and read, painting and printing a block.
#include "sonar/bitmap_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace sonar {

namespace {

// File fields are little-endian, so they are put together byte by byte: bytes 34 12 give 0x1234
// whatever the host's byte order or the pointer's alignment. The caller guarantees two readable
// bytes.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    // The bytes are widened to unsigned before shifting, because a byte of 128 or more moved up by
    // 24 as a plain int would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Takes 32 bits and keeps the low 16, so DibFromBitmap can hand over a packed pixel expression
// without a cast.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Needs 40 readable bytes, which callers check first. Width and height are turned into signed
// numbers, since a negative height marks a picture stored top row first.
BitmapInfoHeader parse(const uint8_t* p) {
    BitmapInfoHeader h;
    h.biSize = u32(p);
    h.biWidth = static_cast<int32_t>(u32(p + 4));
    h.biHeight = static_cast<int32_t>(u32(p + 8));
    h.biPlanes = u16(p + 12);
    h.biBitCount = u16(p + 14);
    h.biCompression = u32(p + 16);
    h.biSizeImage = u32(p + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(u32(p + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(u32(p + 28));
    h.biClrUsed = u32(p + 32);
    h.biClrImportant = u32(p + 36);
    return h;
}

// The inverse of parse, with the same offsets: a field moved in one must move in the other. It
// writes exactly 40 bytes.
void store(uint8_t* p, const BitmapInfoHeader& h) {
    put32(p, h.biSize);
    put32(p + 4, static_cast<uint32_t>(h.biWidth));
    put32(p + 8, static_cast<uint32_t>(h.biHeight));
    put16(p + 12, h.biPlanes);
    put16(p + 14, h.biBitCount);
    put32(p + 16, h.biCompression);
    put32(p + 20, h.biSizeImage);
    put32(p + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    put32(p + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    put32(p + 32, h.biClrUsed);
    put32(p + 36, h.biClrImportant);
}

uint64_t image_bytes(const BitmapInfoHeader& h) {
    // The height is widened before it is negated, so even the lowest 32-bit value has a positive
    // counterpart.
    const uint64_t rows = static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
    return static_cast<uint64_t>(DibRowSize(h)) * rows;
}

bool valid_bits(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

/// Stores why a file was refused (when the caller asks) and gives the empty block.
DibBlock refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return {};
}

/// Why a header that names a compression is refused: only plain pixel rows are read.
std::string compression_text(uint32_t compression) {
    switch (compression) {
    case 1: return "run-length compressed bitmaps (8 bits) are not read";
    case 2: return "run-length compressed bitmaps (4 bits) are not read";
    case 3: return "bitmaps with bit fields are not read";
    default: return "bitmaps of compression " + std::to_string(compression) + " are not read";
    }
}

}  // namespace

// A block too short for a header gives zeros in every field, so DibPixel and PrintBand see a
// picture without width and stop there.
BitmapInfoHeader DibHeader(const DibBlock& dib) {
    if (dib.size() < 40) return BitmapInfoHeader{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return parse(dib.data());
}

uint32_t CountDibColours(const BitmapInfoHeader& h) {
    // A count in the header wins over the one implied by the bit depth, also above 8 bits, where a
    // table may still stand before the pixels. The 12-byte header has no such field, so for it
    // only the depth counts, and biSize must be set before this is called.
    if (h.biSize != 12 && h.biClrUsed != 0) return h.biClrUsed;
    switch (h.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// Table entries take 3 bytes after a 12-byte header and 4 after any other. Blocks from
// ReadDibHeader carry a 40-byte header, so theirs take 4.
uint32_t DibPaletteSize(const BitmapInfoHeader& h) { return CountDibColours(h) * (h.biSize == 12 ? 3u : 4u); }

uint32_t DibRowSize(const BitmapInfoHeader& h) {
    const uint64_t w = h.biWidth > 0 ? static_cast<uint64_t>(h.biWidth) : 0;
    // Rows are padded to whole 32-bit words. Three pixels at 24 bits are 72 bits: (72 + 31) / 32 =
    // 3 words, so 12 bytes, of which 9 hold pixels. The sum is done in 64 bits; a width of zero or
    // less gives 0.
    return static_cast<uint32_t>(((h.biBitCount * w + 31) / 32) * 4);
}

// An offset into the block, not a pointer. It counts on a 40-byte header followed directly by the
// colour table.
std::size_t DibBits(const DibBlock& dib) { return 40 + DibPaletteSize(DibHeader(dib)); }

// --- Capture ----------------------------------------------------------------------------------------------
std::unique_ptr<gfx::Surface> CopyRectToBitmap(const gfx::Surface& dc, const gfx::Rect& rect) {
    // An empty or inverted rectangle gives null, as does a failed blit, so callers have one test
    // for both.
    if (rect.Width() <= 0 || rect.Height() <= 0) return nullptr;
    auto bmp = std::make_unique<gfx::Surface>(rect.Width(), rect.Height(), dc.Bpp());
    // The copy gets the source's palette too, since DibFromBitmap asks the copy, not the source,
    // what colour a pixel value stands for.
    bmp->m_pPalette = dc.m_pPalette;
    if (bmp->Blt({0, 0, rect.Width(), rect.Height()}, dc, rect) != gfx::kDDOk) return nullptr;
    return bmp;
}

DibBlock DibFromBitmap(const gfx::Surface* bmp, uint32_t compression, uint16_t bitCount) {
    if (!bmp || bmp->Width() <= 0 || bmp->Height() <= 0) return {};
    // Bit count 0: the bitmap's own bits per pixel.
    if (bitCount == 0) bitCount = static_cast<uint16_t>(bmp->Bpp());
    if (compression != 0 || (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)) return {};
    // Only an 8-bit surface has indices to store, so a request for 8 bits from any other depth is
    // met with 24-bit colours.
    if (bitCount == 8 && bmp->Bpp() != 8) bitCount = 24;
    BitmapInfoHeader h;
    h.biWidth = bmp->Width();
    h.biHeight = bmp->Height();
    h.biBitCount = bitCount;
    // Width, height and bit count must be in place by now, because the row size is worked out from
    // them.
    h.biSizeImage = static_cast<uint32_t>(image_bytes(h));
    const uint32_t table = DibPaletteSize(h);
    // The zero fill matters: row padding, the fourth byte of table entries and the top byte of
    // 32-bit pixels are not written below.
    DibBlock dib(40 + table + h.biSizeImage, 0);
    store(dib.data(), h);
    if (bitCount == 8) {
        for (int i = 0; i < 256; ++i) {
            // A COLORREF keeps red in its lowest byte, while the file wants blue first. RGB(1, 2,
            // 3) is 0x030201 and is stored as 3, 2, 1, 0.
            const COLORREF c = bmp->ColourOfPixel(static_cast<uint32_t>(i));
            uint8_t* e = dib.data() + 40 + 4 * i;
            e[0] = static_cast<uint8_t>(c >> 16);
            e[1] = static_cast<uint8_t>(c >> 8);
            e[2] = static_cast<uint8_t>(c);
        }
    }
    const uint32_t row = DibRowSize(h);
    for (int y = 0; y < bmp->Height(); ++y) {
        // The height is stored positive, which means bottom row first, so the surface's top row
        // goes last: with 3 rows, y = 0 lands in row 2.
        uint8_t* p = dib.data() + 40 + table + static_cast<std::size_t>(bmp->Height() - 1 - y) * row;
        for (int x = 0; x < bmp->Width(); ++x) {
            const uint32_t v = bmp->ReadPixel(x, y);
            if (bitCount == 8) {
                p[x] = static_cast<uint8_t>(v);
                continue;
            }
            const COLORREF c = bmp->ColourOfPixel(v);
            uint8_t* q = p + static_cast<std::size_t>(x) * (bitCount / 8);
            // The low three bits of each channel are lost here. RGB(255, 128, 0) becomes 31, 16,
            // 0, packed as 0x7E00; DibPixel later widens it to 255, 132, 0.
            if (bitCount == 16) {
                // Without bit fields a 16-bit pixel is 5 bits each of red, green and blue.
                put16(q, ((c & 0xF8u) << 7) | ((c >> 6) & 0x3E0u) | ((c >> 19) & 0x1Fu));
                continue;
            }
            q[0] = static_cast<uint8_t>(c >> 16);
            q[1] = static_cast<uint8_t>(c >> 8);
            q[2] = static_cast<uint8_t>(c);
        }
    }
    return dib;
}

// --- Files ---------------------------------------------------------------------------------------------------
std::size_t ReadHuge(std::FILE* file, void* buffer, std::size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    std::size_t left = count;
    while (left > 0) {
        const std::size_t piece = std::min<std::size_t>(left, 32768);
        if (std::fread(p, 1, piece, file) != piece) return 0;
        p += piece;
        left -= piece;
    }
    return count;
}

// The writing twin of ReadHuge, with the same pieces and the same 0 for any short write.
std::size_t WriteHuge(std::FILE* file, const void* buffer, std::size_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    std::size_t left = count;
    while (left > 0) {
        const std::size_t piece = std::min<std::size_t>(left, 32768);
        if (std::fwrite(p, 1, piece, file) != piece) return 0;
        p += piece;
        left -= piece;
    }
    return count;
}

bool WriteBitmapFile(const char* path, const DibBlock& dib) {
    if (dib.size() < 40 || !path) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    uint8_t head[14] = {'B', 'M'};
    // Total size goes at byte 2 and the distance to the pixels at byte 10; the reserved bytes
    // between stay zero. With a 256-colour table that distance is 14 + 40 + 1024 = 1078. The block
    // itself follows unchanged.
    put32(head + 2, static_cast<uint32_t>(dib.size() + 14));
    put32(head + 10, static_cast<uint32_t>(14 + DibHeader(dib).biSize + DibPaletteSize(DibHeader(dib))));
    bool ok = std::fwrite(head, 1, 2, f) == 2 && std::fwrite(head + 2, 1, 12, f) == 12;
    ok = ok && WriteHuge(f, dib.data(), dib.size()) == dib.size();
    // The close stands on the left of the && so that it runs even after a failed write.
    ok = std::fclose(f) == 0 && ok;  // a short write or a failed close is a failure
    return ok;
}

// Returns the header, rewritten to 40 bytes, and the colour table with 4-byte entries, and leaves
// the file at the first pixel byte, where ReadBitmapFile goes on. The file stays open and belongs
// to the caller. An empty block means refusal.
DibBlock ReadDibHeader(std::FILE* file, std::string* why) {
    if (!file) return refuse(why, "no file");
    // Offsets in the file header count from its first byte, so the starting position is kept and
    // added again before the final seek.
    const long start = std::ftell(file);
    if (start < 0) return refuse(why, std::strerror(errno));
    uint8_t fh[14];
    uint32_t offset = 0;
    const bool fileHeader = std::fread(fh, 1, 14, file) == 14 && fh[0] == 'B' && fh[1] == 'M';
    if (fileHeader) {
        offset = u32(fh + 10);
    } else {
        offset = 0;
        // No "BM" mark: the bytes just read may already be the info header, so they are read again
        // from the start.
        std::fseek(file, start, SEEK_SET);
    }
    uint8_t raw[40];
    const std::size_t got = std::fread(raw, 1, 40, file);
    BitmapInfoHeader h;
    bool core = false;
    // The 12-byte header has 16-bit unsigned sizes and no compression or colour count, so the
    // missing fields are filled in here and the checks below can treat both kinds alike.
    if (got >= 12 && u32(raw) == 12) {
        core = true;
        h.biSize = 12;
        h.biWidth = u16(raw + 4);
        h.biHeight = u16(raw + 6);
        h.biPlanes = u16(raw + 8);
        h.biBitCount = u16(raw + 10);
        h.biCompression = 0;
        h.biSizeImage = 0;
        h.biClrUsed = h.biClrImportant = CountDibColours(h);
        // Up to 40 bytes were read for a 12-byte header. After a full read this steps back 28, to
        // the colour table.
        std::fseek(file, -static_cast<long>(got - 12), SEEK_CUR);  // back to just after the core header
    } else {
        // Without the file header a file is read as a bitmap only when it begins with one of the
        // two headers: anything else (a picture of another format named ".bmp") is no bitmap.
        if (!fileHeader && (got < 40 || u32(raw) != 40)) return refuse(why, "not a bitmap file");
        if (got < 40) return refuse(why, "not a bitmap file (its header is cut short)");
        if (u32(raw) != 40)
            return refuse(why, "bitmaps with a header of " + std::to_string(u32(raw)) + " bytes are not read");
        h = parse(raw);
    }
    // What the file says is checked before anything is sized from it.
    if (h.biCompression != 0) return refuse(why, compression_text(h.biCompression));
    if (!valid_bits(h.biBitCount))
        return refuse(why, "bitmaps of " + std::to_string(h.biBitCount) + " bits per pixel are not read");
    const std::string size = std::to_string(h.biWidth) + " x " + std::to_string(h.biHeight) + " pixels";
    if (h.biWidth <= 0 || h.biHeight == 0) return refuse(why, "a picture of " + size + " holds nothing");
    // Both signs of the height are bounded, so later code may negate it as a plain int, and the
    // row size fits 32 bits.
    if (h.biWidth > kMaxBitmapSide || h.biHeight > kMaxBitmapSide || h.biHeight < -kMaxBitmapSide)
        return refuse(
            why, "too large (" + size + "; at most " + std::to_string(kMaxBitmapSide) + " pixels a side are read)");
    // The table can hold no more entries than an index can reach: 2, 16 or 256. Deeper pictures
    // may carry up to 256, so the table allocated below stays within 1024 bytes.
    const uint32_t limit = h.biBitCount <= 8 ? (1u << h.biBitCount) : 256u;
    if (h.biClrUsed > limit)
        return refuse(why, "a colour table of " + std::to_string(h.biClrUsed) + " entries at " +
                               std::to_string(h.biBitCount) + " bits per pixel");
    // The geometry decides the image size, never a smaller field; beyond the limit it is refused
    // (which also keeps it inside the header's 32-bit field).
    const uint64_t image = image_bytes(h);
    if (image > kMaxBitmapImageBytes)
        return refuse(why, "too large (" + size + " at " + std::to_string(h.biBitCount) + " bits per pixel; at most " +
                               std::to_string(kMaxBitmapImageBytes >> 20) + " MiB of pixels are read)");
    const uint32_t colours = CountDibColours(h);
    h.biSizeImage = static_cast<uint32_t>(image);
    if (h.biClrUsed == 0) h.biClrUsed = colours;
    const uint32_t stored = h.biSize;
    // From here on the block describes itself with a 40-byte header, whichever kind the file had,
    // so that the readers of a block need only one layout.
    h.biSize = 40;
    DibBlock dib(40 + static_cast<std::size_t>(colours) * 4, 0);
    store(dib.data(), h);
    if (colours) {
        uint8_t* table = dib.data() + 40;
        if (core) {
            if (std::fread(table, 1, colours * 3, file) != colours * 3)
                return refuse(why, "its colour table is cut short");
            // The 3-byte entries were read packed at the front of the table and are spread to 4
            // bytes in place. Going from the last to the first keeps unread entries intact: entry
            // 1 is read from bytes 3 to 5 and written to 4 to 7, while entry 0 still waits in 0 to
            // 2. The three locals are needed because an entry's old and new places can overlap.
            for (int i = static_cast<int>(colours) - 1; i >= 0; --i) {
                const uint8_t b = table[3 * i], g = table[3 * i + 1], r = table[3 * i + 2];
                table[4 * i] = b;
                table[4 * i + 1] = g;
                table[4 * i + 2] = r;
                table[4 * i + 3] = 0;
            }
        } else if (std::fread(table, 1, colours * 4, file) != colours * 4) {
            return refuse(why, "its colour table is cut short");
        }
    }
    (void)stored;
    // The file may leave a gap between table and pixels, so a stated offset is followed. Offset 0,
    // as without a file header, means the pixels come right after the table.
    if (offset != 0) std::fseek(file, start + static_cast<long>(offset), SEEK_SET);
    return dib;
}

// Works on the caller's copy of the header: a zero image size or colour count is replaced by the
// computed one there, and the block is left alone.
bool GetDibInfo(const DibBlock& dib, BitmapInfoHeader* out) {
    if (dib.size() < 40 || !out) return false;
    *out = parse(dib.data());
    if (out->biSize != 12) {
        if (out->biSizeImage == 0) out->biSizeImage = static_cast<uint32_t>(image_bytes(*out));
        if (out->biClrUsed == 0) out->biClrUsed = CountDibColours(*out);
    }
    return true;
}

DibBlock ReadBitmapFile(const char* path, std::string* why) {
    if (!path) return refuse(why, "no file");
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return refuse(why, std::strerror(errno));
    DibBlock dib = ReadDibHeader(f, why);
    BitmapInfoHeader h;
    // When the reader refused the file it has already stored its reason, so only closing is left
    // to do.
    if (dib.empty() || !GetDibInfo(dib, &h)) {
        std::fclose(f);
        return {};
    }
    // The pixel area holds what the file holds from here on, at most the whole image: a short
    // file costs no more memory than its own size, and its missing rows read as zero.
    std::size_t held = h.biSizeImage;
    struct stat st {};
    const long at = std::ftell(f);
    // Only a regular file has a size to trust here; for anything else the whole image is reserved
    // and the last resize trims it. A 100 x 100 picture at 24 bits wants 30000 bytes, but with
    // 1000 left in the file only 1000 are added. A pixel offset beyond the end leaves none.
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && at >= 0)
        held = st.st_size > at ? std::min<std::size_t>(held, static_cast<std::size_t>(st.st_size - at)) : 0;
    const std::size_t bits = dib.size();
    dib.resize(bits + held, 0);
    std::size_t got = 0;
    while (got < held) {
        const std::size_t n = std::fread(dib.data() + bits + got, 1, std::min<std::size_t>(held - got, 32768), f);
        // Zero covers both end of file and a read error; what came before it is kept.
        if (n == 0) break;
        got += n;
    }
    dib.resize(bits + got);  // a file that shrank while being read
    std::fclose(f);
    return dib;
}

// --- Painting -------------------------------------------------------------------------------------------------
COLORREF DibPixel(const DibBlock& dib, int x, int y) {
    const BitmapInfoHeader h = DibHeader(dib);
    const int W = h.biWidth, H = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (x < 0 || y < 0 || x >= W || y >= H) return 0;
    const std::size_t table = 40 + DibPaletteSize(h);
    // A positive height means the bottom row comes first, so y is turned round; a negative one is
    // already in top-down order.
    const int row = h.biHeight > 0 ? H - 1 - y : y;
    const std::size_t at = table + static_cast<std::size_t>(row) * DibRowSize(h);
    // Blocks may end before their last row, as ReadBitmapFile allows, so each byte is fetched
    // through this check and reads as zero past the end.
    auto byte = [&](std::size_t i) -> uint8_t { return i < dib.size() ? dib[i] : 0; };
    auto entry = [&](unsigned index) -> COLORREF {
        // A header may declare fewer colours than the bit depth can index; an index beyond the
        // table is black instead of a read into the pixels.
        if (index >= CountDibColours(h)) return 0;
        const std::size_t e = 40 + static_cast<std::size_t>(index) * 4;
        return RGB(byte(e + 2), byte(e + 1), byte(e));
    };
    switch (h.biBitCount) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
    case 1: return entry((byte(at + x / 8) >> (7 - x % 8)) & 1);
    // Two pixels share a byte, the even x in the upper half.
    case 4: return entry((byte(at + x / 2) >> (x % 2 ? 0 : 4)) & 0xF);
    case 8: return entry(byte(at + x));
    case 16: {
        const unsigned v = byte(at + 2 * x) | (byte(at + 2 * x + 1) << 8);
        const unsigned r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
        // Five bits are widened to eight by repeating their top bits below, so 31 becomes 255 and
        // 0 stays 0; a plain shift would stop at 248.
        return RGB(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
    }
    case 24: return RGB(byte(at + 3 * x + 2), byte(at + 3 * x + 1), byte(at + 3 * x));
    case 32: return RGB(byte(at + 4 * x + 2), byte(at + 4 * x + 1), byte(at + 4 * x));
    default: return 0;
    }
}

// Scales the picture to fit w by h from the top left corner, without centring it; the uncovered
// rest is not touched. The fill colour is used only when the block has no header, and then for the
// whole rectangle.
bool PaintDib(gfx::Surface& dc, int x, int y, int w, int h, const DibBlock& dib, uint32_t fill) {
    if (dib.size() < 40) {
        const gfx::Rect r{x, y, x + w, y + h};
        return dc.ColourFill(fill, &r) == gfx::kDDOk;
    }
    const BitmapInfoHeader hd = DibHeader(dib);
    // Held in 64 bits because the products of picture and rectangle sides below can exceed an int.
    const int64_t W = hd.biWidth, H = hd.biHeight < 0 ? -static_cast<int64_t>(hd.biHeight) : hd.biHeight;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return false;
    // Proportions kept inside the rectangle, compared exactly.
    if (static_cast<int64_t>(w) * H > static_cast<int64_t>(h) * W) w = static_cast<int>(W * h / H);
    else h = static_cast<int>(H * w / W);
    // A 200 x 100 picture in a 100 x 100 rectangle is now 100 x 50. A very long, thin picture can
    // come down to 0 on one side; then the loops draw nothing. The cache asks the surface for each
    // distinct colour only once.
    std::unordered_map<COLORREF, uint32_t> cache;
    for (int dy = 0; dy < h; ++dy) {
        // Nearest source row, rounded down. The last one, (h - 1) * H / h, is still below H, so
        // the lookup stays inside the picture.
        const int sy = static_cast<int>(static_cast<int64_t>(dy) * H / h);
        for (int dx = 0; dx < w; ++dx) {
            const int sx = static_cast<int>(static_cast<int64_t>(dx) * W / w);
            const COLORREF c = DibPixel(dib, sx, sy);
            auto it = cache.find(c);
            if (it == cache.end()) it = cache.emplace(c, dc.PixelOfColour(c)).first;
            dc.WritePixel(x + dx, y + dy, it->second);
        }
    }
    return true;
}

// --- Printing -------------------------------------------------------------------------------------------------
void GetPrintRect(const Printer* printer, uint16_t mode, uint32_t width, uint32_t height, gfx::Rect* rc) {
    if (!printer || !rc) return;
    const int H = printer->nHorzRes, V = printer->nVertRes;
    if (mode == 0) {
        const double denom = static_cast<double>(printer->nLogPixelsX) * width;
        // The two resolutions correct for printer dots that are not square. On a page 2400 dots
        // wide, an 800 x 600 picture gets 1800 rows at 300 by 300 dots per inch, but 3600 at 300
        // by 600. A zero width or resolution gives height 0, and the cap below keeps the result
        // within an int.
        const double v = denom > 0 ? static_cast<double>(H) * height * printer->nLogPixelsY / denom : 0.0;
        *rc = {0, 0, H, static_cast<int>(std::min(v, 1.0e9))};
    } else if (mode == 1) {
        *rc = {0, 0, static_cast<int>(rc->left * static_cast<int64_t>(width)),
               static_cast<int>(rc->top * static_cast<int64_t>(height))};
    } else {
        *rc = {0, 0, H, V};
    }
}

// P is where the whole picture lies on the page and B the band being printed. Their overlap is
// mapped back to picture pixels, so that only that part is sent to the printer's stretch function.
bool PrintBand(Printer* printer, const gfx::Rect& P, const gfx::Rect& B, bool draw, const DibBlock& dib) {
    if (!draw) return true;
    if (!printer || !printer->stretch) return false;
    const BitmapInfoHeader h = DibHeader(dib);
    const int W = h.biWidth, H = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (W <= 0 || H <= 0) return false;
    // Printer dots per picture pixel, separately for each direction.
    const double xs = static_cast<double>(P.Width()) / W, ys = static_cast<double>(P.Height()) / H;
    const gfx::Rect R{std::max(P.left, B.left), std::max(P.top, B.top), std::min(P.right, B.right),
                      std::min(P.bottom, B.bottom)};
    // A band the picture does not reach is a success with nothing to draw.
    if (R.Width() <= 0 || R.Height() <= 0 || xs <= 0 || ys <= 0) return true;
    // With 2 dots per pixel, a band from dot 400 to 800 starts at pixel 200 and ends at 400 / 2 +
    // 200 = 400. Adding 0.5 rounds to the nearest pixel. The end is measured from the rounded
    // start, so the source width depends only on the overlap's width.
    const int x0 = static_cast<int>((R.left - P.left) / xs + 0.5);
    const int y0 = static_cast<int>((R.top - P.top) / ys + 0.5);
    const int x1 = static_cast<int>((R.right - R.left) / xs + x0 + 0.5);
    const int y1 = static_cast<int>((R.bottom - R.top) / ys + y0 + 0.5);
    // Source rows counted from the bottom (H - y1 up to H - y0) are rows y0 to y1 from the top.
    return printer->stretch(R, dib, {x0, y0, x1, y1});
}

void PrintDib(Printer* printer, const DibBlock& dib, uint16_t mode, uint16_t scaleX, uint16_t scaleY) {
    if (!printer || dib.size() < 40) return;
    const BitmapInfoHeader h = DibHeader(dib);
    // The scale factors travel in left and top, where GetPrintRect looks for them in mode 1, and
    // are overwritten by the final rectangle in every mode.
    gfx::Rect rc{scaleX, scaleY, 0, 0};
    GetPrintRect(printer, mode, static_cast<uint32_t>(h.biWidth), static_cast<uint32_t>(std::abs(h.biHeight)), &rc);
    // The same rectangle serves as place and band, so the picture goes out in one piece.
    PrintBand(printer, rc, rc, true, dib);
}

bool SaveViewBitmap(const gfx::Surface& dc, const gfx::Rect& rect, const char* path) {
    auto bmp = CopyRectToBitmap(dc, rect);
    if (!bmp) return false;
    // The zeros ask for uncompressed rows at the surface's own depth. A depth DibFromBitmap does
    // not store gives an empty block, and no file is opened.
    const DibBlock dib = DibFromBitmap(bmp.get(), 0, 0);
    if (dib.empty()) return false;
    return WriteBitmapFile(path, dib);
}

bool PrintViewBitmap(Printer* printer, const gfx::Surface& dc, const gfx::Rect& rect) {
    auto bmp = CopyRectToBitmap(dc, rect);
    if (!bmp) return false;
    const DibBlock dib = DibFromBitmap(bmp.get(), 0, 0);
    // Mode 0 fits the picture to the page width and does not use the two scale factors.
    if (!dib.empty()) PrintDib(printer, dib, 0, 1, 1);
    return false;
}

// True tells that the file was read; the reason for a refusal comes from ReadBitmapFile. A refused
// file leaves the surface untouched.
bool LoadViewBitmap(gfx::Surface& dc, const gfx::Rect& rect, const char* path, std::string* why) {
    const DibBlock dib = ReadBitmapFile(path, why);
    if (dib.empty()) return false;
    PaintDib(dc, rect.left, rect.top, rect.Width(), rect.Height(), dib);
    return true;
}

}  // namespace sonar
