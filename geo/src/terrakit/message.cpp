// Terrakit: the geodesy message body (412 bytes), its layout definition, and decoding of the older 704-byte body.
//
// Bodies come from other programs and hosts: decoding checks the tag word, the projection type
// and every number, completes the spheroid itself, always terminates texts, and writes the
// caller's record only when the whole body was good.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include <schemix/msgfmt.hpp>

#include "terrakit/internal.hpp"

using orvek::terrakit::copy_text;
using orvek::terrakit::fail;

// The encoder and decoder copy this struct to and from message bodies as raw bytes, so its layout
// is the wire format. These checks stop the build if a member moves.
static_assert(offsetof(GeodesyMessage, Available) == 0);
static_assert(offsetof(GeodesyMessage, Version) == 4);
static_assert(offsetof(GeodesyMessage, HorizontalDatum) == 8);
// The distances between these offsets are the block sizes copied below: 184 - 8 = 176 for the
// horizontal datum, 224 - 184 = 40 for the vertical datum and 360 - 224 = 136 for the projection.
static_assert(offsetof(GeodesyMessage, VerticalDatum) == 184);
static_assert(offsetof(GeodesyMessage, Projection) == 224);
static_assert(offsetof(GeodesyMessage, RangeCalculationType) == 360);
// 364 is no multiple of 8, so where a double is aligned to 8 bytes this holds only with a packed
// struct.
static_assert(offsetof(GeodesyMessage, UnitsConversion) == 364);
static_assert(offsetof(GeodesyMessage, UnitsName) == 372);
static_assert(offsetof(GeodesyMessage, UnitsAbbreviation) == 404);
static_assert(offsetof(GeodesyMessage, ConvergenceConvention) == 408);
// The decoder tells the two layouts apart by length alone, so the struct must have exactly the
// announced size: 408 plus the last 4-byte field makes 412.
static_assert(sizeof(GeodesyMessage) == GEO_MESSAGE_SIZE);
// The record must hold the same three blocks back to back, at 0, 176 and 216, because they are
// copied by byte offset and not by member.
static_assert(offsetof(GeodesyRecord, DatumVertical) == 176 && offsetof(GeodesyRecord, Projection) == 216);

namespace {

// Flag values for Available that share no bit, so adding them works like a bitwise or. A message
// with units carries 7 + 8 + 16 = 31, one without carries 23.
constexpr int kAvailableBase = 7, kAvailableUnits = 8, kAvailableConvention = 16;

// Builds one row of the field table; members not named here stay zero. For an FT_MEMBER row the
// count argument carries the value of the enum member, such as 2 for Spheroidal.
msgfielddef F(uint8_t type, const char* name = nullptr, uint16_t count = 0, uint8_t purpose = FP_NONE) {
    msgfielddef d{};
    d.type = type;
    d.purpose = purpose;
    d.count = count;
    d.name = name;
    return d;
}

// Returns the static field table and its row count in n. The rows must follow GeodesyMessage in
// order and size, with 4 bytes for a long or an enum: 8 + 176 + 40 + 136 + 52 = 412.
const msgfielddef* layout_fields(uint32_t& n) {
    static const msgfielddef fields[] = {
        F(FT_LONG, "Available"),
        F(FT_LONG, "Version"),
        F(FT_STRUCT, "HorizontalDatum"),
        F(FT_CHAR, "Name", 32),
        F(FT_STRUCT, "Spheroid"),
        F(FT_CHAR, "Name", 32),
        F(FT_DOUBLE, "MajorAxis"),
        F(FT_DOUBLE, "MinorAxis"),
        F(FT_DOUBLE, "Flattening"),
        F(FT_DOUBLE, "InverseFlattening"),
        F(FT_DOUBLE, "Eccentricity"),
        F(FT_DOUBLE, "EccentricitySquared"),
        F(FT_DOUBLE, "SecondEccentricitySquared"),
        F(FT_STRUCT_END),
        F(FT_STRUCT, "Transformation"),
        F(FT_DOUBLE, "XAxisRotation"),
        F(FT_DOUBLE, "YAxisRotation"),
        F(FT_DOUBLE, "ZAxisRotation"),
        F(FT_DOUBLE, "XTranslation"),
        F(FT_DOUBLE, "YTranslation"),
        F(FT_DOUBLE, "ZTranslation"),
        F(FT_DOUBLE, "ScaleFactor"),
        F(FT_STRUCT_END),
        F(FT_STRUCT_END),
        F(FT_STRUCT, "VerticalDatum"),
        F(FT_CHAR, "Name", 32),
        F(FT_DOUBLE, "EllipsoidalSeparation"),
        F(FT_STRUCT_END),
        F(FT_STRUCT, "Projection"),
        F(FT_CHAR, "ProjectionName", 32),
        F(FT_CHAR, "GridName", 32),
        F(FT_ENUM, "ProjectionType"),
        F(FT_MEMBER, "Plane", 0),
        F(FT_MEMBER, "TransverseMercator", 1),
        F(FT_MEMBER, "LambertTwinParallel", 2),
        F(FT_MEMBER, "LambertSingleParallel", 3),
        F(FT_MEMBER, "RectifiedSkewOrthomorpic", 4),
        F(FT_MEMBER, "NewZealandMapGrid", 5),
        F(FT_MEMBER, "Mercator", 6),
        F(FT_MEMBER, "DutchStereoGraphic", 7),
        F(FT_MEMBER, "Stereographic", 8),
        F(FT_ENUM_END),
        F(FT_LONG, "Dummy"),
        F(FT_DOUBLE, "LatitudeOfOrigin", 0, FP_LATITUDE),
        F(FT_DOUBLE, "CentralMeridian", 0, FP_LONGITUDE),
        F(FT_DOUBLE, "FalseEasting", 0, FP_EASTING),
        F(FT_DOUBLE, "FalseNorthing", 0, FP_NORTHING),
        F(FT_DOUBLE, "ScaleFactor"),
        F(FT_DOUBLE, "FirstParallel", 0, FP_LATITUDE),
        F(FT_DOUBLE, "SecondParallel", 0, FP_LATITUDE),
        F(FT_DOUBLE, "Gamma", 0, FP_DEGREES),
        F(FT_STRUCT_END),
        F(FT_ENUM, "RangeCalculationType"),
        F(FT_MEMBER, "Grid", 1),
        F(FT_MEMBER, "Spheroidal", 2),
        F(FT_MEMBER, "RhumbLine", 3),
        F(FT_ENUM_END),
        F(FT_DOUBLE, "UnitsConversion"),
        F(FT_CHAR, "UnitsName", 32),
        F(FT_CHAR, "UnitsAbbreviation", 4),
        F(FT_ENUM, "ConvergenceConvention"),
        F(FT_MEMBER, "Standard", 0),
        F(FT_MEMBER, "AustralianNewZealand", 1),
        F(FT_ENUM_END),
    };
    // Catches a row lost or doubled in an edit; change the number together with the table.
    static_assert(sizeof fields / sizeof fields[0] == 64);
    n = sizeof fields / sizeof fields[0];
    return fields;
}

// Guards g_format and g_format_length, which have to be built once and read as a pair.
std::mutex g_format_lock;
// Null until a build succeeds. The same block then goes to all callers, so it must stay allocated.
msgfmt* g_format = nullptr;
uint32_t g_format_length = 0;

/// Every number of a record is finite, its projection type known, its texts terminated; the
/// spheroid is completed from a and 1/f. Returns false when the record cannot be used.
bool settle_received(GeodesyRecord& r) {
    // Index 31 is the last byte of each 32-byte text. Ending the texts here, in the decoder's
    // local copy, keeps later string reads inside their fields.
    r.DatumHorizontal.szName[31] = r.DatumHorizontal.Spheroid.szName[31] = '\0';
    r.DatumVertical.szName[31] = r.Projection.szName[31] = r.Projection.szGridName[31] = '\0';
    // The spheroid's other values are left out because geoInitializeSpheroid computes them again.
    // In the older layout 1/f is still zero at this point, so that branch tests the flattening
    // itself.
    const double nums[] = {r.DatumHorizontal.Spheroid.dSMAxis,
                           r.DatumHorizontal.Spheroid.dIFlattening,
                           r.DatumHorizontal.Transform.dRX,
                           r.DatumHorizontal.Transform.dRY,
                           r.DatumHorizontal.Transform.dRZ,
                           r.DatumHorizontal.Transform.dDX,
                           r.DatumHorizontal.Transform.dDY,
                           r.DatumHorizontal.Transform.dDZ,
                           r.DatumHorizontal.Transform.dK,
                           r.DatumVertical.dEllipsoidalSeparation,
                           r.Projection.dLatOrigin,
                           r.Projection.dCMeridian,
                           r.Projection.dFalseE,
                           r.Projection.dFalseN,
                           r.Projection.dCSFact,
                           r.Projection.ProjectionExtra.Lambert.dParallel1,
                           r.Projection.ProjectionExtra.Lambert.dParallel2,
                           r.Projection.ProjectionExtra.RSO.dGamma};
    for (double v : nums)
        if (!std::isfinite(v)) return false;
    // 0 to 8 are the values listed under ProjectionType in the field table.
    return r.Projection.lType >= 0 && r.Projection.lType <= 8;
}

// The row number is the unit code of the older body, and row 0 also serves for unknown codes. The
// abbreviations have to fit in 4 bytes with their terminator.
const char* const kOldUnits[][2] = {{"User Defined", "ud"}, {"Meters", "m"},          {"Feet", "ft"},
                                    {"Chains", "ch"},       {"Nautical Miles", "Nm"}, {"Yards", "yd"}};

// Copies the bytes instead of casting the pointer, since offsets such as 204 are not aligned for a
// double. The value is taken in the host's byte order, and the caller must have checked the
// length.
template <typename T>
T read_at(const unsigned char* body, size_t offset) {
    T v;
    std::memcpy(&v, body + offset, sizeof v);
    return v;
}

// dst needs 32 bytes. A text that fills the whole field loses its last character to the
// terminator.
void read_text(char* dst, const unsigned char* body, size_t offset) {
    std::memcpy(dst, body + offset, 32);
    dst[31] = '\0';
}

}  // namespace

extern "C" {

// Builds the format description on the first call and afterwards returns the stored one. The
// result is its length, or 0 on failure; *out is then not written, and the next call tries again.
int geoGetMessageFormat(struct msgfmt** out) {
    if (!out) return 0;
    std::lock_guard<std::mutex> lock(g_format_lock);
    if (!g_format) {
        uint32_t n = 0;
        const msgfielddef* fields = layout_fields(n);
        if (SchemixStart(4) != SCX_OK) {
            SchemixAbort();
            return 0;
        }
        if (SchemixAddFields(fields, n) != SCX_OK) {
            SchemixAbort();
            return 0;
        }
        // Collected in locals first, so the shared pair is set together, and only after
        // SchemixFinish has succeeded.
        msgfmt* block = nullptr;
        uint32_t length = 0;
        if (SchemixFinish(GEO_MESSAGE_SIZE, &block, &length) != SCX_OK || !block) return 0;
        g_format = block;
        g_format_length = length;
    }
    *out = g_format;
    return static_cast<int>(g_format_length);
}

// Packs a record into a 412-byte body and returns that size, or 0 for a null record or output. The
// units are optional and the convergence convention is always sent.
int geoEncodeMessage(const GeodesyRecord* rec, const char* unitsName, const char* unitsAbbreviation,
                     double unitsConversion, int convergenceConvention, GeodesyMessage* out) {
    if (!rec || !out) return fail(GEO_ERR_PARAMETER);
    GeodesyMessage m;
    // Clearing the whole body means omitted units and the bytes after short texts go out as zeros,
    // not as leftover stack contents.
    std::memset(&m, 0, sizeof m);
    m.Available = kAvailableBase;
    m.Version = static_cast<int32_t>(GEO_MESSAGE_VERSION);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(rec);
    // These sizes and offsets are the ones asserted at the top; the record's texts and numbers
    // travel unchanged.
    std::memcpy(m.HorizontalDatum, bytes, 176);
    std::memcpy(m.VerticalDatum, bytes + 176, 40);
    std::memcpy(m.Projection, bytes + 216, 136);
    m.RangeCalculationType = rec->lRangeCalculationType;
    // Units are sent as a set or not at all. A zero or non-finite factor counts as no units, and
    // the flag is added just when the fields are filled, so the decoder can tell.
    if (unitsConversion != 0 && std::isfinite(unitsConversion) && unitsName && unitsAbbreviation) {
        m.UnitsConversion = unitsConversion;
        copy_text(m.UnitsName, unitsName, sizeof m.UnitsName);
        // The field holds three characters and the terminator, so "abcd" is sent as "abc".
        copy_text(m.UnitsAbbreviation, unitsAbbreviation, sizeof m.UnitsAbbreviation);
        m.Available += kAvailableUnits;
    }
    m.Available += kAvailableConvention;
    m.ConvergenceConvention = convergenceConvention;
    std::memcpy(out, &m, sizeof m);
    return GEO_MESSAGE_SIZE;
}

// Picks the layout by length, 412 or 704 bytes, and refuses others. Returns 1 or 0, and a refused
// body leaves the outputs and the library's error number as they were. Apart from out and body,
// the pointers may be null.
int geoDecodeMessage(GeodesyRecord* out, char* unitsName, char* unitsAbbreviation, double* unitsConversion,
                     int* convergenceConvention, const void* body, int length) {
    if (!out || !body) return 0;
    const unsigned char* b = static_cast<const unsigned char*>(body);
    GeodesyRecord r;
    std::memset(&r, 0, sizeof r);
    if (length == GEO_MESSAGE_SIZE) {
        GeodesyMessage m;
        // The body may start at any address, so it is copied into an aligned local before its
        // members are read.
        std::memcpy(&m, b, sizeof m);
        if (static_cast<uint32_t>(m.Version) != GEO_MESSAGE_VERSION) return 0;
        unsigned char* rb = reinterpret_cast<unsigned char*>(&r);
        std::memcpy(rb, m.HorizontalDatum, 176);
        std::memcpy(rb + 176, m.VerticalDatum, 40);
        std::memcpy(rb + 216, m.Projection, 136);
        r.lRangeCalculationType = m.RangeCalculationType;
        if (!settle_received(r)) return 0;
        // geoInitializeSpheroid sets the error number when it fails. Saving and restoring it keeps
        // a bad message from looking like an error of the caller's own work.
        const int before = geoGetErrorNo();
        // Mode 3 starts from the major axis and 1/f and overwrites the sender's minor axis,
        // flattening and eccentricities, so the values in the record agree with each other.
        if (!geoInitializeSpheroid(3, &r.DatumHorizontal.Spheroid)) {
            geoSetErrorNo(before);
            return 0;
        }
        // The flag alone is not enough: with a non-finite factor the units count as absent, and
        // the caller gets 0.0 and empty texts.
        const bool units = (m.Available & kAvailableUnits) != 0 && std::isfinite(m.UnitsConversion);
        *out = r;
        if (unitsConversion) *unitsConversion = units ? m.UnitsConversion : 0.0;
        // The received text may lack a terminator. copy_text reads at most 31 characters of it, so
        // it stays within the 32-byte field.
        if (unitsName) copy_text(unitsName, units ? m.UnitsName : "", 32);
        if (unitsAbbreviation) copy_text(unitsAbbreviation, units ? m.UnitsAbbreviation : "", 4);
        // Without the flag the caller's value is left alone, so it can be preset to a default.
        if ((m.Available & kAvailableConvention) && convergenceConvention)
            *convergenceConvention = m.ConvergenceConvention;
        return 1;
    }
    // The older body has no struct; its fields are read by fixed offset into the zeroed record,
    // and fields it does not supply stay zero.
    if (length == GEO_OLD_MESSAGE_SIZE) {
        read_text(r.DatumHorizontal.szName, b, 0);
        read_text(r.DatumHorizontal.Spheroid.szName, b, 32);
        r.DatumHorizontal.Spheroid.dSMAxis = read_at<double>(b, 64);
        r.DatumHorizontal.Spheroid.dFlattening = read_at<double>(b, 72);
        r.DatumHorizontal.Spheroid.dEccentricity = read_at<double>(b, 88);
        r.DatumHorizontal.Spheroid.dEccentricity2 = read_at<double>(b, 96);
        r.DatumHorizontal.Spheroid.dSecondEccentricity2 = read_at<double>(b, 104);
        Transform& t = r.DatumHorizontal.Transform;
        // Lists the members in the order of the body, so the loop can fill them from consecutive
        // doubles: dRX at 112, dRY at 120, up to dK at 160.
        double* tv[] = {&t.dRX, &t.dRY, &t.dRZ, &t.dDX, &t.dDY, &t.dDZ, &t.dK};
        for (int i = 0; i < 7; ++i) *tv[i] = read_at<double>(b, 112 + 8 * i);
        read_text(r.Projection.szName, b, 168);
        // One text in the older body supplies both the projection name and the grid name.
        read_text(r.Projection.szGridName, b, 168);
        r.Projection.lType = read_at<int32_t>(b, 200);
        double* pv[] = {&r.Projection.dLatOrigin, &r.Projection.dCMeridian, &r.Projection.dFalseE,
                        &r.Projection.dFalseN, &r.Projection.dCSFact};
        for (int i = 0; i < 5; ++i) *pv[i] = read_at<double>(b, 204 + 8 * i);
        const int32_t unitsCode = read_at<int32_t>(b, 244);
        const double conversion = read_at<double>(b, 248);
        const int32_t convention = read_at<int32_t>(b, 256);
        r.lRangeCalculationType = read_at<int32_t>(b, 260);
        // Parallels are read for the two Lambert types and gamma for type 4; for the other types
        // these values stay zero.
        if (r.Projection.lType == 2 || r.Projection.lType == 3) {
            r.Projection.ProjectionExtra.Lambert.dParallel1 = read_at<double>(b, 296);
            r.Projection.ProjectionExtra.Lambert.dParallel2 = read_at<double>(b, 304);
        } else if (r.Projection.lType == 4) {
            r.Projection.ProjectionExtra.RSO.dGamma = read_at<double>(b, 328);
        }
        copy_text(r.DatumVertical.szName, "DUMMY", sizeof r.DatumVertical.szName);
        if (!settle_received(r) || !std::isfinite(r.DatumHorizontal.Spheroid.dFlattening)) return 0;
        const int before = geoGetErrorNo();
        // Mode 2, because this layout delivers f and not 1/f. The remaining spheroid values are
        // derived from it.
        if (!geoInitializeSpheroid(2, &r.DatumHorizontal.Spheroid)) {
            geoSetErrorNo(before);
            return 0;
        }
        *out = r;
        if (unitsConversion) *unitsConversion = std::isfinite(conversion) ? conversion : 0.0;
        // Both text buffers are needed here, otherwise neither is written; in the newer layout
        // each is filled on its own.
        if (unitsName && unitsAbbreviation) {
            // Code 3 gives "Chains" and "ch", while 9 falls back to row 0, "User Defined".
            const int k = (unitsCode >= 1 && unitsCode <= 5) ? unitsCode : 0;
            copy_text(unitsName, kOldUnits[k][0], 32);
            copy_text(unitsAbbreviation, kOldUnits[k][1], 4);
        }
        if (convergenceConvention) *convergenceConvention = convention;
        return 1;
    }
    return 0;
}

}  // extern "C"
