// Bitmap files: the BMP layout written, files read with and without file header, core headers,
// pixel offsets, short and bad files, painting with the aspect kept, and the print rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "sonar/bitmap_file.hpp"

using sonar::DibBlock;
using sonar::gfx::Rect;
using sonar::gfx::Surface;

namespace {

class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("sonar_bitmap_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    void write(const std::string& p, const std::vector<uint8_t>& bytes) const {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> read(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path dir;
};

void le32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void le16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
std::vector<uint8_t> info_header(int w, int h, int bits, uint32_t clrUsed = 0) {
    std::vector<uint8_t> v;
    le32(v, 40);
    le32(v, static_cast<uint32_t>(w));
    le32(v, static_cast<uint32_t>(h));
    le16(v, 1);
    le16(v, static_cast<uint32_t>(bits));
    le32(v, 0);
    le32(v, 0);
    le32(v, 0);
    le32(v, 0);
    le32(v, clrUsed);
    le32(v, 0);
    return v;
}
std::vector<uint8_t> file_header(uint32_t size, uint32_t offset) {
    std::vector<uint8_t> v{'B', 'M'};
    le32(v, size);
    le32(v, 0);
    le32(v, offset);
    return v;
}

}  // namespace

TEST_F(BitmapTest, WriteThenReadGivesTheSameHeaderAndPixels) {
    sonar::gfx::PaletteEntry palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 5};
    Surface s(5, 3, 8);
    s.m_pPalette = palette;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) s.WritePixel(x, y, static_cast<uint32_t>(20 + x + 10 * y));
    const DibBlock dib = sonar::DibFromBitmap(&s, 0, 0);
    ASSERT_FALSE(dib.empty());
    const auto h = sonar::DibHeader(dib);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biSizeImage, 8u * 3u);  // rows padded to 4 bytes
    ASSERT_TRUE(sonar::WriteBitmapFile(path("a.bmp").c_str(), dib));
    const auto bytes = read(path("a.bmp"));
    ASSERT_GE(bytes.size(), 14u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(bytes[2] | (bytes[3] << 8) | (bytes[4] << 16), static_cast<int>(dib.size() + 14));
    EXPECT_EQ(bytes[10] | (bytes[11] << 8), 14 + 40 + 1024);
    EXPECT_EQ(bytes[54 + 4 * 30 + 0], 7);  // colour table as blue, green, red, 0
    EXPECT_EQ(bytes[54 + 4 * 30 + 2], 30);
    EXPECT_EQ(bytes[14 + 40 + 1024], 40);  // bottom row first
    const DibBlock back = sonar::ReadBitmapFile(path("a.bmp").c_str());
    ASSERT_EQ(back.size(), dib.size());
    EXPECT_TRUE(std::equal(back.begin() + 40, back.end(), dib.begin() + 40));  // table and pixels
    const auto hb = sonar::DibHeader(back);
    EXPECT_EQ(hb.biWidth, 5);
    EXPECT_EQ(hb.biHeight, 3);
    EXPECT_EQ(hb.biSizeImage, h.biSizeImage);
    EXPECT_EQ(hb.biClrUsed, 256u);  // the reader fills in the colour count
    EXPECT_EQ(sonar::DibPixel(back, 4, 0), RGB(24, 255 - 24, 7));

    // A true-colour surface has no colour table.
    Surface t(3, 2, 32);
    t.WritePixel(2, 1, t.PixelOfColour(RGB(1, 2, 3)));
    const DibBlock tc = sonar::DibFromBitmap(&t, 0, 0);
    EXPECT_EQ(sonar::DibBits(tc), 40u);
    ASSERT_TRUE(sonar::WriteBitmapFile(path("t.bmp").c_str(), tc));
    EXPECT_EQ(sonar::DibPixel(sonar::ReadBitmapFile(path("t.bmp").c_str()), 2, 1), RGB(1, 2, 3));
    EXPECT_FALSE(sonar::WriteBitmapFile((dir / "no" / "such.bmp").c_str(), tc));
}

// Bit count 0 is the bitmap's own depth: a picture of a 16-bit display is saved at 16 bits (5 bits
// each of red, green and blue), one of 24 or 32 bits at its own depth; the colours read back.
TEST_F(BitmapTest, SavedPicturesKeepTheirOwnDepth) {
    for (int bits : {16, 24, 32}) {
        Surface s(3, 2, bits);
        s.WritePixel(0, 0, s.PixelOfColour(RGB(248, 0, 8)));
        s.WritePixel(2, 1, s.PixelOfColour(RGB(16, 136, 255)));
        const std::string file = path(("d" + std::to_string(bits) + ".bmp").c_str());
        ASSERT_TRUE(sonar::SaveViewBitmap(s, {0, 0, 3, 2}, file.c_str())) << bits;
        const DibBlock back = sonar::ReadBitmapFile(file.c_str());
        ASSERT_FALSE(back.empty()) << bits;
        const auto h = sonar::DibHeader(back);
        EXPECT_EQ(h.biBitCount, bits);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(sonar::DibBits(back), 40u) << bits;                    // no colour table
        EXPECT_EQ(h.biSizeImage, (bits == 16 ? 8u : 12u) * 2u) << bits;  // rows padded to 4 bytes
        // Through 5 bits a red of 248 is the top value and reads back as 255, a green of 136 as 140.
        EXPECT_EQ(sonar::DibPixel(back, 0, 0), bits == 16 ? RGB(255, 0, 8) : RGB(248, 0, 8)) << bits;
        EXPECT_EQ(sonar::DibPixel(back, 2, 1), bits == 16 ? RGB(16, 140, 255) : RGB(16, 136, 255)) << bits;
    }
}

TEST_F(BitmapTest, ReadsFilesWithoutFileHeaderCoreHeadersAndOffsets) {
    // Starting directly with the information header: 2 x 2, 24 bits.
    auto v = info_header(2, 2, 24);
    const uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    v.insert(v.end(), rows, rows + 16);
    write(path("bare.bmp"), v);
    DibBlock d = sonar::ReadBitmapFile(path("bare.bmp").c_str());
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(sonar::DibPixel(d, 0, 1), RGB(3, 2, 1));  // bottom row first
    EXPECT_EQ(sonar::DibPixel(d, 1, 0), RGB(12, 11, 10));

    // A 12-byte core header with 8 bits: 256 RGB triples widened.
    std::vector<uint8_t> c = file_header(0, 14 + 12 + 768);
    le32(c, 12);
    le16(c, 2);
    le16(c, 1);
    le16(c, 1);
    le16(c, 8);
    for (int i = 0; i < 256; ++i) {
        c.push_back(static_cast<uint8_t>(i));      // blue
        c.push_back(static_cast<uint8_t>(i / 2));  // green
        c.push_back(9);                            // red
    }
    c.insert(c.end(), {200, 3, 0, 0});
    write(path("core.bmp"), c);
    d = sonar::ReadBitmapFile(path("core.bmp").c_str());
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(sonar::DibHeader(d).biSize, 40u);
    EXPECT_EQ(sonar::DibHeader(d).biClrUsed, 256u);
    EXPECT_EQ(sonar::DibPixel(d, 0, 0), RGB(9, 100, 200));
    EXPECT_EQ(sonar::DibPixel(d, 1, 0), RGB(9, 1, 3));

    // A pixel offset past the colour table is honoured.
    std::vector<uint8_t> o = file_header(0, 14 + 40 + 10);
    auto ih = info_header(1, 1, 24);
    o.insert(o.end(), ih.begin(), ih.end());
    o.insert(o.end(), 10, 0xEE);
    o.insert(o.end(), {50, 60, 70, 0});
    write(path("offset.bmp"), o);
    d = sonar::ReadBitmapFile(path("offset.bmp").c_str());
    EXPECT_EQ(sonar::DibPixel(d, 0, 0), RGB(70, 60, 50));

    // A short pixel area: the missing rows are zero.
    std::vector<uint8_t> sh = file_header(0, 54);
    ih = info_header(1, 3, 24);
    sh.insert(sh.end(), ih.begin(), ih.end());
    sh.insert(sh.end(), {1, 1, 1, 0});
    write(path("short.bmp"), sh);
    d = sonar::ReadBitmapFile(path("short.bmp").c_str());
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(sonar::DibPixel(d, 0, 2), RGB(1, 1, 1));
    EXPECT_EQ(sonar::DibPixel(d, 0, 0), RGB(0, 0, 0));
}

// Every refused file says why, in words the operator can act on.
TEST_F(BitmapTest, BadFilesAreRefusedWithTheirReason) {
    auto compressed = [](uint32_t compression, int bits) {
        auto v = info_header(2, 2, bits);
        v[16] = static_cast<uint8_t>(compression);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"short header",
         {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0},
         "not a bitmap file (its header is cut short)"},
        {"header size 20",
         [] {
             auto v = info_header(2, 2, 24);
             v[0] = 20;
             return v;
         }(),
         "not a bitmap file"},
        // A picture of another format named ".bmp": its first bytes are no bitmap header.
        {"a PNG picture",
         {0x89, 'P',  'N',  'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,   0,   0,   13,   'I',  'H',  'D',
          'R',  0,    0,    0,   2,    0,    0,    0,    2,   8,   2,   0,    0,    0,    0xFD,
          0xD4, 0x9A, 0x73, 0,   0,    0,    0,    'I',  'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82},
         "not a bitmap file"},
        {"a text file", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a bitmap file"},
        {"a bitmap with a later header",
         [] {
             auto v = file_header(0, 14 + 124);
             auto h = info_header(2, 2, 24);
             h[0] = 124;
             v.insert(v.end(), h.begin(), h.end());
             v.resize(v.size() + 84 + 12);
             return v;
         }(),
         "bitmaps with a header of 124 bytes are not read"},
        {"run-length, 8 bits", compressed(1, 8), "run-length compressed bitmaps (8 bits) are not read"},
        {"run-length, 4 bits", compressed(2, 4), "run-length compressed bitmaps (4 bits) are not read"},
        {"bit fields", compressed(3, 16), "bitmaps with bit fields are not read"},
        {"a JPEG inside", compressed(4, 24), "bitmaps of compression 4 are not read"},
        {"bit count 7", info_header(2, 2, 7), "bitmaps of 7 bits per pixel are not read"},
        {"colours beyond the bit count", info_header(2, 2, 8, 1000),
         "a colour table of 1000 entries at 8 bits per pixel"},
        {"width 0", info_header(0, 2, 24), "a picture of 0 x 2 pixels holds nothing"},
        {"width beyond the limit", info_header(1 << 20, 2, 24),
         "too large (1048576 x 2 pixels; at most 32768 pixels a side are read)"},
        // Pictures whose pixel data would pass the image limit, whatever the file holds.
        {"32768 x 32768 at 24 bits (3 GiB)", info_header(32768, 32768, 24),
         "too large (32768 x 32768 pixels at 24 bits per pixel; at most 256 MiB of pixels are read)"},
        {"32767 x 32767 at 32 bits (4 GiB, past a 32-bit image size)", info_header(32767, 32767, 32),
         "too large (32767 x 32767 pixels at 32 bits per pixel; at most 256 MiB of pixels are read)"},
        {"8193 x 8192 at 32 bits", info_header(8193, 8192, 32),
         "too large (8193 x 8192 pixels at 32 bits per pixel; at most 256 MiB of pixels are read)"},
        {"height 0", info_header(2, 0, 24), "a picture of 2 x 0 pixels holds nothing"},
        {"colour table cut short",
         [] {
             auto v = info_header(2, 2, 8);
             v.resize(v.size() + 100);
             return v;
         }(),
         "its colour table is cut short"},
    };
    for (const Case& c : cases) {
        write(path("bad.bmp"), c.bytes);
        std::string why;
        EXPECT_TRUE(sonar::ReadBitmapFile(path("bad.bmp").c_str(), &why).empty()) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_TRUE(sonar::ReadBitmapFile(path("bad.bmp").c_str()).empty()) << c.what;  // without asking why
    }
    std::string why;
    EXPECT_TRUE(sonar::ReadBitmapFile(path("missing.bmp").c_str(), &why).empty());
    EXPECT_EQ(why, "No such file or directory");
}

// A file of a few bytes that declares a large picture costs what it holds, not what it declares:
// the rows it lacks read as zero.
TEST_F(BitmapTest, AShortFileCostsWhatItHolds) {
    std::vector<uint8_t> v = file_header(0, 54);
    const auto ih = info_header(8192, 8192, 32);  // 256 MiB of pixels declared: the largest accepted
    v.insert(v.end(), ih.begin(), ih.end());
    v.insert(v.end(), {10, 20, 30, 0, 40, 50, 60, 0});  // two pixels of the bottom row
    write(path("big.bmp"), v);
    const DibBlock d = sonar::ReadBitmapFile(path("big.bmp").c_str());
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.size(), 40u + 8u);
    sonar::BitmapInfoHeader h;
    ASSERT_TRUE(sonar::GetDibInfo(d, &h));
    EXPECT_EQ(h.biWidth, 8192);
    EXPECT_EQ(h.biHeight, 8192);
    EXPECT_EQ(h.biSizeImage, 256u << 20);
    EXPECT_EQ(sonar::DibPixel(d, 0, 8191), RGB(30, 20, 10));
    EXPECT_EQ(sonar::DibPixel(d, 1, 8191), RGB(60, 50, 40));
    EXPECT_EQ(sonar::DibPixel(d, 2, 8191), RGB(0, 0, 0));
    EXPECT_EQ(sonar::DibPixel(d, 8191, 0), RGB(0, 0, 0));
    // Painted like any other picture (every pixel past the file's end black).
    Surface dst(64, 64, 32);
    dst.ColourFill(0x123456, nullptr);
    EXPECT_TRUE(sonar::PaintDib(dst, 0, 0, 64, 64, d));
    EXPECT_EQ(dst.ColourOfPixel(dst.ReadPixel(0, 0)), RGB(0, 0, 0));

    // A pixel offset past the end of the file: no pixels at all.
    std::vector<uint8_t> far = file_header(0, 1u << 30);
    far.insert(far.end(), ih.begin(), ih.end());
    write(path("far.bmp"), far);
    const DibBlock e = sonar::ReadBitmapFile(path("far.bmp").c_str());
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.size(), 40u);
}

TEST_F(BitmapTest, PaintingKeepsTheAspect) {
    Surface src(400, 300, 32);
    src.ColourFill(src.PixelOfColour(RGB(200, 10, 10)), nullptr);
    const DibBlock dib = sonar::DibFromBitmap(&src, 0, 0);
    struct Case {
        int w, h, paintedW, paintedH;
    } cases[] = {{200, 200, 200, 150}, {300, 200, 266, 200}, {400, 300, 400, 300}};
    for (const Case& c : cases) {
        Surface dst(c.w, c.h, 32);
        dst.ColourFill(0x123456, nullptr);
        ASSERT_TRUE(sonar::PaintDib(dst, 0, 0, c.w, c.h, dib));
        EXPECT_EQ(dst.ColourOfPixel(dst.ReadPixel(c.paintedW - 1, c.paintedH - 1)), RGB(200, 10, 10)) << c.w;
        if (c.paintedH < c.h) {
            EXPECT_EQ(dst.ReadPixel(0, c.paintedH), 0x123456u) << c.w;
        }
        if (c.paintedW < c.w) {
            EXPECT_EQ(dst.ReadPixel(c.paintedW, 0), 0x123456u) << c.w;
        }
    }
    Surface dst(10, 10, 32);
    EXPECT_FALSE(sonar::PaintDib(dst, 0, 0, 10, 0, dib));  // a minimised rectangle
}

TEST_F(BitmapTest, PrintRectangleAndBands) {
    sonar::Printer p;
    p.nHorzRes = 9920;
    p.nVertRes = 14030;
    p.nLogPixelsX = 1200;
    p.nLogPixelsY = 1200;
    Rect r;
    sonar::GetPrintRect(&p, 0, 1000, 500, &r);
    EXPECT_EQ(r, (Rect{0, 0, 9920, 4960}));  // no 32-bit overflow
    r = {2, 3, 0, 0};
    sonar::GetPrintRect(&p, 1, 100, 50, &r);
    EXPECT_EQ(r, (Rect{0, 0, 200, 150}));
    sonar::GetPrintRect(&p, 2, 100, 50, &r);
    EXPECT_EQ(r, (Rect{0, 0, 9920, 14030}));

    Rect dst, srcRect;
    p.stretch = [&](const Rect& d, const DibBlock&, const Rect& s) {
        dst = d;
        srcRect = s;
        return true;
    };
    Surface src(400, 300, 32);
    sonar::PrintDib(&p, sonar::DibFromBitmap(&src, 0, 0), 0, 1, 1);
    EXPECT_EQ(dst, (Rect{0, 0, 9920, 7440}));
    EXPECT_EQ(srcRect, (Rect{0, 0, 400, 300}));
}
