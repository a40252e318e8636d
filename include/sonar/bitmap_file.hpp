// Bitmap files of the sonar picture: device-independent bitmap (DIB) blocks (40-byte information
// header, colour table, pixel rows bottom first, each padded to 4 bytes; little-endian), their
// capture from a surface, Windows bitmap files (BMP) written and read, painting a block into a
// surface with its aspect kept, and printing it scaled to the page width.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sonar/export.hpp"
#include "sonar/surface.hpp"

namespace sonar {

/// The 40-byte information header (a 12-byte core header is widened to this form when read).
struct BitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

/// A DIB block: header, colour table and pixels without gaps; empty = none. A block read from a
/// file whose pixel area is cut short ends where the file ends: its header still gives the whole
/// picture, and the rows past the block's end read as zero (`DibPixel`).
using DibBlock = std::vector<uint8_t>;

/// Limits of what is read: widths and heights up to this many pixels,
inline constexpr int32_t kMaxBitmapSide = 32768;
/// and pixel data up to this many bytes (an 8192 x 8192 picture at 32 bits). Larger pictures are
/// refused: a file of a few bytes could otherwise make the reader zero-fill gigabytes.
inline constexpr uint64_t kMaxBitmapImageBytes = 256u << 20;

[[nodiscard]] SONAR_API BitmapInfoHeader DibHeader(const DibBlock& dib);
[[nodiscard]] SONAR_API uint32_t CountDibColours(const BitmapInfoHeader& h);
[[nodiscard]] SONAR_API uint32_t DibPaletteSize(const BitmapInfoHeader& h);
[[nodiscard]] SONAR_API uint32_t DibRowSize(const BitmapInfoHeader& h);
/// Offset of the pixel data in the block.
[[nodiscard]] SONAR_API std::size_t DibBits(const DibBlock& dib);

/// A copy of a rectangle of a surface in the surface's own format (null when it cannot be made).
[[nodiscard]] SONAR_API std::unique_ptr<gfx::Surface> CopyRectToBitmap(const gfx::Surface& dc, const gfx::Rect& rect);
/// The DIB block of a bitmap: bit count 0 takes the bitmap's own depth; 8-bit bitmaps carry their
/// palette as the colour table.
[[nodiscard]] SONAR_API DibBlock DibFromBitmap(const gfx::Surface* bmp, uint32_t compression, uint16_t bitCount);

SONAR_API bool WriteBitmapFile(const char* path, const DibBlock& dib);
/// The block of a file; empty when it cannot be read or is refused, and then `why` (when given)
/// says why in words for the operator (the system's error text, or what the reader does not read).
/// The pixel area takes no more than the file holds from its pixel offset on.
[[nodiscard]] SONAR_API DibBlock ReadBitmapFile(const char* path, std::string* why = nullptr);
/// Header and colour table of a file at its current position (file header optional); empty for
/// header sizes other than 12 and 40, short headers, compressed pictures (run-length, bit fields),
/// and pictures beyond the limits above, with the reason in `why` as for `ReadBitmapFile`.
[[nodiscard]] SONAR_API DibBlock ReadDibHeader(std::FILE* file, std::string* why = nullptr);
SONAR_API bool GetDibInfo(const DibBlock& dib, BitmapInfoHeader* out);
SONAR_API std::size_t ReadHuge(std::FILE* file, void* buffer, std::size_t count);
SONAR_API std::size_t WriteHuge(std::FILE* file, const void* buffer, std::size_t count);

/// The colour of pixel (x, y) of a block, row 0 at the top.
[[nodiscard]] SONAR_API COLORREF DibPixel(const DibBlock& dib, int x, int y);
/// Paints the block into (x, y, w, h) of a surface, aspect kept, anchored at the top left; an
/// empty block fills the rectangle with the pixel value `fill`. False for an empty rectangle.
SONAR_API bool PaintDib(gfx::Surface& dc, int x, int y, int w, int h, const DibBlock& dib, uint32_t fill = 0);

/// A printer page: its size and resolution, and the call that stretches part of a block onto it.
struct Printer {
    int nHorzRes = 0;
    int nVertRes = 0;
    int nLogPixelsX = 0;
    int nLogPixelsY = 0;
    /// Draws the source rectangle (rows from the top) of the block onto the page rectangle.
    std::function<bool(const gfx::Rect& dst, const DibBlock& dib, const gfx::Rect& src)> stretch;
};
SONAR_API void GetPrintRect(const Printer* printer, uint16_t mode, uint32_t width, uint32_t height, gfx::Rect* inOut);
SONAR_API void PrintDib(Printer* printer, const DibBlock& dib, uint16_t mode, uint16_t scaleX, uint16_t scaleY);
SONAR_API bool PrintBand(Printer* printer, const gfx::Rect& printRect, const gfx::Rect& band, bool draw,
                         const DibBlock& dib);

SONAR_API bool SaveViewBitmap(const gfx::Surface& dc, const gfx::Rect& rect, const char* path);
SONAR_API bool PrintViewBitmap(Printer* printer, const gfx::Surface& dc, const gfx::Rect& rect);
/// False when the file cannot be read or is refused, with the reason in `why` (when given).
SONAR_API bool LoadViewBitmap(gfx::Surface& dc, const gfx::Rect& rect, const char* path, std::string* why = nullptr);

}  // namespace sonar
