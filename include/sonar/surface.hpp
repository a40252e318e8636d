// The sonar display's own drawing layer: surfaces in memory (8-bit indexed or 16, 24, 32 bits per
// pixel), the 256-entry palette, colour fill and rectangle blits, a drawing context with the copy
// and inverting mixes (lines, polylines, ellipses, rectangles, text), and the error codes of the
// surface layer with their texts. No window system is involved: a view shows a surface by
// converting it to an image when it paints.
//
// Everything works on rows: fills and blits copy or convert whole spans of a row, the drawing
// context clips each line, span or glyph once at its ends, and a surface keeps the region its
// writes changed since it was last shown, so that showing it converts only that region.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sensor/sensor.hpp"
#include "sonar/export.hpp"

namespace sonar::gfx {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    [[nodiscard]] int Width() const { return right - left; }
    [[nodiscard]] int Height() const { return bottom - top; }
    [[nodiscard]] bool Empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// The part of a surface that changed since it was last shown: a few rectangles (a ping's wedge,
/// the head line's old and new places, a marker), merged into their bounding rectangle when more
/// come than it holds. Fixed size: keeping it never allocates.
struct SONAR_API DirtyRegion {
    static constexpr int kMax = 8;
    Rect rects[kMax];
    int count = 0;
    /// Adds a rectangle (already clipped to the surface; an empty one adds nothing).
    void Add(const Rect& r);
    void Clear() { count = 0; }
    [[nodiscard]] bool Empty() const { return count == 0; }
};

/// One palette entry {red, green, blue, flags}; flags 2 = explicit system index, 5 = reserved.
struct PaletteEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t flags = 0;
};
inline constexpr uint8_t kPcExplicit = 2;
inline constexpr uint8_t kPcReserved = 5;

/// Result codes of the surface layer: 0 success, 1 to 100 the published error list in its order.
using HRESULT = int32_t;
inline constexpr HRESULT kDDOk = 0;
inline constexpr int kDDErrorCount = 100;
/// The constant name of an error code (1 to 100), or nullptr for any other code.
[[nodiscard]] SONAR_API const char* dd_error_name(HRESULT code);
/// The code of a constant name, 0 when it is not in the list.
[[nodiscard]] SONAR_API HRESULT dd_error_code(const char* name);
SONAR_API extern const HRESULT kDDErrGeneric;
SONAR_API extern const HRESULT kDDErrInvalidParams;
SONAR_API extern const HRESULT kDDErrSurfaceLost;
SONAR_API extern const HRESULT kDDErrSurfaceBusy;
SONAR_API extern const HRESULT kDDErrNoDC;
SONAR_API extern const HRESULT kDDErrInvalidRect;

/// What the platform shows for the system entries 0 to 9 and 246 to 255 (i and 255 - i are
/// complementary colours, so an inverted system colour looks sensible).
[[nodiscard]] SONAR_API COLORREF system_colour(int index);
/// The colour an entry stands for: system entries by their index, the others by their RGB.
[[nodiscard]] SONAR_API COLORREF entry_colour(const PaletteEntry* entries, int index);
/// Nearest palette index of a colour among entries 10 to 127 first, then the system entries
/// (an exact match wins at once).
[[nodiscard]] SONAR_API uint8_t nearest_index(const PaletteEntry* entries, COLORREF colour);

/// A surface: width x height pixels of 8, 16 (5-6-5), 24 or 32 (X8R8G8B8 with X = 0) bits,
/// rows `Pitch` bytes apart. 8-bit surfaces take their colours from the palette they are given.
class SONAR_API Surface {
public:
    Surface(int width, int height, int bitsPerPixel);

    [[nodiscard]] int Width() const { return m_nWidth; }
    [[nodiscard]] int Height() const { return m_nHeight; }
    [[nodiscard]] int Bpp() const { return m_nBpp; }
    [[nodiscard]] int Pitch() const { return m_nPitch; }

    Surface(const Surface& other);
    Surface& operator=(const Surface& other);

    /// Surface memory, or nullptr when the surface is lost or cannot be locked. The caller may
    /// write anywhere, so the whole surface counts as changed; with `markChanged` false the
    /// caller tells what it changed itself (`MarkDirty`).
    uint8_t* Lock(bool markChanged = true);
    HRESULT Unlock();
    [[nodiscard]] bool IsLost() const { return m_bLost; }
    HRESULT Restore();
    /// Colour fill of a rectangle (the whole surface for nullptr), clipped to the surface.
    HRESULT ColourFill(uint32_t pixel, const Rect* rect);
    /// Copies the source rectangle onto the destination rectangle of the same size (the smaller
    /// of the two sizes is used), clipped to both surfaces; formats are converted (8-bit sources
    /// through their palette, 8-bit destinations to the nearest palette index). Within one
    /// surface the move is made as if the source were read whole first.
    HRESULT Blt(const Rect& dst, const Surface& src, const Rect& srcRect);
    /// Blt of every rectangle of a region of the source to the same place offset by (dx, dy).
    HRESULT BltRegion(int dx, int dy, const Surface& src, const DirtyRegion& region);

    /// Row y of the memory (no check: 0 <= y < Height()).
    [[nodiscard]] uint8_t* Row(int y) { return m_Bits.data() + static_cast<std::size_t>(y) * m_nPitch; }
    [[nodiscard]] const uint8_t* Row(int y) const { return m_Bits.data() + static_cast<std::size_t>(y) * m_nPitch; }

    /// What changed since the region was last cleared (writes through this class and the
    /// drawing context mark it; memory written after `Lock(false)` is marked by the caller).
    [[nodiscard]] const DirtyRegion& Dirty() const { return m_Dirty; }
    void MarkDirty(Rect r);
    void MarkAllDirty() { MarkDirty({0, 0, m_nWidth, m_nHeight}); }
    void ClearDirty() { m_Dirty.Clear(); }
    /// A number no other surface of the process has (a copy gets its own).
    [[nodiscard]] uint64_t Serial() const { return m_nSerial; }

    [[nodiscard]] uint32_t ReadPixel(int x, int y) const;
    void WritePixel(int x, int y, uint32_t value);
    /// Pixel value of a colour in this surface's format, and the colour of a pixel value.
    [[nodiscard]] uint32_t PixelOfColour(COLORREF colour) const;
    [[nodiscard]] COLORREF ColourOfPixel(uint32_t value) const;
    [[nodiscard]] uint32_t PixelMask() const;

    /// The palette of an 8-bit surface (not owned; 256 entries).
    const PaletteEntry* m_pPalette = nullptr;
    std::vector<uint8_t> m_Bits;

    // Test hooks: a lost surface, failing calls.
    void MarkLost() { m_bLost = true; }
    bool m_bFailLock = false;
    bool m_bFailRestore = false;
    bool m_bFailDC = false;
    bool m_bFailBlt = false;
    int m_nLocks = 0;  ///< locks taken (test observation)

private:
    int m_nWidth, m_nHeight, m_nBpp, m_nPitch;
    bool m_bLost = false;
    bool m_bLocked = false;
    uint64_t m_nSerial;
    DirtyRegion m_Dirty;
};

/// The pixels of row y inside the ellipse through the middles of the edges of (l, t, r, b), as the
/// drawing context fills and outlines it: [*xl, *xr], false when the row holds none.
[[nodiscard]] SONAR_API bool ellipse_row(int l, int t, int r, int b, int y, int* xl, int* xr);

/// ellipse_row of the rows y0 to y1 of one ellipse (l <= r, t <= b), worked out once for the few
/// ellipses drawn again and again (a view's disc and grid rings: only a new size, zoom or grid
/// works them out anew). Valid until the next call on the same thread.
class SONAR_API EllipseRows {
public:
    [[nodiscard]] bool Row(int y, int* xl, int* xr) const {
        if (y < y0 || y > y1) return ellipse_row(l, t, r, b, y, xl, xr);
        const auto& s = spans[static_cast<std::size_t>(y - y0)];
        *xl = s.first;
        *xr = s.second;
        return s.first <= s.second;
    }
    int l = 0, t = 0, r = 0, b = 0, y0 = 0, y1 = -1;
    std::vector<std::pair<int, int>> spans;  ///< per row from y0: [first, second], empty when first > second
};
[[nodiscard]] SONAR_API const EllipseRows& ellipse_rows(int l, int t, int r, int b, int y0, int y1);

/// Text alignment flags (horizontal | vertical), with the platform's values.
inline constexpr unsigned kTaLeft = 0, kTaRight = 2, kTaCenter = 6;
inline constexpr unsigned kTaTop = 0, kTaBottom = 8, kTaBaseline = 24;

/// The drawing context over a surface: pen, brush, mix, text. Every primitive touches each of its
/// pixels exactly once, so that with the inverting mix drawing it twice restores the surface.
class SONAR_API Canvas {
public:
    enum Mix { kCopy, kNot };
    explicit Canvas(Surface& surface) : m_Surface(surface) {}
    /// Back to the state of a new context (copy mix, black pen, white brush, no text settings).
    void Reset();

    void SetROP2(Mix mix) { m_Mix = mix; }
    void SetPen(COLORREF colour) {
        m_crPen = colour;
        m_bNullPen = false;
    }
    void SetNullPen() { m_bNullPen = true; }
    void SetBrush(COLORREF colour) {
        m_crBrush = colour;
        m_bNullBrush = false;
    }
    void SetNullBrush() { m_bNullBrush = true; }
    void SetTextAlign(unsigned flags) { m_nAlign = flags; }
    void SetTextColor(COLORREF colour) { m_crText = colour; }
    void SetBkColor(COLORREF colour) {
        m_crBk = colour;
        m_bBkPixel = false;
    }
    /// The text background as a pixel value of the surface (a colour of the picture as it is).
    void SetBkPixel(uint32_t pixel) {
        m_nBkPixel = pixel;
        m_bBkPixel = true;
    }
    void SetBkTransparent(bool transparent) { m_bTransparent = transparent; }

    /// Line from the current point to (x, y), the end point excluded (as the platform draws).
    void MoveTo(int x, int y) { m_ptCur = {x, y}; }
    void LineTo(int x, int y);
    void Polyline(const Point* points, int count);
    /// Ellipse through the middles of the edges of (l, t, r, b); filled with the brush.
    void Ellipse(int l, int t, int r, int b);
    /// Rectangle outline (l, t) to (r - 1, b - 1); filled with the brush.
    void Rectangle(int l, int t, int r, int b);
    void TextOut(int x, int y, std::string_view text);
    /// The text's ink inverted (no background), placed as TextOut places it: drawn twice, it is gone.
    void InvertText(int x, int y, std::string_view text);
    [[nodiscard]] COLORREF GetPixel(int x, int y) const;
    void SetPixel(int x, int y, COLORREF colour);
    /// The pixel inverted: drawn twice, it is as it was.
    void InvertPixel(int x, int y);

    /// Glyph cell of the built-in face (a 12-point sans stand-in).
    static constexpr int kCharWidth = 7;
    static constexpr int kCharHeight = 12;
    static constexpr int kAscent = 10;

private:
    /// The text's glyphs at their place; `invert` inverts the ink and leaves the background.
    void text(int x, int y, std::string_view text, bool invert);
    /// Pen pixel of the stroke (or the inverting mix) over the span [x0, x1] of row y, clipped.
    void stroke_span(int y, int x0, int x1, uint32_t pen);
    /// Brush pixel (or the inverting mix) over the span [x0, x1] of row y, clipped.
    void fill_span(int y, int x0, int x1, uint32_t brush);
    /// One segment, every pixel once, end point excluded.
    void stroke_line(Point a, Point b, uint32_t pen);
    Surface& m_Surface;
    std::vector<Point> m_Scratch;  ///< the pixels of a polyline (kept between calls)
    Mix m_Mix = kCopy;
    COLORREF m_crPen = 0;
    bool m_bNullPen = false;
    COLORREF m_crBrush = 0xFFFFFF;
    bool m_bNullBrush = false;
    unsigned m_nAlign = 0;
    COLORREF m_crText = 0;
    COLORREF m_crBk = 0xFFFFFF;
    uint32_t m_nBkPixel = 0;
    bool m_bBkPixel = false;
    bool m_bTransparent = false;
    Point m_ptCur;
};

/// The pixels of a line from a to b by the platform's rule (end point excluded).
[[nodiscard]] SONAR_API std::vector<Point> line_pixels(Point a, Point b);

}  // namespace sonar::gfx
