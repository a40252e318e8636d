// The display's drawing layer: surfaces, colour conversion, fill, blit and the drawing context.
#include "sonar/surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace sonar::gfx {

namespace {

constexpr const char* kErrorNames[kDDErrorCount] = {
    "DDERR_GENERIC", "DDERR_UNSUPPORTED", "DDERR_NOTINITIALIZED", "DDERR_INVALIDPARAMS",
    "DDERR_OUTOFMEMORY", "DDERR_ALREADYINITIALIZED", "DDERR_CANNOTATTACHSURFACE",
    "DDERR_CANNOTDETACHSURFACE", "DDERR_CURRENTLYNOTAVAIL", "DDERR_EXCEPTION", "DDERR_HEIGHTALIGN",
    "DDERR_INCOMPATIBLEPRIMARY", "DDERR_INVALIDCAPS", "DDERR_INVALIDCLIPLIST", "DDERR_INVALIDMODE",
    "DDERR_INVALIDOBJECT", "DDERR_INVALIDPIXELFORMAT", "DDERR_INVALIDRECT", "DDERR_LOCKEDSURFACES",
    "DDERR_NO3D", "DDERR_NOALPHAHW", "DDERR_NOCLIPLIST", "DDERR_NOCOLORCONVHW",
    "DDERR_NOCOOPERATIVELEVELSET", "DDERR_NOCOLORKEY", "DDERR_NOCOLORKEYHW", "DDERR_NODIRECTDRAWSUPPORT",
    "DDERR_NOEXCLUSIVEMODE", "DDERR_NOFLIPHW", "DDERR_NOGDI", "DDERR_NOMIRRORHW", "DDERR_NOTFOUND",
    "DDERR_NOOVERLAYHW", "DDERR_NORASTEROPHW", "DDERR_NOROTATIONHW", "DDERR_NOSTRETCHHW",
    "DDERR_NOT4BITCOLOR", "DDERR_NOT4BITCOLORINDEX", "DDERR_NOT8BITCOLOR", "DDERR_NOTEXTUREHW",
    "DDERR_NOVSYNCHW", "DDERR_NOZBUFFERHW", "DDERR_NOZOVERLAYHW", "DDERR_OUTOFCAPS",
    "DDERR_OUTOFVIDEOMEMORY", "DDERR_OVERLAYCANTCLIP", "DDERR_OVERLAYCOLORKEYONLYONEACTIVE",
    "DDERR_PALETTEBUSY", "DDERR_COLORKEYNOTSET", "DDERR_SURFACEALREADYATTACHED",
    "DDERR_SURFACEALREADYDEPENDENT", "DDERR_SURFACEBUSY", "DDERR_CANTLOCKSURFACE",
    "DDERR_SURFACEISOBSCURED", "DDERR_SURFACELOST", "DDERR_SURFACENOTATTACHED", "DDERR_TOOBIGHEIGHT",
    "DDERR_TOOBIGSIZE", "DDERR_TOOBIGWIDTH", "DDERR_UNSUPPORTEDFORMAT", "DDERR_UNSUPPORTEDMASK",
    "DDERR_VERTICALBLANKINPROGRESS", "DDERR_WASSTILLDRAWING", "DDERR_XALIGN",
    "DDERR_INVALIDDIRECTDRAWGUID", "DDERR_DIRECTDRAWALREADYCREATED", "DDERR_NODIRECTDRAWHW",
    "DDERR_PRIMARYSURFACEALREADYEXISTS", "DDERR_NOEMULATION", "DDERR_REGIONTOOSMALL",
    "DDERR_CLIPPERISUSINGHWND", "DDERR_NOCLIPPERATTACHED", "DDERR_NOHWND", "DDERR_HWNDSUBCLASSED",
    "DDERR_HWNDALREADYSET", "DDERR_NOPALETTEATTACHED", "DDERR_NOPALETTEHW", "DDERR_BLTFASTCANTCLIP",
    "DDERR_NOBLTHW", "DDERR_NODDROPSHW", "DDERR_OVERLAYNOTVISIBLE", "DDERR_NOOVERLAYDEST",
    "DDERR_INVALIDPOSITION", "DDERR_NOTAOVERLAYSURFACE", "DDERR_EXCLUSIVEMODEALREADYSET",
    "DDERR_NOTFLIPPABLE", "DDERR_CANTDUPLICATE", "DDERR_NOTLOCKED", "DDERR_CANTCREATEDC", "DDERR_NODC",
    "DDERR_WRONGMODE", "DDERR_IMPLICITLYCREATED", "DDERR_NOTPALETTIZED", "DDERR_UNSUPPORTEDMODE",
    "DDERR_NOMIPMAPHW", "DDERR_INVALIDSURFACETYPE", "DDERR_DCALREADYCREATED", "DDERR_CANTPAGELOCK",
    "DDERR_CANTPAGEUNLOCK", "DDERR_NOTPAGELOCKED"};

constexpr COLORREF kSystemLow[10] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),     RGB(0, 128, 0),     RGB(128, 128, 0),   RGB(0, 0, 128),
    RGB(128, 0, 128),   RGB(0, 128, 128),   RGB(192, 192, 192), RGB(192, 220, 192), RGB(166, 202, 240)};
constexpr COLORREF kSystemHigh[10] = {
    RGB(255, 251, 240), RGB(160, 160, 164), RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),
    RGB(255, 255, 0),   RGB(0, 0, 255),     RGB(255, 0, 255),   RGB(0, 255, 255), RGB(255, 255, 255)};

inline int red_of(COLORREF c) { return static_cast<int>(c & 0xFF); }
inline int green_of(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int blue_of(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

// 5 x 7 glyphs (rows top first, bit 4 = left column) of the characters labels use; others draw blank.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}}, {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}}, {'y', {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}},
    // Capitals and the marks of marker labels and lost targets.
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    // The other small letters and marks: every printable ASCII character shows.
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}}, {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}}, {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}}, {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}}, {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}}, {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}}, {'q', {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}}, {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}}, {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}}, {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}}, {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}}, {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}}, {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}}, {'*', {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}},
    {'@', {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}}, {';', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}},
    {'"', {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00}}, {'~', {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00}},
    {'^', {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}}, {'$', {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}},
    {'\\', {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}}, {'|', {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'{', {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02}}, {'}', {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08}},
    {'`', {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}},
    {'\xB0', {0x0C, 0x12, 0x12, 0x0C, 0x00, 0x00, 0x00}},  // the degree sign of the Latin-1 texts
};

const uint8_t* glyph_of(char c) {
    for (const Glyph& g : kGlyphs) {
        if (g.c == c) return g.rows;
    }
    return nullptr;
}

void sort_unique(std::vector<Point>& pts) {
    std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
}

}  // namespace

const char* dd_error_name(HRESULT code) {
    if (code < 1 || code > kDDErrorCount) return nullptr;
    return kErrorNames[code - 1];
}

HRESULT dd_error_code(const char* name) {
    for (int i = 0; i < kDDErrorCount; ++i) {
        if (std::strcmp(kErrorNames[i], name) == 0) return i + 1;
    }
    return 0;
}

const HRESULT kDDErrGeneric = dd_error_code("DDERR_GENERIC");
const HRESULT kDDErrInvalidParams = dd_error_code("DDERR_INVALIDPARAMS");
const HRESULT kDDErrSurfaceLost = dd_error_code("DDERR_SURFACELOST");
const HRESULT kDDErrSurfaceBusy = dd_error_code("DDERR_SURFACEBUSY");
const HRESULT kDDErrNoDC = dd_error_code("DDERR_NODC");
const HRESULT kDDErrInvalidRect = dd_error_code("DDERR_INVALIDRECT");

COLORREF system_colour(int index) {
    if (index >= 0 && index < 10) return kSystemLow[index];
    if (index >= 246 && index < 256) return kSystemHigh[index - 246];
    return 0;
}

COLORREF entry_colour(const PaletteEntry* entries, int index) {
    if (!entries) return RGB(index, index, index);
    const PaletteEntry& e = entries[index & 0xFF];
    if (e.flags == kPcExplicit) return system_colour(index & 0xFF);
    return RGB(e.red, e.green, e.blue);
}

uint8_t nearest_index(const PaletteEntry* entries, COLORREF colour) {
    colour &= 0xFFFFFF;
    int best = 0;
    long bestD = -1;
    auto consider = [&](int i) {
        const COLORREF c = entry_colour(entries, i);
        const long dr = red_of(c) - red_of(colour), dg = green_of(c) - green_of(colour),
                   db = blue_of(c) - blue_of(colour);
        const long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
        return d == 0;
    };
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

// --- Surface ---------------------------------------------------------------------------------
Surface::Surface(int width, int height, int bitsPerPixel)
    : m_nWidth(std::max(width, 0)), m_nHeight(std::max(height, 0)), m_nBpp(bitsPerPixel) {
    const int bytes = (m_nBpp + 7) / 8;
    m_nPitch = ((m_nWidth * bytes + 3) / 4) * 4;
    m_Bits.assign(static_cast<std::size_t>(m_nPitch) * static_cast<std::size_t>(m_nHeight), 0);
}

uint8_t* Surface::Lock() {
    if (m_bLost || m_bFailLock) return nullptr;
    m_bLocked = true;
    ++m_nLocks;
    return m_Bits.empty() ? nullptr : m_Bits.data();
}

HRESULT Surface::Unlock() {
    if (!m_bLocked) return dd_error_code("DDERR_NOTLOCKED");
    m_bLocked = false;
    return kDDOk;
}

HRESULT Surface::Restore() {
    if (m_bFailRestore) return kDDErrGeneric;
    m_bLost = false;
    return kDDOk;
}

uint32_t Surface::PixelMask() const {
    return m_nBpp >= 32 ? 0xFFFFFFFFu : ((1u << m_nBpp) - 1u);
}

uint32_t Surface::ReadPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return 0;
    const uint8_t* p = m_Bits.data() + static_cast<std::size_t>(y) * m_nPitch;
    switch (m_nBpp) {
    case 8: return p[x];
    case 16: return static_cast<uint32_t>(p[2 * x] | (p[2 * x + 1] << 8));
    case 24: return static_cast<uint32_t>(p[3 * x] | (p[3 * x + 1] << 8) | (p[3 * x + 2] << 16));
    default: {
        uint32_t v;
        std::memcpy(&v, p + 4 * x, 4);
        return v;
    }
    }
}

void Surface::WritePixel(int x, int y, uint32_t v) {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return;
    uint8_t* p = m_Bits.data() + static_cast<std::size_t>(y) * m_nPitch;
    switch (m_nBpp) {
    case 8: p[x] = static_cast<uint8_t>(v); break;
    case 16: p[2 * x] = static_cast<uint8_t>(v); p[2 * x + 1] = static_cast<uint8_t>(v >> 8); break;
    case 24:
        p[3 * x] = static_cast<uint8_t>(v);
        p[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        p[3 * x + 2] = static_cast<uint8_t>(v >> 16);
        break;
    default: std::memcpy(p + 4 * x, &v, 4); break;
    }
}

uint32_t Surface::PixelOfColour(COLORREF c) const {
    const uint32_t r = static_cast<uint32_t>(red_of(c)), g = static_cast<uint32_t>(green_of(c)),
                   b = static_cast<uint32_t>(blue_of(c));
    switch (m_nBpp) {
    case 8: return nearest_index(m_pPalette, c);
    case 16: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    default: return (r << 16) | (g << 8) | b;  // 24 and 32 bits: X = 0
    }
}

COLORREF Surface::ColourOfPixel(uint32_t v) const {
    switch (m_nBpp) {
    case 8: return entry_colour(m_pPalette, static_cast<int>(v & 0xFF));
    case 16: {
        const unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        return RGB((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
    }
    default: return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
}

HRESULT Surface::ColourFill(uint32_t pixel, const Rect* rect) {
    if (m_bLost) return kDDErrSurfaceLost;
    if (m_bFailBlt) return kDDErrGeneric;
    Rect r = rect ? *rect : Rect{0, 0, m_nWidth, m_nHeight};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, m_nWidth);
    r.bottom = std::min(r.bottom, m_nHeight);
    for (int y = r.top; y < r.bottom; ++y) {
        if (m_nBpp == 8) {
            std::memset(m_Bits.data() + static_cast<std::size_t>(y) * m_nPitch + r.left, static_cast<int>(pixel & 0xFF),
                        static_cast<std::size_t>(std::max(r.right - r.left, 0)));
        } else {
            for (int x = r.left; x < r.right; ++x) WritePixel(x, y, pixel);
        }
    }
    return kDDOk;
}

HRESULT Surface::Blt(const Rect& dst, const Surface& src, const Rect& srcRect) {
    if (m_bLost || src.m_bLost) return kDDErrSurfaceLost;
    if (m_bFailBlt) return kDDErrGeneric;
    int w = std::min(dst.Width(), srcRect.Width());
    int h = std::min(dst.Height(), srcRect.Height());
    if (w <= 0 || h <= 0) return kDDErrInvalidRect;
    // Work from a copy of the source rows when the surfaces are the same (overlapping moves).
    std::vector<uint32_t> rows(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rows[static_cast<std::size_t>(y) * w + x] = src.ReadPixel(srcRect.left + x, srcRect.top + y);
    const bool same = src.m_nBpp == m_nBpp && (m_nBpp != 8 || src.m_pPalette == m_pPalette || !src.m_pPalette);
    std::unordered_map<uint32_t, uint32_t> cache;
    uint32_t lut[256];
    const bool useLut = !same && src.m_nBpp == 8;
    if (useLut) {
        for (uint32_t i = 0; i < 256; ++i) lut[i] = PixelOfColour(src.ColourOfPixel(i));
    }
    for (int y = 0; y < h; ++y) {
        const int sy = srcRect.top + y, dy = dst.top + y;
        if (sy < 0 || sy >= src.m_nHeight || dy < 0 || dy >= m_nHeight) continue;
        for (int x = 0; x < w; ++x) {
            const int sx = srcRect.left + x, dx = dst.left + x;
            if (sx < 0 || sx >= src.m_nWidth || dx < 0 || dx >= m_nWidth) continue;
            uint32_t v = rows[static_cast<std::size_t>(y) * w + x];
            if (useLut) {
                v = lut[v & 0xFF];
            } else if (!same) {
                auto it = cache.find(v);
                if (it == cache.end()) it = cache.emplace(v, PixelOfColour(src.ColourOfPixel(v))).first;
                v = it->second;
            }
            WritePixel(dx, dy, v);
        }
    }
    return kDDOk;
}

// --- Drawing context -----------------------------------------------------------------------------
std::vector<Point> line_pixels(Point a, Point b) {
    std::vector<Point> out;
    int dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx - dy;
    int x = a.x, y = a.y;
    while (!(x == b.x && y == b.y)) {
        out.push_back({x, y});
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
    return out;
}

void Canvas::stroke(std::vector<Point>& pixels) {
    if (m_bNullPen) return;
    sort_unique(pixels);
    const uint32_t pen = m_Surface.PixelOfColour(m_crPen);
    const uint32_t mask = m_Surface.PixelMask();
    for (const Point& p : pixels) {
        if (p.x < 0 || p.y < 0 || p.x >= m_Surface.Width() || p.y >= m_Surface.Height()) continue;
        if (m_Mix == kNot) m_Surface.WritePixel(p.x, p.y, ~m_Surface.ReadPixel(p.x, p.y) & mask);
        else m_Surface.WritePixel(p.x, p.y, pen);
    }
}

void Canvas::fill(const std::vector<Point>& pixels) {
    if (m_bNullBrush) return;
    const uint32_t brush = m_Surface.PixelOfColour(m_crBrush);
    const uint32_t mask = m_Surface.PixelMask();
    for (const Point& p : pixels) {
        if (m_Mix == kNot) m_Surface.WritePixel(p.x, p.y, ~m_Surface.ReadPixel(p.x, p.y) & mask);
        else m_Surface.WritePixel(p.x, p.y, brush);
    }
}

void Canvas::LineTo(int x, int y) {
    std::vector<Point> px = line_pixels(m_ptCur, {x, y});
    stroke(px);
    m_ptCur = {x, y};
}

void Canvas::Polyline(const Point* points, int count) {
    if (!points || count < 2) return;
    std::vector<Point> px;
    for (int i = 1; i < count; ++i) {
        auto seg = line_pixels(points[i - 1], points[i]);
        px.insert(px.end(), seg.begin(), seg.end());
    }
    stroke(px);
}

void Canvas::Ellipse(int l, int t, int r, int b) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    if (r - l < 1 || b - t < 1) return;
    // Outline: the pixel ring of the ellipse through the box's inner edges.
    const double cx = (l + r) / 2.0, cy = (t + b) / 2.0;
    const double a = (r - l) / 2.0, bb = (b - t) / 2.0;
    std::vector<Point> ring;
    auto inside = [&](double x, double y) {
        const double nx = a > 0 ? (x - cx) / a : 0.0, ny = bb > 0 ? (y - cy) / bb : 0.0;
        return nx * nx + ny * ny <= 1.0 + 1e-9;
    };
    std::vector<Point> interior;
    const int clipL = std::max(l, -1), clipR = std::min(r + 1, m_Surface.Width() + 1);
    const int clipT = std::max(t, -1), clipB = std::min(b + 1, m_Surface.Height() + 1);
    for (int y = clipT; y < clipB; ++y) {
        for (int x = clipL; x < clipR; ++x) {
            if (!inside(x, y)) continue;
            // A pixel inside whose 4-neighbour lies outside belongs to the outline.
            if (!inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1))
                ring.push_back({x, y});
            else if (x >= 0 && y >= 0 && x < m_Surface.Width() && y < m_Surface.Height())
                interior.push_back({x, y});
        }
    }
    fill(interior);
    stroke(ring);
}

void Canvas::Rectangle(int l, int t, int r, int b) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    if (r - l < 1 || b - t < 1) return;
    std::vector<Point> edge, inner;
    for (int x = l; x < r; ++x) {
        edge.push_back({x, t});
        edge.push_back({x, b - 1});
    }
    for (int y = t; y < b; ++y) {
        edge.push_back({l, y});
        edge.push_back({r - 1, y});
    }
    for (int y = std::max(t + 1, 0); y < std::min(b - 1, m_Surface.Height()); ++y)
        for (int x = std::max(l + 1, 0); x < std::min(r - 1, m_Surface.Width()); ++x) inner.push_back({x, y});
    fill(inner);
    stroke(edge);
}

void Canvas::TextOut(int x, int y, const std::string& text) {
    const int width = static_cast<int>(text.size()) * kCharWidth;
    int left = x;
    if ((m_nAlign & 6) == kTaCenter) left = x - width / 2;
    else if ((m_nAlign & 6) == kTaRight) left = x - width;
    int top = y;
    if ((m_nAlign & 24) == kTaBaseline) top = y - kAscent;
    else if ((m_nAlign & 24) == kTaBottom) top = y - kCharHeight;
    const uint32_t fg = m_Surface.PixelOfColour(m_crText), bg = m_Surface.PixelOfColour(m_crBk);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int cx = left + static_cast<int>(i) * kCharWidth;
        const uint8_t* g = glyph_of(text[i]);
        for (int row = 0; row < kCharHeight; ++row) {
            for (int col = 0; col < kCharWidth; ++col) {
                const int gr = row - 3, gc = col - 1;
                const bool on = g && gr >= 0 && gr < 7 && gc >= 0 && gc < 5 && ((g[gr] >> (4 - gc)) & 1);
                if (on) m_Surface.WritePixel(cx + col, top + row, fg);
                else if (!m_bTransparent) m_Surface.WritePixel(cx + col, top + row, bg);
            }
        }
    }
}

COLORREF Canvas::GetPixel(int x, int y) const { return m_Surface.ColourOfPixel(m_Surface.ReadPixel(x, y)); }
void Canvas::SetPixel(int x, int y, COLORREF colour) { m_Surface.WritePixel(x, y, m_Surface.PixelOfColour(colour)); }

}  // namespace sonar::gfx
