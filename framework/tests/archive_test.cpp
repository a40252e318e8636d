// Archive stream: the byte form of numbers and texts, and refusal of short or lying input.
#include "framework/archive.hpp"

#include <gtest/gtest.h>

using namespace orvek::framework;

namespace {

// Compares the archive's bytes with literals written out by hand and then loads them back, so a
// store and a load that are wrong in the same way still fail. One CArchive in store mode fills a
// MemoryDevice, and a second in load mode reads a device built from those bytes. The refusal tests
// use damaged prefixes or a capped device and expect a CArchiveException.
std::string stored(const std::string& text) {
    MemoryDevice dev;
    CArchive ar(dev, CArchive::store);
    ar << text;
    return dev.data();
}

}  // namespace

TEST(ArchiveTest, NumbersAreLittleEndianIeee) {
    MemoryDevice dev;
    CArchive ar(dev, CArchive::store);
    ar << uint8_t{1} << uint16_t{0x0203} << uint32_t{0x04050607} << int32_t{-2} << 1.0f << 2.0;
    // The explicit length keeps the zero bytes, at which a plain literal would end: 1 + 2 + 4 + 4
    // + 4 + 8 = 23.
    const std::string expect(
        "\x01\x03\x02\x07\x06\x05\x04\xFE\xFF\xFF\xFF\x00\x00\x80\x3F"
        "\x00\x00\x00\x00\x00\x00\x00\x40",
        23);
    EXPECT_EQ(dev.data(), expect);

    MemoryDevice in(dev.data());
    CArchive rd(in, CArchive::load);
    uint8_t a;
    uint16_t b;
    uint32_t c;
    int32_t d;
    float e;
    double f;
    rd >> a >> b >> c >> d >> e >> f;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0x0203);
    EXPECT_EQ(c, 0x04050607u);
    EXPECT_EQ(d, -2);
    EXPECT_EQ(e, 1.0f);
    EXPECT_EQ(f, 2.0);
}

TEST(ArchiveTest, TextLengthPrefixChangesFormAtEachBoundary) {
    struct Case {
        size_t length;
        std::string prefix;
    };
    // Lengths up to 254 take one byte. From 255 an FF leads a u16, and from 65534 FF FF FF leads a
    // u32, so 70000 (0x11170) ends in 70 11 01 00.
    const Case cases[] = {
        {0, std::string("\x00", 1)},
        {254, "\xFE"},
        {255, std::string("\xFF\xFF\x00", 3)},
        {65533, "\xFF\xFD\xFF"},
        {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
        {70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'x');
        const std::string bytes = stored(text);
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(bytes.substr(0, c.prefix.size()), c.prefix) << c.length;
        MemoryDevice in(bytes);
        CArchive rd(in, CArchive::load);
        std::string back;
        rd >> back;
        EXPECT_EQ(back, text);
    }
}

TEST(ArchiveTest, ShortOrLyingInputRaisesEndOfFileWithoutHugeAllocation) {
    // The second literal is split because a, b and c are hex digits and would join the \x05
    // escape.
    const std::string inputs[] = {
        "",  // nothing at all
        std::string("\x05"
                    "abc"),                           // text shorter than its prefix says
        std::string("\xFF\x10"),                      // cut inside the u16
        std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x7F"),  // claims 2 GiB
    };
    for (const auto& bytes : inputs) {
        MemoryDevice in(bytes);
        CArchive rd(in, CArchive::load);
        std::string s;
        // A plain try block instead of EXPECT_THROW, because the cause inside the exception is
        // checked too.
        try {
            rd >> s;
            ADD_FAILURE() << "no exception for input of " << bytes.size() << " bytes";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        }
    }
}

TEST(ArchiveTest, CappedMemoryDeviceRefusesToGrowPastItsCapacity) {
    MemoryDevice dev(8);
    CArchive ar(dev, CArchive::store);
    // Two u32 values fill the eight bytes exactly, so the capacity itself is still allowed and the
    // ninth byte is the first refused.
    ar << uint32_t{1} << uint32_t{2};
    EXPECT_THROW(ar << uint8_t{3}, CArchiveException);
    EXPECT_EQ(dev.data().size(), 8u);
}

TEST(ArchiveTest, CountUsesEscapeAboveU16) {
    MemoryDevice dev;
    CArchive ar(dev, CArchive::store);
    ar.WriteCount(3);
    ar.WriteCount(0x12345);
    // Counts have no one-byte form: 3 is stored as 03 00, while 0x12345 needs the FF FF escape and
    // then a u32.
    EXPECT_EQ(dev.data(), std::string("\x03\x00\xFF\xFF\x45\x23\x01\x00", 8));
    MemoryDevice in(dev.data());
    CArchive rd(in, CArchive::load);
    EXPECT_EQ(rd.ReadCount(), 3u);
    EXPECT_EQ(rd.ReadCount(), 0x12345u);
}
