// The geodesy message body: exact bytes, its layout definition against the record, decoding of both bodies.
#include <gtest/gtest.h>
#include <schemix/msgfmt.hpp>
#include <terrakit/terrakit.h>

#include <cstring>
#include <vector>

namespace {

// Copies the value in the machine's own byte order. Going through memcpy allows offsets such as
// 364, which is not a multiple of 8. The buffer must already reach past at + sizeof v, since
// nothing is resized or checked.
template <typename T>
void put(std::vector<unsigned char>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
// Leaves out the terminator and relies on the buffer having been filled with zeros.
void put_text(std::vector<unsigned char>& b, size_t at, const char* t) {
    std::memcpy(b.data() + at, t, std::strlen(t));
}

// Takes the library's default geodesy 1 and gives the vertical datum a name and a separation, so
// that this part of the body has something other than defaults to carry.
GeodesyRecord record1() {
    GeodesyRecord r{};
    geoDefaultGeodesy(1, &r);
    std::strcpy(r.DatumVertical.szName, "AHD");
    r.DatumVertical.dEllipsoidalSeparation = -30.5;
    return r;
}

}  // namespace

// The expected body is put together by hand at fixed offsets in a zeroed buffer. The comparison
// covers all 412 bytes, so text tails, gaps and fields that are not set must be zero as well.
TEST(MessageTest, EncodesTheExactBytes) {
    const GeodesyRecord r = record1();
    // Deliberately left uninitialised: a byte the encoder does not write could show up as a
    // difference.
    GeodesyMessage m;
    ASSERT_EQ(geoEncodeMessage(&r, "Feet", "ft", 0.3048, 1, &m), 412);

    std::vector<unsigned char> expect(412, 0);
    put<int32_t>(expect, 0, 31);
    put<uint32_t>(expect, 4, 0x544B0101);
    put_text(expect, 8, "AGD 84");
    put_text(expect, 40, "ANS");
    put<double>(expect, 72, 6378160.0);
    // Derived members are taken from the record, so these lines test where the values land and not
    // how they were calculated.
    put<double>(expect, 80, r.DatumHorizontal.Spheroid.dSMinAxis);
    put<double>(expect, 88, 1 / 298.25);
    put<double>(expect, 96, 298.25);
    put<double>(expect, 104, r.DatumHorizontal.Spheroid.dEccentricity);
    put<double>(expect, 112, r.DatumHorizontal.Spheroid.dEccentricity2);
    put<double>(expect, 120, r.DatumHorizontal.Spheroid.dSecondEccentricity2);
    // Rotations, translations and scale in the record's order. The last lands at 128 + 8 * 6 = 176
    // and ends at 184, where the vertical datum's name starts.
    const double t[7] = {0.23, 0.39, 0.344, 116.0, 50.47, -141.69, -0.0983};
    for (int i = 0; i < 7; ++i) put<double>(expect, 128 + 8 * i, t[i]);
    put_text(expect, 184, "AHD");
    put<double>(expect, 216, -30.5);
    put_text(expect, 224, "Transverse Mercator (UTM)");
    // Four bytes long, so 292 to 295 remain zero before the first double of the projection at 296.
    put<int32_t>(expect, 288, 1);
    put<double>(expect, 296, 0.0);
    put<double>(expect, 304, 117.0);
    put<double>(expect, 312, 500000.0);
    put<double>(expect, 320, 10000000.0);
    put<double>(expect, 328, 0.9996);
    put<int32_t>(expect, 360, 2);
    // Follows the integer at 360 with no gap, which puts a double on a four-byte boundary.
    put<double>(expect, 364, 0.3048);
    put_text(expect, 372, "Feet");
    put_text(expect, 404, "ft");
    put<int32_t>(expect, 408, 1);
    EXPECT_EQ(std::memcmp(&m, expect.data(), 412), 0);

    ASSERT_EQ(geoEncodeMessage(&r, "Feet", "ft", 0, 0, &m), 412);
    // 23 is 31 without the bit of value 8. A conversion of 0 means that no units are sent: the bit
    // is cleared and the name stays empty even though "Feet" was passed.
    EXPECT_EQ(m.Available, 23);
    EXPECT_EQ(m.UnitsName[0], '\0');
    const double units = m.UnitsConversion;  // packed member: read by copy
    EXPECT_EQ(units, 0);
    EXPECT_EQ(geoEncodeMessage(nullptr, "Feet", "ft", 0, 0, &m), 0);
    EXPECT_EQ(geoGetErrorNo(), GEO_ERR_PARAMETER);
}

// Each text field keeps its last byte for the terminator: 40 characters are cut to 31 in the
// 32-byte name, and 6 to 3 in the 4-byte abbreviation.
TEST(MessageTest, LongUnitTextsAreCutAndTerminated) {
    const GeodesyRecord r = record1();
    GeodesyMessage m;
    const std::string longName(40, 'N');
    ASSERT_EQ(geoEncodeMessage(&r, longName.c_str(), "abcdef", 2.0, 0, &m), 412);
    EXPECT_EQ(std::string(m.UnitsName), std::string(31, 'N'));
    EXPECT_STREQ(m.UnitsAbbreviation, "abc");
}

TEST(MessageTest, DecodesWhatItEncodes) {
    const GeodesyRecord r = record1();
    GeodesyMessage m;
    ASSERT_EQ(geoEncodeMessage(&r, "Feet", "ft", 0.3048, 1, &m), 412);
    GeodesyRecord back{};
    char name[32], abbr[4];
    double conv = 0;
    // Starts at a value the message does not contain, so that an output left unwritten is noticed.
    int convention = -1;
    ASSERT_EQ(geoDecodeMessage(&back, name, abbr, &conv, &convention, &m, 412), 1);
    // 352 is 360 - 8, the stretch of the body that holds both datums and the projection. The range
    // calculation type comes after it and is checked on its own.
    EXPECT_EQ(std::memcmp(&back, &r, 352), 0);
    EXPECT_EQ(back.lRangeCalculationType, 2);
    EXPECT_STREQ(name, "Feet");
    EXPECT_STREQ(abbr, "ft");
    EXPECT_EQ(conv, 0.3048);
    EXPECT_EQ(convention, 1);
}

TEST(MessageTest, BadBodiesLeaveTheRecordAlone) {
    const GeodesyRecord r = record1();
    GeodesyMessage good;
    ASSERT_EQ(geoEncodeMessage(&r, nullptr, nullptr, 0, 0, &good), 412);
    // Each case overwrites one field of a good body at its byte offset. The bytes are in
    // little-endian order, so the semi-major axis ending in F8 7F is a quiet NaN.
    struct Case {
        const char* what;
        size_t offset;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"another version word", 4, {1, 2, 3, 4}},
        {"projection type 9", 288, {9, 0, 0, 0}},
        {"not-a-number semi-major axis", 72, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
        {"inverse flattening out of range", 96, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        GeodesyMessage m = good;
        std::memcpy(reinterpret_cast<unsigned char*>(&m) + c.offset, c.bytes.data(), c.bytes.size());
        GeodesyRecord out;
        // A pattern other than zero reveals any write to the record, including one that merely
        // clears it.
        std::memset(&out, 0x33, sizeof out);
        const GeodesyRecord before = out;
        EXPECT_EQ(geoDecodeMessage(&out, nullptr, nullptr, nullptr, nullptr, &m, 412), 0) << c.what;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.what;
    }
    GeodesyRecord out{};
    // One byte short of a full body, then no record, then no message: each has to be refused
    // before anything is read or stored.
    EXPECT_EQ(geoDecodeMessage(&out, nullptr, nullptr, nullptr, nullptr, &good, 411), 0);
    EXPECT_EQ(geoDecodeMessage(nullptr, nullptr, nullptr, nullptr, nullptr, &good, 412), 0);
    EXPECT_EQ(geoDecodeMessage(&out, nullptr, nullptr, nullptr, nullptr, nullptr, 412), 0);
}

// Fills whole fields so that no terminator is left in the message. The decoder must end each text
// in its last byte. The null pointers show that the conversion and the convention are optional
// outputs.
TEST(MessageTest, UnterminatedTextsFromOutsideAreTerminated) {
    const GeodesyRecord r = record1();
    GeodesyMessage m;
    ASSERT_EQ(geoEncodeMessage(&r, "Feet", "ft", 1, 0, &m), 412);
    std::memset(m.HorizontalDatum, 'A', 32);
    std::memset(m.UnitsName, 'U', 32);
    std::memset(m.UnitsAbbreviation, 'B', 4);
    GeodesyRecord out{};
    char name[32], abbr[4];
    ASSERT_EQ(geoDecodeMessage(&out, name, abbr, nullptr, nullptr, &m, 412), 1);
    EXPECT_EQ(std::strlen(out.DatumHorizontal.szName), 31u);
    EXPECT_EQ(std::strlen(name), 31u);
    EXPECT_EQ(std::strlen(abbr), 3u);
}

// This body has no version word, as the datum name already starts at byte 0, and it is passed with
// its own length of 704. Members it does not supply must be derived or given defaults by the
// decoder.
TEST(MessageTest, DecodesTheOlderBody) {
    std::vector<unsigned char> b(704, 0);
    put_text(b, 0, "ED 50");
    put_text(b, 32, "International 1924");
    put<double>(b, 64, 6378388.0);
    // Only the semi-major axis and the flattening are supplied. The inverse flattening of 297 and
    // the semi-minor axis checked below must be worked out while decoding.
    put<double>(b, 72, 1 / 297.0);
    // Gives 1.5 to 7.5, all different, so that two exchanged parameters cannot go unnoticed. The
    // seventh is the scale.
    for (int i = 0; i < 7; ++i) put<double>(b, 112 + 8 * i, i + 1.5);
    put_text(b, 168, "UTM 31");
    put<int32_t>(b, 200, 2);
    const double p[5] = {52, 3, 500000, 0, 0.9996};
    for (int i = 0; i < 5; ++i) put<double>(b, 204 + 8 * i, p[i]);
    // Unit code 7 goes with the body's own factor of 0.9 and reads back as "User Defined". Further
    // down, code 4 yields a fixed name.
    put<int32_t>(b, 244, 7);
    put<double>(b, 248, 0.9);
    put<int32_t>(b, 256, 1);
    put<int32_t>(b, 260, 3);
    put<double>(b, 296, 50);
    put<double>(b, 304, 54);
    // Must not reach the record for this projection type: dGamma is expected to be 0 below.
    put<double>(b, 328, 77);
    GeodesyRecord r{};
    char name[32], abbr[4];
    double conv = 0;
    int convention = 0;
    ASSERT_EQ(geoDecodeMessage(&r, name, abbr, &conv, &convention, b.data(), 704), 1);
    EXPECT_STREQ(r.DatumHorizontal.szName, "ED 50");
    EXPECT_NEAR(r.DatumHorizontal.Spheroid.dIFlattening, 297, 1e-9);
    EXPECT_GT(r.DatumHorizontal.Spheroid.dSMinAxis, 6356000);
    EXPECT_EQ(r.DatumHorizontal.Transform.dK, 7.5);
    EXPECT_STREQ(r.DatumVertical.szName, "DUMMY");
    EXPECT_STREQ(r.Projection.szGridName, "UTM 31");
    EXPECT_EQ(r.Projection.dCSFact, 0.9996);
    EXPECT_EQ(r.Projection.ProjectionExtra.Lambert.dParallel2, 54);
    EXPECT_EQ(r.Projection.ProjectionExtra.RSO.dGamma, 0);
    EXPECT_EQ(r.lRangeCalculationType, 3);
    EXPECT_STREQ(name, "User Defined");
    EXPECT_STREQ(abbr, "ud");
    EXPECT_EQ(conv, 0.9);
    EXPECT_EQ(convention, 1);
    put<int32_t>(b, 244, 4);
    ASSERT_EQ(geoDecodeMessage(&r, name, abbr, &conv, &convention, b.data(), 704), 1);
    EXPECT_STREQ(name, "Nautical Miles");
    // Projection type 9 is refused in this body too, with the record left as the previous
    // successful call filled it.
    put<int32_t>(b, 200, 9);
    GeodesyRecord kept = r;
    EXPECT_EQ(geoDecodeMessage(&r, name, abbr, &conv, &convention, b.data(), 704), 0);
    EXPECT_EQ(std::memcmp(&r, &kept, sizeof r), 0);
}

// Repeated calls hand out the same definition, so its pointer is shared between callers. The
// returned length is only required to be positive; the size of the body described is f->size.
TEST(MessageTest, LayoutDefinitionMatchesTheBody) {
    msgfmt* f = nullptr;
    const int length = geoGetMessageFormat(&f);
    ASSERT_GT(length, 0);
    msgfmt* again = nullptr;
    EXPECT_EQ(geoGetMessageFormat(&again), length);
    EXPECT_EQ(f, again);
    EXPECT_EQ(f->size, 412);
    EXPECT_EQ(f->alignment, 4);
    EXPECT_EQ(f->count, 64);
    // Offsets inside the datum and projection parts are calculated from the record's own structs,
    // which start at bytes 8 and 224 of the body. Moving a struct member without adapting the
    // definition therefore fails here.
    struct Where {
        const char* path;
        size_t offset;
    } where[] = {
        {"Available", 0},
        {"Version", 4},
        {"HorizontalDatum.Spheroid.MajorAxis", 8 + offsetof(DatumHorizontal, Spheroid.dSMAxis)},
        {"HorizontalDatum.Transformation.ScaleFactor", 8 + offsetof(DatumHorizontal, Transform.dK)},
        {"VerticalDatum.EllipsoidalSeparation", 216},
        {"Projection.ProjectionType", 224 + offsetof(Projection, lType)},
        {"Projection.LatitudeOfOrigin", 224 + offsetof(Projection, dLatOrigin)},
        {"Projection.Gamma", 224 + offsetof(Projection, ProjectionExtra.RSO.dGamma)},
        {"RangeCalculationType", 360},
        {"UnitsConversion", 364},
        {"UnitsName", 372},
        {"UnitsAbbreviation", 404},
        {"ConvergenceConvention", 408},
    };
    for (const auto& w : where) {
        msguser u{};
        ASSERT_EQ(SchemixGetField(f, w.path, &u), 0) << w.path;
        EXPECT_EQ(u.offset, w.offset) << w.path;
    }
    EXPECT_EQ(geoGetMessageFormat(nullptr), 0);
}
