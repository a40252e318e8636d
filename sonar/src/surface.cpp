// The display's drawing layer: surfaces, colour conversion, fill, blit and the drawing context.
#include "sonar/surface.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sonar::gfx {

namespace {

// Draws into pixel surfaces held in memory at 8, 16, 24 or 32 bits and copies blocks between them,
// recording which rectangles changed. Canvas turns its pen, brush and text colours into raw pixel
// values through Surface::PixelOfColour once per shape, clips to the surface, writes straight into
// the rows and then marks the shape's rectangle. The row helpers neither clip nor mark, so the
// code that calls them has to do both. Blits first pick a conversion, prepare a table or cache for
// it, and then pass through copy_block. A lost surface refuses Lock, fill and blit until Restore
// succeeds.
constexpr const char* kErrorNames[kDDErrorCount] = {"DDERR_GENERIC",
                                                    "DDERR_UNSUPPORTED",
                                                    "DDERR_NOTINITIALIZED",
                                                    "DDERR_INVALIDPARAMS",
                                                    "DDERR_OUTOFMEMORY",
                                                    "DDERR_ALREADYINITIALIZED",
                                                    "DDERR_CANNOTATTACHSURFACE",
                                                    "DDERR_CANNOTDETACHSURFACE",
                                                    "DDERR_CURRENTLYNOTAVAIL",
                                                    "DDERR_EXCEPTION",
                                                    "DDERR_HEIGHTALIGN",
                                                    "DDERR_INCOMPATIBLEPRIMARY",
                                                    "DDERR_INVALIDCAPS",
                                                    "DDERR_INVALIDCLIPLIST",
                                                    "DDERR_INVALIDMODE",
                                                    "DDERR_INVALIDOBJECT",
                                                    "DDERR_INVALIDPIXELFORMAT",
                                                    "DDERR_INVALIDRECT",
                                                    "DDERR_LOCKEDSURFACES",
                                                    "DDERR_NO3D",
                                                    "DDERR_NOALPHAHW",
                                                    "DDERR_NOCLIPLIST",
                                                    "DDERR_NOCOLORCONVHW",
                                                    "DDERR_NOCOOPERATIVELEVELSET",
                                                    "DDERR_NOCOLORKEY",
                                                    "DDERR_NOCOLORKEYHW",
                                                    "DDERR_NODIRECTDRAWSUPPORT",
                                                    "DDERR_NOEXCLUSIVEMODE",
                                                    "DDERR_NOFLIPHW",
                                                    "DDERR_NOGDI",
                                                    "DDERR_NOMIRRORHW",
                                                    "DDERR_NOTFOUND",
                                                    "DDERR_NOOVERLAYHW",
                                                    "DDERR_NORASTEROPHW",
                                                    "DDERR_NOROTATIONHW",
                                                    "DDERR_NOSTRETCHHW",
                                                    "DDERR_NOT4BITCOLOR",
                                                    "DDERR_NOT4BITCOLORINDEX",
                                                    "DDERR_NOT8BITCOLOR",
                                                    "DDERR_NOTEXTUREHW",
                                                    "DDERR_NOVSYNCHW",
                                                    "DDERR_NOZBUFFERHW",
                                                    "DDERR_NOZOVERLAYHW",
                                                    "DDERR_OUTOFCAPS",
                                                    "DDERR_OUTOFVIDEOMEMORY",
                                                    "DDERR_OVERLAYCANTCLIP",
                                                    "DDERR_OVERLAYCOLORKEYONLYONEACTIVE",
                                                    "DDERR_PALETTEBUSY",
                                                    "DDERR_COLORKEYNOTSET",
                                                    "DDERR_SURFACEALREADYATTACHED",
                                                    "DDERR_SURFACEALREADYDEPENDENT",
                                                    "DDERR_SURFACEBUSY",
                                                    "DDERR_CANTLOCKSURFACE",
                                                    "DDERR_SURFACEISOBSCURED",
                                                    "DDERR_SURFACELOST",
                                                    "DDERR_SURFACENOTATTACHED",
                                                    "DDERR_TOOBIGHEIGHT",
                                                    "DDERR_TOOBIGSIZE",
                                                    "DDERR_TOOBIGWIDTH",
                                                    "DDERR_UNSUPPORTEDFORMAT",
                                                    "DDERR_UNSUPPORTEDMASK",
                                                    "DDERR_VERTICALBLANKINPROGRESS",
                                                    "DDERR_WASSTILLDRAWING",
                                                    "DDERR_XALIGN",
                                                    "DDERR_INVALIDDIRECTDRAWGUID",
                                                    "DDERR_DIRECTDRAWALREADYCREATED",
                                                    "DDERR_NODIRECTDRAWHW",
                                                    "DDERR_PRIMARYSURFACEALREADYEXISTS",
                                                    "DDERR_NOEMULATION",
                                                    "DDERR_REGIONTOOSMALL",
                                                    "DDERR_CLIPPERISUSINGHWND",
                                                    "DDERR_NOCLIPPERATTACHED",
                                                    "DDERR_NOHWND",
                                                    "DDERR_HWNDSUBCLASSED",
                                                    "DDERR_HWNDALREADYSET",
                                                    "DDERR_NOPALETTEATTACHED",
                                                    "DDERR_NOPALETTEHW",
                                                    "DDERR_BLTFASTCANTCLIP",
                                                    "DDERR_NOBLTHW",
                                                    "DDERR_NODDROPSHW",
                                                    "DDERR_OVERLAYNOTVISIBLE",
                                                    "DDERR_NOOVERLAYDEST",
                                                    "DDERR_INVALIDPOSITION",
                                                    "DDERR_NOTAOVERLAYSURFACE",
                                                    "DDERR_EXCLUSIVEMODEALREADYSET",
                                                    "DDERR_NOTFLIPPABLE",
                                                    "DDERR_CANTDUPLICATE",
                                                    "DDERR_NOTLOCKED",
                                                    "DDERR_CANTCREATEDC",
                                                    "DDERR_NODC",
                                                    "DDERR_WRONGMODE",
                                                    "DDERR_IMPLICITLYCREATED",
                                                    "DDERR_NOTPALETTIZED",
                                                    "DDERR_UNSUPPORTEDMODE",
                                                    "DDERR_NOMIPMAPHW",
                                                    "DDERR_INVALIDSURFACETYPE",
                                                    "DDERR_DCALREADYCREATED",
                                                    "DDERR_CANTPAGELOCK",
                                                    "DDERR_CANTPAGEUNLOCK",
                                                    "DDERR_NOTPAGELOCKED"};

// The colours of palette indexes 0 to 9, looked up by system_colour directly by index.
constexpr COLORREF kSystemLow[10] = {RGB(0, 0, 0),       RGB(128, 0, 0),    RGB(0, 128, 0),   RGB(128, 128, 0),
                                     RGB(0, 0, 128),     RGB(128, 0, 128),  RGB(0, 128, 128), RGB(192, 192, 192),
                                     RGB(192, 220, 192), RGB(166, 202, 240)};
// Entry i here belongs to palette index 246 + i. Index 249, for example, reads entry 3, which is
// pure red.
constexpr COLORREF kSystemHigh[10] = {RGB(255, 251, 240), RGB(160, 160, 164), RGB(128, 128, 128), RGB(255, 0, 0),
                                      RGB(0, 255, 0),     RGB(255, 255, 0),   RGB(0, 0, 255),     RGB(255, 0, 255),
                                      RGB(0, 255, 255),   RGB(255, 255, 255)};

// A COLORREF keeps red in its low byte, whereas the 24 and 32-bit pixels made by PixelOfColour
// keep blue there. Colours and pixels must therefore go through the conversion methods and cannot
// be exchanged as plain numbers.
inline int red_of(COLORREF c) { return static_cast<int>(c & 0xFF); }
inline int green_of(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int blue_of(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

// 5 x 7 glyphs (rows top first, bit 4 = left column) of the characters labels use; others draw blank.
struct Glyph {
    // May be negative where char is signed, so lookups convert it to unsigned char first.
    char c;
    // Five low bits per row: 0x10 is the leftmost column, 0x04 the middle one and 0x1F a full bar.
    uint8_t rows[7];
};
// The order of the entries is free, because glyph_of spreads them into a table indexed by
// character. If a character stood here twice, the later entry would win.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}},
    // Capitals and the marks of marker labels and lost targets.
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    // The other small letters and marks: every printable ASCII character shows.
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
    {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}},
    {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
    {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}},
    {'q', {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}},
    {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}},
    {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
    {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}},
    {'*', {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}},
    {'@', {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}},
    {';', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}},
    {'"', {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00}},
    {'~', {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00}},
    {'^', {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}},
    {'$', {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}},
    {'\\', {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}},
    {'|', {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'{', {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02}},
    {'}', {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08}},
    {'`', {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}},
    {'\xB0', {0x0C, 0x12, 0x12, 0x0C, 0x00, 0x00, 0x00}},  // the degree sign of the Latin-1 texts
};

// Turns the glyph list into a 256-entry pointer table on the first call, so that later lookups are
// one index. The result points into kGlyphs and stays valid for the whole run; it is null for a
// character without a glyph, which text() draws as an empty cell.
const uint8_t* glyph_of(char c) {
    static const auto table = [] {
        struct Table {
            const uint8_t* rows[256] = {};
        } t;
        // The cast matters for the degree sign: '\xB0' is -80 as a signed char and would index in
        // front of the table, but 176 as unsigned.
        for (const Glyph& g : kGlyphs) t.rows[static_cast<unsigned char>(g.c)] = g.rows;
        return t;
    }();
    return table.rows[static_cast<unsigned char>(c)];
}

// Sorting by row and then column brings equal points together, which std::unique needs because it
// drops adjacent duplicates only. Polyline relies on the result: under the inverting mix a pixel
// visited twice would return to its old value.
void sort_unique(std::vector<Point>& pts) {
    std::sort(pts.begin(), pts.end(),
              [](const Point& a, const Point& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
}

// Atomic, so surfaces made on different threads still get distinct numbers. Counting starts at 1,
// which leaves 0 unused as a serial.
std::atomic<uint64_t> g_nextSerial{1};

// Pixel access within a row, without bounds (the callers clip).
inline uint32_t get_px(const uint8_t* row, int x, int bpp) {
    switch (bpp) {
    case 8: return row[x];
    // Assembled from bytes, low byte first, so the row needs no particular alignment and the
    // result does not depend on the processor's byte order.
    case 16: return static_cast<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
    case 24: return static_cast<uint32_t>(row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16));
    default: {
        uint32_t v;
        // memcpy reads the four bytes without any demand on alignment or type; the offset is
        // computed in ptrdiff_t to keep the multiplication out of int.
        std::memcpy(&v, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
        return v;
    }
    }
}

// The counterpart of get_px with the same byte order. Bits of v above the pixel's depth are
// dropped for 8, 16 and 24 bits. Nothing is marked as changed here.
inline void put_px(uint8_t* row, int x, int bpp, uint32_t v) {
    switch (bpp) {
    case 8: row[x] = static_cast<uint8_t>(v); break;
    case 16:
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        break;
    case 24:
        row[3 * x] = static_cast<uint8_t>(v);
        row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
        break;
    default: std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &v, 4); break;
    }
}

/// n 32-bit pixels of one value (rows of 32-bit surfaces are 4-byte aligned; wchar_t is 32 bits
/// here, and the C library fills wide characters as fast as bytes).
void fill_32(uint8_t* dst, uint32_t v, std::size_t n) {
    // wmemset counts in wchar_t units. With a 16-bit wchar_t it would cut v in half and cover only
    // half of the bytes, so the build stops there instead.
    static_assert(sizeof(wchar_t) == 4);
    std::wmemset(reinterpret_cast<wchar_t*>(dst), static_cast<wchar_t>(v), n);
}

/// One value over the pixels [x0, x1] of a row (x0 <= x1).
void fill_px(uint8_t* row, int x0, int x1, int bpp, uint32_t v) {
    // Both ends are included, so 3 to 7 gives 5 pixels. Ends in the wrong order could give a
    // negative number, which becomes a huge size_t; callers therefore drop empty spans first.
    const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
    switch (bpp) {
    case 8: std::memset(row + x0, static_cast<int>(v & 0xFF), n); break;
    case 32: fill_32(row + 4 * static_cast<std::ptrdiff_t>(x0), v, n); break;
    default:
        // Depths of 16 and 24 bits have no matching library fill and are written pixel by pixel.
        for (int x = x0; x <= x1; ++x) put_px(row, x, bpp, v);
        break;
    }
}

/// The inverting mix over the pixels [x0, x1] of a row.
void invert_px(uint8_t* row, int x0, int x1, int bpp, uint32_t mask) {
    if (bpp == 8) {
        // At 8 bits the palette index is inverted and not the colour it stands for: index 0
        // becomes 255 and index 10 becomes 245. The mask is not needed, as the cast keeps just
        // eight bits.
        for (int x = x0; x <= x1; ++x) row[x] = static_cast<uint8_t>(~row[x]);
        return;
    }
    // The mask cuts the inverted value back to the pixel's depth: at 16 bits 0x1234 turns into
    // 0xEDCB. Applying the same inversion again restores the old pixel, which is why shapes take
    // care to touch a pixel once.
    for (int x = x0; x <= x1; ++x) put_px(row, x, bpp, ~get_px(row, x, bpp) & mask);
}

// The smallest rectangle that covers both. An empty rectangle would still pull the result towards
// its coordinates, so DirtyRegion::Add drops empty ones beforehand.
Rect unite(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
// Multiplied in 64 bits, since width times height may not fit an int.
long long area(const Rect& r) { return static_cast<long long>(r.Width()) * r.Height(); }

/// The Bresenham walk of the platform's line rule from a to b, the end point excluded: each
/// pixel of the line once, handed to `plot`.
template <typename Plot>
void walk_line(Point a, Point b, Plot&& plot) {
    // Widened before subtracting: the distance between two far-apart int coordinates can exceed
    // the range of int.
    const long long dx = std::llabs(static_cast<long long>(b.x) - a.x);
    const long long dy = std::llabs(static_cast<long long>(b.y) - a.y);
    // Equal coordinates give a step of -1, but it is not used: with dx = 0 the x test below fails
    // on every turn, and with dy = 0 the y test does.
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    long long err = dx - dy;
    int x = a.x, y = a.y;
    // The loop stops on reaching b before plotting it, so equal points plot nothing. From (0,0) to
    // (3,1), err starts at 2 and the plotted pixels are (0,0), (1,0) and (2,1).
    while (!(x == b.x && y == b.y)) {
        plot(x, y);
        // Taken once before either step changes err, so both tests judge the same state. When both
        // hold, the walk moves diagonally.
        const long long e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

/// The end of the run of v that goes on at s[e]: the first index from e on (below n) whose byte
/// is not v, sixteen bytes a compare where the processor has them.
inline int run_end(const uint8_t* s, int e, int n, uint8_t v) {
#if defined(__SSE2__)
    // Sixteen copies of v, to be compared with sixteen source bytes at once.
    const __m128i all = _mm_set1_epi8(static_cast<char>(v));
    // Loads stay inside the n bytes; a remainder of fewer than sixteen is left to the byte loop
    // below.
    for (; e + 16 <= n; e += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + e));
        // The move mask has one bit per equal byte, so its complement marks the differing ones.
        // With bytes 0 to 3 equal and byte 4 different, the lowest set bit of other is bit 4 and
        // the run ends at e + 4. The test for zero is needed because counting trailing zeros of 0
        // is undefined.
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, all))) & 0xFFFFu;
        if (other) return e + __builtin_ctz(other);
    }
#endif
    while (e < n && s[e] == v) ++e;
    // Equals n when the run lasts to the end of the row.
    return e;
}

/// 8-bit pixels through a table onto 32-bit ones. The background of a picture comes in long runs
/// of one index: a run found eight pixels at a time is filled at once.
void lut_row_32(uint8_t* dst, const uint8_t* src, int n, const uint32_t* lut) {
    // Multiplying a byte by this constant repeats it in all eight bytes: 0x07 becomes
    // 0x0707070707070707. Since the bytes are all alike, the comparison below works in either byte
    // order.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    int x = 0;
    while (x + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, src + x, 8);
        // Eight pixels that are not all alike are looked up one by one. A run that begins among
        // them is noticed from the next group on.
        if (w != static_cast<uint64_t>(src[x]) * kOnes) {
            for (int k = 0; k < 8; ++k) std::memcpy(dst + 4 * (x + k), &lut[src[x + k]], 4);
            x += 8;
            continue;
        }
        // The first eight pixels are already known to match, so the search goes on behind them.
        // The end may fall anywhere, and the next group then starts at that position without
        // regard to multiples of eight.
        const int e = run_end(src, x + 8, n, src[x]);
        const uint32_t c = lut[src[x]];
        if (e - x >= 64) {  // a long run: the C library's fill
            fill_32(dst + 4 * x, c, static_cast<std::size_t>(e - x));
            x = e;
            continue;
        }
        // Eight pixels, 32 bytes, are copied at a time and the rest singly: a run of 21 pixels
        // takes two blocks and five single writes. Either way x ends exactly at e.
        const uint32_t block[8] = {c, c, c, c, c, c, c, c};
        for (; x + 8 <= e; x += 8) std::memcpy(dst + 4 * x, block, 32);
        for (; x < e; ++x) std::memcpy(dst + 4 * x, &c, 4);
    }
    // Handles the last pixels of a row, fewer than eight, and all of a row shorter than that.
    for (; x < n; ++x) std::memcpy(dst + 4 * x, &lut[src[x]], 4);
}

/// How pixels go from one surface to another.
enum class Conv { kSame, kTable, kColour };

// Equal depth alone does not allow a raw copy at 8 bits, because the same index may mean another
// colour. Palettes are compared by pointer, not by content, so two equal palettes at different
// addresses still go through the table. A source without a palette hands over its indexes
// unchanged.
Conv conversion_of(const Surface& dst, const Surface& src) {
    const bool same = src.Bpp() == dst.Bpp() && (dst.Bpp() != 8 || src.m_pPalette == dst.m_pPalette || !src.m_pPalette);
    if (same) return Conv::kSame;
    // An 8-bit source has just 256 possible values, so a table can be worked out in advance; wider
    // pixels are converted one at a time.
    return src.Bpp() == 8 ? Conv::kTable : Conv::kColour;
}

// Converts all 256 source indexes before the copy, so a palette search for an 8-bit destination
// runs 256 times per blit however many pixels follow. lut must have room for 256 values.
void table_of(const Surface& dst, const Surface& src, uint32_t* lut) {
    for (uint32_t i = 0; i < 256; ++i) lut[i] = dst.PixelOfColour(src.ColourOfPixel(i));
}

/// The w x h pixels at (sx, sy) of src onto (dx, dy) of dst, clipped to both surfaces; a move
/// within one surface reads each row before it is overwritten.
void copy_block(Surface& dst, int dx, int dy, const Surface& src, int sx, int sy, int w, int h, Conv conv,
                const uint32_t* lut, std::unordered_map<uint32_t, uint32_t>* cache) {
    // The limits are offsets within the block, so cutting one side shifts source and destination
    // together. With sx = 0 and dx = -3, x0 becomes 3 and source column 3 lands on destination
    // column 0.
    const int x0 = std::max({0, -sx, -dx}), x1 = std::min({w, src.Width() - sx, dst.Width() - dx});
    const int y0 = std::max({0, -sy, -dy}), y1 = std::min({h, src.Height() - sy, dst.Height() - dy});
    // Nothing is left after clipping, so nothing is copied or marked as changed.
    if (x1 <= x0 || y1 <= y0) return;
    const int n = x1 - x0;
    const int sb = (src.Bpp() + 7) / 8, db = (dst.Bpp() + 7) / 8;
    // When a block moves down within one surface, rows are taken from the bottom up. Moving it
    // from row 0 to row 1 from the top down would overwrite row 1 before it was read, smearing the
    // first row downwards.
    const bool upward = &dst == &src && dy > sy;
    for (int k = 0; k < y1 - y0; ++k) {
        const int y = upward ? y1 - 1 - k : y0 + k;
        const uint8_t* s = src.Row(sy + y) + static_cast<std::ptrdiff_t>(sx + x0) * sb;
        uint8_t* d = dst.Row(dy + y) + static_cast<std::ptrdiff_t>(dx + x0) * db;
        switch (conv) {
        // memmove and not memcpy: in a sideways move within one surface the source and destination
        // parts of the same row can overlap.
        case Conv::kSame: std::memmove(d, s, static_cast<std::size_t>(n) * static_cast<std::size_t>(sb)); break;
        case Conv::kTable:
            // The most direct path, table onto 32 bits, profits from long runs; other depths write
            // pixel by pixel.
            if (dst.Bpp() == 32) {
                lut_row_32(d, s, n, lut);
            } else {
                for (int x = 0; x < n; ++x) put_px(d, x, dst.Bpp(), lut[s[x]]);
            }
            break;
        case Conv::kColour:
            for (int x = 0; x < n; ++x) {
                const uint32_t v = get_px(s, x, src.Bpp());
                uint32_t out;
                // The cache maps source pixels to finished destination pixels, which saves the
                // palette search for a value met before. Its entries hold for one pair of surfaces
                // and their current palettes only. Without a cache the conversion is plain
                // arithmetic and is done afresh.
                if (cache) {
                    auto it = cache->find(v);
                    if (it == cache->end()) it = cache->emplace(v, dst.PixelOfColour(src.ColourOfPixel(v))).first;
                    out = it->second;
                } else {
                    out = dst.PixelOfColour(src.ColourOfPixel(v));
                }
                put_px(d, x, dst.Bpp(), out);
            }
            break;
        }
    }
    // The clipped destination area, with right and bottom exclusive, marked once after all rows
    // are done.
    dst.MarkDirty({dx + x0, dy + y0, dx + x1, dy + y1});
}

}  // namespace

// Codes are positions in kErrorNames counted from 1, so code 1 is DDERR_GENERIC and code 4 is
// DDERR_INVALIDPARAMS. Reordering or inserting names would change the codes. Anything outside the
// range, 0 included, yields null.
const char* dd_error_name(HRESULT code) {
    if (code < 1 || code > kDDErrorCount) return nullptr;
    return kErrorNames[code - 1];
}

// The inverse of dd_error_name, by an exact, case-sensitive search. An unknown name gives 0, which
// is no entry's code; name must not be null.
HRESULT dd_error_code(const char* name) {
    for (int i = 0; i < kDDErrorCount; ++i) {
        if (std::strcmp(kErrorNames[i], name) == 0) return i + 1;
    }
    return 0;
}

// These constants are looked up by name when the program starts, so they follow the table if its
// order changes. A misspelt name would quietly become 0. Initializers of globals in other source
// files should not depend on them, as the order of initialization between files is not fixed.
const HRESULT kDDErrGeneric = dd_error_code("DDERR_GENERIC");
const HRESULT kDDErrInvalidParams = dd_error_code("DDERR_INVALIDPARAMS");
const HRESULT kDDErrSurfaceLost = dd_error_code("DDERR_SURFACELOST");
const HRESULT kDDErrSurfaceBusy = dd_error_code("DDERR_SURFACEBUSY");
const HRESULT kDDErrNoDC = dd_error_code("DDERR_NODC");
const HRESULT kDDErrInvalidRect = dd_error_code("DDERR_INVALIDRECT");

// Covers the ten lowest and ten highest indexes of a 256-entry palette; those between, and any
// outside it, give black.
COLORREF system_colour(int index) {
    if (index >= 0 && index < 10) return kSystemLow[index];
    if (index >= 246 && index < 256) return kSystemHigh[index - 246];
    return 0;
}

// The colour an index shows. Without a palette the index serves as a grey level, so 128 is a mid
// grey; callers here pass 0 to 255.
COLORREF entry_colour(const PaletteEntry* entries, int index) {
    if (!entries) return RGB(index, index, index);
    const PaletteEntry& e = entries[index & 0xFF];
    // An entry with this flag takes its colour from the system list by its position, and its own
    // red, green and blue are ignored.
    if (e.flags == kPcExplicit) return system_colour(index & 0xFF);
    return RGB(e.red, e.green, e.blue);
}

// Finds the palette index with the smallest squared RGB distance to the colour. The search visits
// 10 to 127, then 0 to 9, then 246 to 255, and ends at the first exact match; indexes 128 to 245
// are not considered.
uint8_t nearest_index(const PaletteEntry* entries, COLORREF colour) {
    colour &= 0xFFFFFF;
    int best = 0;
    // Negative means that no entry has been measured yet, so the first one is taken whatever its
    // distance.
    long bestD = -1;
    auto consider = [&](int i) {
        const COLORREF c = entry_colour(entries, i);
        const long dr = red_of(c) - red_of(colour), dg = green_of(c) - green_of(colour),
                   db = blue_of(c) - blue_of(colour);
        const long d = dr * dr + dg * dg + db * db;
        // Strictly smaller, so of two equally distant entries the one visited first stays.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
        // True for an exact match, which lets the loops below stop early.
        return d == 0;
    };
    // This range comes first and so wins when a colour occurs twice: if entries 5 and 20 both
    // match exactly, 20 is returned.
    for (int i = 10; i < 128; ++i) {
        if (consider(i)) return static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 10; ++i) {
        if (consider(i)) return static_cast<uint8_t>(i);
    }
    for (int i = 246; i < 256; ++i) {
        if (consider(i)) return static_cast<uint8_t>(i);
    }
    return static_cast<uint8_t>(best);
}

// --- Changed region ------------------------------------------------------------------------------
void DirtyRegion::Add(const Rect& r) {
    // An empty rectangle must not get in: uniting it with another would enlarge the region without
    // any changed pixel.
    if (r.Empty()) return;
    for (int i = 0; i < count; ++i) {
        Rect& q = rects[i];
        if (r.left >= q.left && r.right <= q.right && r.top >= q.top && r.bottom <= q.bottom) return;
        // Overlapping or touching rectangles become one.
        if (r.left <= q.right && q.left <= r.right && r.top <= q.bottom && q.top <= r.bottom) {
            // Sharing an edge or just a corner is enough: {0,0,10,10} and {10,10,20,20} become
            // {0,0,20,20}. The region may thus cover unchanged pixels, but it keeps every one
            // reported. The grown rectangle is not compared with the others, so rectangles in the
            // list can overlap.
            q = unite(q, r);
            return;
        }
    }
    if (count < kMax) {
        rects[count++] = r;
        return;
    }
    // With the list full, the new rectangle is merged into the one whose area grows least. The
    // change is kept at the price of some extra area; on a tie the earlier rectangle is used.
    int best = 0;
    long long grow = LLONG_MAX;
    for (int i = 0; i < count; ++i) {
        const long long g = area(unite(rects[i], r)) - area(rects[i]);
        if (g < grow) {
            grow = g;
            best = i;
        }
    }
    rects[best] = unite(rects[best], r);
}

// --- Surface ---------------------------------------------------------------------------------
Surface::Surface(int width, int height, int bitsPerPixel)
    : m_nWidth(std::max(width, 0)), m_nHeight(std::max(height, 0)), m_nBpp(bitsPerPixel), m_nSerial(g_nextSerial++) {
    const int bytes = (m_nBpp + 7) / 8;
    // The bytes per row are rounded up to a multiple of 4, which keeps rows of 32-bit pixels
    // aligned for fill_32. Five pixels of 24 bits take 15 bytes and get a pitch of 16.
    m_nPitch = ((m_nWidth * bytes + 3) / 4) * 4;
    // All pixels start at 0. Negative sizes were raised to 0 above, so they give a surface with an
    // empty buffer.
    m_Bits.assign(static_cast<std::size_t>(m_nPitch) * static_cast<std::size_t>(m_nHeight), 0);
}

// Copies pixels, flags, lock state and changed region, but draws a new serial, so a copy can be
// told from its original. The palette is shared through its pointer. Because the members are
// listed by hand, one added to the class must also be added here and in operator=.
Surface::Surface(const Surface& o)
    : m_pPalette(o.m_pPalette),
      m_Bits(o.m_Bits),
      m_bFailLock(o.m_bFailLock),
      m_bFailRestore(o.m_bFailRestore),
      m_bFailDC(o.m_bFailDC),
      m_bFailBlt(o.m_bFailBlt),
      m_nLocks(o.m_nLocks),
      m_nWidth(o.m_nWidth),
      m_nHeight(o.m_nHeight),
      m_nBpp(o.m_nBpp),
      m_nPitch(o.m_nPitch),
      m_bLost(o.m_bLost),
      m_bLocked(o.m_bLocked),
      m_nSerial(g_nextSerial++),
      m_Dirty(o.m_Dirty) {}

Surface& Surface::operator=(const Surface& o) {
    // Assigning a surface to itself changes nothing, so it keeps its serial too.
    if (this == &o) return *this;
    m_pPalette = o.m_pPalette;
    m_Bits = o.m_Bits;
    m_bFailLock = o.m_bFailLock;
    m_bFailRestore = o.m_bFailRestore;
    m_bFailDC = o.m_bFailDC;
    m_bFailBlt = o.m_bFailBlt;
    m_nLocks = o.m_nLocks;
    m_nWidth = o.m_nWidth;
    m_nHeight = o.m_nHeight;
    m_nBpp = o.m_nBpp;
    m_nPitch = o.m_nPitch;
    m_bLost = o.m_bLost;
    m_bLocked = o.m_bLocked;
    // The target now holds other contents, so it gets a new serial and does not take over that of
    // the source.
    m_nSerial = g_nextSerial++;
    m_Dirty = o.m_Dirty;
    return *this;
}

// Gives direct access to the rows, or null while the surface is lost or set to fail. Locks do not
// nest: a second Lock succeeds as well, and one Unlock ends both, while m_nLocks goes on counting
// the successful calls.
uint8_t* Surface::Lock(bool markChanged) {
    if (m_bLost || m_bFailLock) return nullptr;
    m_bLocked = true;
    ++m_nLocks;
    // Writes through the returned pointer cannot be followed, so the whole surface counts as
    // changed. Callers that just read pass false and leave the region alone.
    if (markChanged) MarkAllDirty();
    return m_Bits.empty() ? nullptr : m_Bits.data();
}

HRESULT Surface::Unlock() {
    // An Unlock without a lock reports an error and changes nothing; being lost does not prevent
    // unlocking.
    if (!m_bLocked) return dd_error_code("DDERR_NOTLOCKED");
    m_bLocked = false;
    return kDDOk;
}

// Clears the lost state but leaves the pixels as they are and marks nothing as changed.
HRESULT Surface::Restore() {
    if (m_bFailRestore) return kDDErrGeneric;
    m_bLost = false;
    return kDDOk;
}

// Clips before adding, so the region stays within the surface: {-5,2,3,4} is stored as {0,2,3,4}.
// Shapes can therefore pass their full, unclipped bounds.
void Surface::MarkDirty(Rect r) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, m_nWidth);
    r.bottom = std::min(r.bottom, m_nHeight);
    m_Dirty.Add(r);
}

// Shifting a 32-bit value by 32 is undefined, so full depth has its own case. At 16 bits the mask
// is 0xFFFF.
uint32_t Surface::PixelMask() const { return m_nBpp >= 32 ? 0xFFFFFFFFu : ((1u << m_nBpp) - 1u); }

// Outside the surface the result is 0, which cannot be told from a real pixel of value 0.
uint32_t Surface::ReadPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return 0;
    return get_px(Row(y), x, m_nBpp);
}

void Surface::WritePixel(int x, int y, uint32_t v) {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return;
    put_px(Row(y), x, m_nBpp, v);
    // The bounds are already checked, so the pixel goes to the region without MarkDirty's
    // clipping. Adding a rectangle per pixel has its cost, which is why spans and lines bypass
    // this method and mark once.
    m_Dirty.Add({x, y, x + 1, y + 1});
}

// Turns a colour into this surface's raw pixel. At 8 bits this is a palette search, so drawing
// code calls it once per shape and not per pixel.
uint32_t Surface::PixelOfColour(COLORREF c) const {
    const uint32_t r = static_cast<uint32_t>(red_of(c)), g = static_cast<uint32_t>(green_of(c)),
                   b = static_cast<uint32_t>(blue_of(c));
    switch (m_nBpp) {
    case 8: return nearest_index(m_pPalette, c);
    // Five bits of red, six of green and five of blue. RGB(255,128,0) becomes 0xF800 + 0x0400 =
    // 0xFC00; the low bits of the channels are lost.
    case 16: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    default: return (r << 16) | (g << 8) | b;  // 24 and 32 bits: X = 0
    }
}

COLORREF Surface::ColourOfPixel(uint32_t v) const {
    switch (m_nBpp) {
    case 8: return entry_colour(m_pPalette, static_cast<int>(v & 0xFF));
    case 16: {
        const unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        // The top bits are repeated at the bottom so that full intensity comes back as 255 and not
        // 248. The pixel 0xFC00 yields RGB(255,130,0): green 32 becomes 128 + 2. Converting that
        // colour again gives the same pixel.
        return RGB((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
    }
    default: return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
}

// Takes a raw pixel value, not a COLORREF, so colours must first go through PixelOfColour. A null
// rect means the whole surface, and a rectangle entirely outside is a success without effect.
HRESULT Surface::ColourFill(uint32_t pixel, const Rect* rect) {
    if (m_bLost) return kDDErrSurfaceLost;
    if (m_bFailBlt) return kDDErrGeneric;
    Rect r = rect ? *rect : Rect{0, 0, m_nWidth, m_nHeight};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, m_nWidth);
    r.bottom = std::min(r.bottom, m_nHeight);
    if (r.Empty()) return kDDOk;
    // fill_px includes its right end, while the rectangle's right is exclusive, hence the - 1.
    for (int y = r.top; y < r.bottom; ++y) fill_px(Row(y), r.left, r.right - 1, m_nBpp, pixel);
    m_Dirty.Add(r);
    return kDDOk;
}

// Copies without stretching: the smaller width and the smaller height count, measured from the top
// left corners. An 80 x 60 source onto a 100 x 50 destination copies 80 x 50 pixels.
HRESULT Surface::Blt(const Rect& dst, const Surface& src, const Rect& srcRect) {
    if (m_bLost || src.m_bLost) return kDDErrSurfaceLost;
    if (m_bFailBlt) return kDDErrGeneric;
    const int w = std::min(dst.Width(), srcRect.Width());
    const int h = std::min(dst.Height(), srcRect.Height());
    // An empty size is an error, whereas a valid block that clipping removes entirely still
    // returns kDDOk.
    if (w <= 0 || h <= 0) return kDDErrInvalidRect;
    const Conv conv = conversion_of(*this, src);
    // Filled for the table conversion only; the other conversions in copy_block do not read it.
    uint32_t lut[256];
    if (conv == Conv::kTable) table_of(*this, src, lut);
    // Lives for this one call, so a palette changed between two blits takes effect. It is passed
    // on just for an 8-bit destination fed from wider pixels, where each conversion means a
    // palette search.
    std::unordered_map<uint32_t, uint32_t> cache;
    copy_block(*this, dst.left, dst.top, src, srcRect.left, srcRect.top, w, h, conv, lut,
               conv == Conv::kColour && m_nBpp == 8 ? &cache : nullptr);
    return kDDOk;
}

// The rectangles are in source coordinates, and (dx, dy) shifts them to the destination. An empty
// region succeeds at once, before any table is built.
HRESULT Surface::BltRegion(int dx, int dy, const Surface& src, const DirtyRegion& region) {
    if (m_bLost || src.m_bLost) return kDDErrSurfaceLost;
    if (m_bFailBlt) return kDDErrGeneric;
    if (region.Empty()) return kDDOk;
    const Conv conv = conversion_of(*this, src);
    uint32_t lut[256];
    if (conv == Conv::kTable) table_of(*this, src, lut);
    std::unordered_map<uint32_t, uint32_t> cache;
    // The rectangles share one table and one cache, so a colour found for the first need not be
    // searched again for the next. Overlapping rectangles between two surfaces merely copy some
    // pixels twice.
    for (int i = 0; i < region.count; ++i) {
        const Rect& r = region.rects[i];
        copy_block(*this, r.left + dx, r.top + dy, src, r.left, r.top, r.Width(), r.Height(), conv, lut,
                   conv == Conv::kColour && m_nBpp == 8 ? &cache : nullptr);
    }
    return kDDOk;
}

bool ellipse_row(int l, int t, int r, int b, int y, int* xl, int* xr) {
    // Corners may come in any order. From here on l to r and t to b include both ends, so the box
    // is r - l + 1 pixels wide.
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    if (y < t || y > b) return false;
    // The centre may lie between two pixels: l = 0 and r = 5 give 2.5, which a double holds
    // exactly.
    const double cx = (l + r) / 2.0, cy = (t + b) / 2.0;
    const double a = (r - l) / 2.0, bb = (b - t) / 2.0;
    // A box one pixel high has no half height; its single row then counts as the centre row, which
    // avoids dividing by zero.
    const double ny = bb > 0 ? (y - cy) / bb : 0.0;
    const double nyy = ny * ny;
    // The small margin keeps pixels that lie exactly on the edge from dropping out through
    // rounding.
    if (!(nyy <= 1.0 + 1e-9)) return false;
    auto inside = [&](int x) {
        const double nx = a > 0 ? (x - cx) / a : 0.0;
        return nx * nx + nyy <= 1.0 + 1e-9;
    };
    // The row's pixels lie within the half width; the ends are then settled by the same test
    // pixel by pixel (the test grows with the distance from the centre, so they form one span).
    // The test depends on the distance from the centre only (x - cx is exact), so the right end
    // mirrors the left one about the centre: hi = (l + r) - lo.
    const double half = a * std::sqrt(std::max(0.0, 1.0 + 1e-9 - nyy));
    const int mid = static_cast<int>(std::floor(cx));  // the last pixel left of or on the centre
    // The clamp keeps the estimate between the left edge and the middle, so the conversion to int
    // cannot overflow. In the box 0 to 4 both ways, row 1 has a half width of about 1.73, lo
    // becomes 1 and the span is 1 to 3.
    int lo = static_cast<int>(std::clamp(std::ceil(cx - half), static_cast<double>(l), static_cast<double>(mid)));
    while (lo > l && inside(lo - 1)) --lo;
    while (lo <= mid && !inside(lo)) ++lo;
    // A row inside the box may still hold no pixel. In the box 0 to 3 both ways the centre is 1.5,
    // and in row 0 even column 1 fails the test. The outputs are then left unset.
    if (lo > mid) return false;
    *xl = lo;
    *xr = (l + r) - lo;
    return true;
}

// The reference points into this thread's cache and is overwritten after eight further misses, so
// callers should use it at once and not store it.
const EllipseRows& ellipse_rows(int l, int t, int r, int b, int y0, int y1) {
    // The last eight ellipses of this thread; a request within the rows of one is served by it.
    thread_local EllipseRows kept[8];
    // Slots are replaced in turn, regardless of how recently they were used. Wrapping of the
    // counter does no harm, because 8 divides its range.
    thread_local unsigned next = 0;
    for (const EllipseRows& e : kept) {
        if (e.l == l && e.t == t && e.r == r && e.b == b && e.y0 <= y0 && e.y1 >= y1) return e;
    }
    // Also taken when the same ellipse is kept with too few rows; the older slot is not extended.
    EllipseRows& e = kept[next++ % 8];
    e.l = l;
    e.t = t;
    e.r = r;
    e.b = b;
    e.y0 = y0;
    e.y1 = y1;
    // A reversed row range gives an empty list instead of a huge size.
    e.spans.resize(static_cast<std::size_t>(std::max(y1 - y0 + 1, 0)));
    for (int y = y0; y <= y1; ++y) {
        auto& s = e.spans[static_cast<std::size_t>(y - y0)];
        // A left end beyond the right one stands for a row without pixels.
        if (!ellipse_row(l, t, r, b, y, &s.first, &s.second)) s = {1, 0};
    }
    return e;
}

// --- Drawing context -----------------------------------------------------------------------------
std::vector<Point> line_pixels(Point a, Point b) {
    // The list leaves out b itself and is not clipped, so it can contain points outside any
    // surface and grows with the length of the line.
    std::vector<Point> out;
    walk_line(a, b, [&](int x, int y) { out.push_back({x, y}); });
    return out;
}

// Restores the drawing state and leaves the surface's pixels alone. The defaults are a black pen,
// a white brush and black text on an opaque white background, with the current position at (0,0).
void Canvas::Reset() {
    m_Mix = kCopy;
    m_crPen = 0;
    m_bNullPen = false;
    m_crBrush = 0xFFFFFF;
    m_bNullBrush = false;
    m_nAlign = 0;
    m_crText = 0;
    m_crBk = 0xFFFFFF;
    // With this off, text() does not read m_nBkPixel, so its old value may stay.
    m_bBkPixel = false;
    m_bTransparent = false;
    m_ptCur = {};
}

// The spans of a shape: the shape marks its own rectangle as changed once.
void Canvas::stroke_span(int y, int x0, int x1, uint32_t pen) {
    // Clips the span, whose ends are both included, and drops it when nothing remains, as fill_px
    // demands. Callers may therefore pass ends that are outside or crossed.
    if (y < 0 || y >= m_Surface.Height()) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, m_Surface.Width() - 1);
    if (x0 > x1) return;
    uint8_t* row = m_Surface.Row(y);
    // Under the inverting mix the pen value has no effect; the pixels already there decide the
    // result.
    if (m_Mix == kNot) invert_px(row, x0, x1, m_Surface.Bpp(), m_Surface.PixelMask());
    else fill_px(row, x0, x1, m_Surface.Bpp(), pen);
}

// Shares the clipping and the mix with the outline, so a brush under kNot inverts as well.
void Canvas::fill_span(int y, int x0, int x1, uint32_t brush) { stroke_span(y, x0, x1, brush); }

void Canvas::stroke_line(Point a, Point b, uint32_t pen) {
    const int W = m_Surface.Width(), H = m_Surface.Height();
    // A line whose bounding box misses the surface is dropped before the walk, as is one of zero
    // length.
    if (a == b || std::max(a.x, b.x) < 0 || std::min(a.x, b.x) >= W || std::max(a.y, b.y) < 0 ||
        std::min(a.y, b.y) >= H)
        return;
    const int bpp = m_Surface.Bpp();
    const uint32_t mask = m_Surface.PixelMask();
    const bool invert = m_Mix == kNot;
    walk_line(a, b, [&](int x, int y) {
        // As unsigned numbers, negative coordinates become very large, so one comparison covers
        // both edges. Testing each pixel instead of shortening the line keeps the visible part on
        // the same pixels as the unclipped line.
        if (static_cast<unsigned>(x) >= static_cast<unsigned>(W) ||
            static_cast<unsigned>(y) >= static_cast<unsigned>(H))
            return;
        uint8_t* row = m_Surface.Row(y);
        put_px(row, x, bpp, invert ? ~get_px(row, x, bpp) & mask : pen);
    });
    // The + 1 makes right and bottom exclusive. The box includes b although that pixel is not
    // drawn.
    m_Surface.MarkDirty({std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1});
}

void Canvas::LineTo(int x, int y) {
    // Since the end pixel is left out, a chain of LineTo calls draws each joint with the following
    // line alone, and the inverting mix does not cancel itself there.
    if (!m_bNullPen) stroke_line(m_ptCur, {x, y}, m_Surface.PixelOfColour(m_crPen));
    // The position moves even with a null pen, so that the next line starts in the right place.
    m_ptCur = {x, y};
}

void Canvas::Polyline(const Point* points, int count) {
    // Works from its own points and neither reads nor moves the current position.
    if (!points || count < 2 || m_bNullPen) return;
    const uint32_t pen = m_Surface.PixelOfColour(m_crPen);
    if (count == 2) {  // one segment: its pixels are distinct
        stroke_line(points[0], points[1], pen);
        return;
    }
    // Segments may cross or share pixels: each pixel of the whole line is touched once.
    m_Scratch.clear();
    // Grows to cover all the points, with right and bottom exclusive, and is clipped at the end by
    // MarkDirty.
    Rect box{points[0].x, points[0].y, points[0].x + 1, points[0].y + 1};
    for (int i = 1; i < count; ++i) {
        box = unite(box, {points[i].x, points[i].y, points[i].x + 1, points[i].y + 1});
        // Collected without clipping; the loop below skips what lies outside. The walk leaves out
        // each segment's end, which the next segment supplies as its start.
        walk_line(points[i - 1], points[i], [&](int x, int y) { m_Scratch.push_back({x, y}); });
    }
    // Without this, a pixel where segments cross would be inverted twice and vanish from the line.
    sort_unique(m_Scratch);
    const int W = m_Surface.Width(), H = m_Surface.Height(), bpp = m_Surface.Bpp();
    const uint32_t mask = m_Surface.PixelMask();
    for (const Point& p : m_Scratch) {
        if (p.x < 0 || p.y < 0 || p.x >= W || p.y >= H) continue;
        uint8_t* row = m_Surface.Row(p.y);
        put_px(row, p.x, bpp, m_Mix == kNot ? ~get_px(row, p.x, bpp) & mask : pen);
    }
    m_Surface.MarkDirty(box);
}

void Canvas::Ellipse(int l, int t, int r, int b) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    // Here r and b belong to the shape, unlike in Rectangle, and a box less than two pixels wide
    // or high draws nothing.
    if (r - l < 1 || b - t < 1) return;
    // Row by row: the pixels inside form one span; those at its ends, and those whose pixel
    // above or below lies outside, are the outline; the rest is the inside.
    const uint32_t pen = m_bNullPen ? 0 : m_Surface.PixelOfColour(m_crPen);
    const uint32_t brush = m_bNullBrush ? 0 : m_Surface.PixelOfColour(m_crBrush);
    // Rows off the surface are skipped in advance; columns are clipped by stroke_span.
    const int y0 = std::max(t, 0), y1 = std::min(b, m_Surface.Height() - 1);
    if (y0 > y1) return;
    struct Span {
        bool in = false;
        int l = 0, r = 0;
    };
    // One row more on either side, because the outline in the first and last visible rows depends
    // on their neighbours, even those off the surface.
    const EllipseRows& rows = ellipse_rows(l, t, r, b, y0 - 1, y1 + 1);
    auto row = [&](int y) {
        Span s;
        s.in = rows.Row(y, &s.l, &s.r);
        return s;
    };
    // Three neighbouring rows slide down together, so a row is looked up once and reused as here
    // and above.
    Span above = row(y0 - 1), here = row(y0);
    for (int y = y0; y <= y1; ++y) {
        const Span below = row(y + 1);
        if (here.in) {
            // The inside must lie within this row's span without its ends and within the spans
            // above and below. For the box 0 to 4 both ways, row 1 spans 1 to 3, with 2 to 2 above
            // and 0 to 4 below; the inside is column 2 and the outline columns 1 and 3.
            int jl = here.l + 1, jr = here.r - 1;
            if (above.in && below.in) {
                jl = std::max({jl, above.l, below.l});
                jr = std::min({jr, above.r, below.r});
            } else {
                // A missing neighbour makes the inside empty, so the whole span becomes outline,
                // as in the top and bottom rows.
                jr = jl - 1;
            }
            if (jl <= jr) {
                // Brush and pen spans do not overlap, so under the inverting mix no pixel is
                // inverted twice.
                if (!m_bNullBrush) fill_span(y, jl, jr, brush);
                if (!m_bNullPen) {
                    stroke_span(y, here.l, jl - 1, pen);
                    stroke_span(y, jr + 1, here.r, pen);
                }
            } else if (!m_bNullPen) {
                stroke_span(y, here.l, here.r, pen);
            }
        }
        above = here;
        here = below;
    }
    m_Surface.MarkDirty({l, t, r + 1, b + 1});
}

// Right and bottom are exclusive: l = 0 and r = 10 draw columns 0 to 9, with the brush in 1 to 8
// and the pen at both ends.
void Canvas::Rectangle(int l, int t, int r, int b) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    if (r - l < 1 || b - t < 1) return;
    // The brush leaves out the one-pixel frame, which stays untouched when the pen is null. In a
    // rectangle one or two pixels wide the ends of the span cross, and stroke_span drops it.
    if (!m_bNullBrush) {
        const uint32_t brush = m_Surface.PixelOfColour(m_crBrush);
        for (int y = std::max(t + 1, 0); y < std::min(b - 1, m_Surface.Height()); ++y)
            fill_span(y, l + 1, r - 2, brush);
        m_Surface.MarkDirty({l, t, r, b});
    }
    if (m_bNullPen) return;
    const uint32_t pen = m_Surface.PixelOfColour(m_crPen);
    for (int y = std::max(t, 0); y <= std::min(b - 1, m_Surface.Height() - 1); ++y) {
        if (y == t || y == b - 1) {
            stroke_span(y, l, r - 1, pen);
        } else {
            stroke_span(y, l, l, pen);
            // With a width of one pixel both sides are the same column; drawing it twice would
            // undo the inversion.
            if (r - 1 != l) stroke_span(y, r - 1, r - 1, pen);
        }
    }
    m_Surface.MarkDirty({l, t, r, b});
}

// Text ignores the mix mode: this draws in the text colours even under kNot.
void Canvas::TextOut(int x, int y, std::string_view text) { this->text(x, y, text, false); }
// Inverts the pixels under the ink and leaves the background alone, whatever the text colours and
// background mode say.
void Canvas::InvertText(int x, int y, std::string_view text) { this->text(x, y, text, true); }

void Canvas::text(int x, int y, std::string_view text, bool invert) {
    // Every character takes a cell of the same width, so the text's size follows from its length
    // alone.
    const int width = static_cast<int>(text.size()) * kCharWidth;
    int left = x;
    // The mask 6 picks out the horizontal part of the alignment, which is compared as a whole; any
    // other value leaves x as the left edge.
    if ((m_nAlign & 6) == kTaCenter) left = x - width / 2;
    else if ((m_nAlign & 6) == kTaRight) left = x - width;
    int top = y;
    // The mask 24 picks out the vertical part in the same way. For the baseline, y lies kAscent
    // rows below the top of the cell.
    if ((m_nAlign & 24) == kTaBaseline) top = y - kAscent;
    else if ((m_nAlign & 24) == kTaBottom) top = y - kCharHeight;
    const int W = m_Surface.Width(), H = m_Surface.Height(), bpp = m_Surface.Bpp();
    if (text.empty() || left >= W || left + width <= 0 || top >= H || top + kCharHeight <= 0) return;
    const bool transparent = m_bTransparent || invert;
    const uint32_t fg = invert ? 0 : m_Surface.PixelOfColour(m_crText);
    // The background may be set as a raw pixel value, which is used as it stands and spares the
    // conversion from a colour.
    const uint32_t bg = transparent ? 0 : m_bBkPixel ? m_nBkPixel : m_Surface.PixelOfColour(m_crBk);
    const uint32_t mask = m_Surface.PixelMask();
    // The visible rows of the cell, the same for all characters: with top = -4 drawing starts at
    // cell row 4.
    const int r0 = std::max(0, -top), r1 = std::min(kCharHeight, H - top);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int cx = left + static_cast<int>(i) * kCharWidth;
        // Cells wholly outside are skipped, and the others are cut to their visible columns below.
        if (cx >= W || cx + kCharWidth <= 0) continue;
        const int c0 = std::max(0, -cx), c1 = std::min(kCharWidth, W - cx);
        const uint8_t* g = glyph_of(text[i]);
        for (int row = r0; row < r1; ++row) {
            uint8_t* line = m_Surface.Row(top + row);
            // The glyph's seven rows sit in cell rows 3 to 9; the rows around them carry no ink.
            const int gr = row - 3;
            // A character without a glyph gets empty rows, so its cell still receives the
            // background in opaque mode.
            const unsigned bits = g && gr >= 0 && gr < 7 ? g[gr] : 0u;
            if (bits == 0) {  // a row of the cell without ink: background only
                if (!transparent) fill_px(line, cx + c0, cx + c1 - 1, bpp, bg);
                continue;
            }
            for (int col = c0; col < c1; ++col) {
                // Cell column 0 is a gap and the glyph fills columns 1 to 5. Its first column is
                // bit 4, so a row of 0x11 inks cell columns 1 and 5.
                const int gc = col - 1;
                const bool on = gc >= 0 && gc < 5 && ((bits >> (4 - gc)) & 1u);
                if (on) put_px(line, cx + col, bpp, invert ? ~get_px(line, cx + col, bpp) & mask : fg);
                else if (!transparent) put_px(line, cx + col, bpp, bg);
            }
        }
    }
    // Marks the full cells, even if just the ink was drawn.
    m_Surface.MarkDirty({left, top, left + width, top + kCharHeight});
}

// Outside the surface this gives the colour that pixel value 0 stands for, which at 8 bits depends
// on the palette.
COLORREF Canvas::GetPixel(int x, int y) const { return m_Surface.ColourOfPixel(m_Surface.ReadPixel(x, y)); }
// Writes the colour directly, without regard to the mix mode; WritePixel ignores points outside
// and marks the change.
void Canvas::SetPixel(int x, int y, COLORREF colour) { m_Surface.WritePixel(x, y, m_Surface.PixelOfColour(colour)); }
void Canvas::InvertPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= m_Surface.Width() || y >= m_Surface.Height()) return;
    // A second call on the same pixel brings back its old value, because the mask keeps all bits
    // of the pixel's depth.
    m_Surface.WritePixel(x, y, ~m_Surface.ReadPixel(x, y) & m_Surface.PixelMask());
}

}  // namespace sonar::gfx
