// Terrakit: spheroid set-up, radii, Cartesian conversion, DMS, normalising, grid computations, errors, version.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/version_record.hpp>

#include "core/angles.hpp"
#include "core/geodesic.hpp"
#include "terrakit/internal.hpp"

using namespace orvek;

namespace {

// One number for the whole process, shared by its threads. Successful calls do not clear it, so to
// judge a function without a result, set it to 0 first. Writes go through geoSetErrorNo, which
// keeps it between 0 and 16.
int g_error = 0;

// Indexed directly by the error number, so the order is fixed, and a new text also needs a higher
// limit in geoSetErrorNo.
const char* const kErrorTexts[17] = {
    "Meridex OK",
    "Parameter out of range",
    "Geodesy file error",
    "Horizontal Datum data error",
    "Vertical Datum data error",
    "Projection data error",
    "Borneo data error",
    "Lambert data error",
    "Other data error",
    "Semi major axis out of range",
    "Semi minor axis out of range",
    "Flattening out of range",
    "Inverse Flattening out of range",
    "Eccentricity out of range",
    "Conversion failed",
    "Bad binary file type",
    "Bad binary file version",
};

/// The degree sign: DEGREESSYMBOL read once per process as a number ("%i": decimal, 0x hex,
/// 0 octal), else character 248.
int degree_sign() {
    // A function-local static is initialised once, even with several threads calling, so later
    // changes of the environment have no effect.
    static const int sign = [] {
        const char* v = std::getenv("DEGREESSYMBOL");
        int n = 0;
        // "176" and "0xB0" both give 176; a text that does not start with a number falls through
        // to 248.
        if (v && std::sscanf(v, "%i", &n) == 1) return n;
        return 248;
    }();
    return sign;
}

// Both limits count as inside; NaN and infinities are refused.
bool in_range(double x, double lo, double hi) { return std::isfinite(x) && x >= lo && x <= hi; }

}  // namespace

namespace orvek::terrakit {

int fail(int n) {
    geoSetErrorNo(n);
    return 0;
}

// The length is tested before src[i] is read, so at most cap-1 characters of src are touched and a
// full field without a terminator is fine. With cap 4, "metres" becomes "met"; a null src gives an
// empty text.
void copy_text(char* dst, const char* src, unsigned cap) {
    unsigned i = 0;
    if (src)
        for (; i + 1 < cap && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

}  // namespace orvek::terrakit

using orvek::terrakit::fail;

extern "C" {

// Filled by position: a, b, f, 1/f, e, e^2 and second e^2 after the name. The values depend on
// each other, so changing one means changing all. geoDatumShift uses it as the hub between datums.
const Spheroid geoWGS84Sphere = {"WGS 84",      6378137.0,         6356752.314245,     0.0033528106647474805,
                                 298.257223563, 0.081819190842621, 0.0066943799901413, 0.0067394967422764};

// Completes a spheroid from the major axis and one further value, chosen by mode: 1 for e^2, 2 for
// f, 3 for 1/f, 4 for the minor axis. Each mode checks its value before it writes to the record.
// Returns 1, or 0 with an error number naming the value at fault.
int geoInitializeSpheroid(int mode, Spheroid* s) {
    if (!s) return fail(GEO_ERR_PARAMETER);
    const double a = s->dSMAxis;
    // Written as a negated condition so that NaN fails too. The limit implies metres: 6378137
    // passes, while the same axis in kilometres, 6378.137, is refused.
    if (!(std::isfinite(a) && a >= 6000000)) return fail(GEO_ERR_SEMI_MAJOR);
    switch (mode) {
    case 1: {
        const double e2 = s->dEccentricity2;
        if (!in_range(e2, 0.004, 0.008)) return fail(GEO_ERR_ECCENTRICITY);
        // Follows from e^2 = 2f - f^2 solved for f. An e^2 of 0.00669438 gives f = 0.00335281.
        s->dFlattening = 1 - std::sqrt(1 - e2);
        s->dIFlattening = 1 / s->dFlattening;
        s->dSMinAxis = (1 - s->dFlattening) * a;
        break;
    }
    case 2: {
        const double f = s->dFlattening;
        if (!in_range(f, 0.002, 0.004)) return fail(GEO_ERR_FLATTENING);
        s->dIFlattening = 1 / f;
        s->dEccentricity2 = 2 * f - f * f;
        s->dSMinAxis = a * (1 - f);
        break;
    }
    case 3: {
        const double rf = s->dIFlattening;
        // The same limits as mode 2 seen from the other side: 1/500 = 0.002 and 1/250 = 0.004.
        if (!in_range(rf, 250, 500)) return fail(GEO_ERR_INVERSE_FLATTENING);
        s->dFlattening = 1 / rf;
        s->dSMinAxis = a * (1 - s->dFlattening);
        s->dEccentricity2 = 2 * s->dFlattening - s->dFlattening * s->dFlattening;
        break;
    }
    case 4: {
        const double b = s->dSMinAxis;
        // b must be strictly smaller than a. Equal axes would give f = 0 and a division by zero in
        // 1/f.
        if (!(std::isfinite(b) && b >= 6000000 && b < a)) return fail(GEO_ERR_SEMI_MINOR);
        s->dFlattening = (a - b) / a;
        s->dIFlattening = 1 / s->dFlattening;
        s->dEccentricity2 = 2 * s->dFlattening - s->dFlattening * s->dFlattening;
        break;
    }
    // Other modes trust the e^2 already in the record, and just the two values below are computed.
    default: break;
    }
    // Shared by all modes, so each case has to leave a valid e^2 in the record. A value of 1 would
    // divide by zero in the second eccentricity.
    const double e2 = s->dEccentricity2;
    if (!(std::isfinite(e2) && e2 >= 0 && e2 < 1)) return fail(GEO_ERR_ECCENTRICITY);
    s->dEccentricity = std::sqrt(e2);
    s->dSecondEccentricity2 = e2 / (1 - e2);
    return 1;
}

// Radii of curvature in the meridian (rho) and the prime vertical (nu) for a latitude in degrees.
// It reads the second eccentricity, so the record must have been through geoInitializeSpheroid.
void geoCalcRhoNu(double latitude, double* rho, double* nu, const Spheroid* s) {
    if (!rho || !nu || !s) {
        fail(GEO_ERR_PARAMETER);
        return;
    }
    // c is the radius of curvature at the poles. With V^2 = 1 + e'^2 cos^2(lat), nu is c/V and rho
    // is c/V^3. At a pole V is 1 and both equal c; at the equator nu equals the major axis.
    const double c = s->dSMAxis / std::sqrt(1 - s->dEccentricity2);
    const double cp = std::cos(latitude * geo::kDegToRad);
    const double v2 = 1 + s->dSecondEccentricity2 * cp * cp;
    *nu = c / std::sqrt(v2);
    *rho = c / (v2 * std::sqrt(v2));
}

// Direction 2 goes from geographic to Cartesian, any other value goes back. The return value is 0
// in either outcome, so a failure is seen in the error number.
int geoCartesian(int direction, double geog[3], double cart[3], const Spheroid* s) {
    if (!geog || !cart || !s) return fail(GEO_ERR_PARAMETER);
    const geo::Ellipsoid e = terrakit::ellipsoid_of(*s);
    if (direction == 2) {
        if (!geo::finite(geog[0], geog[1], geog[2]) || !e.valid()) return fail(GEO_ERR_PARAMETER);
        geo::geographic_to_cartesian(e, geog, cart);
        return 0;
    }
    double out[3];
    // BadInput alone stops here; with any other status the computed position is still delivered.
    // Working in out leaves geog untouched on failure.
    if (!e.valid() || geo::cartesian_to_geographic(e, cart, out) == geo::Status::BadInput)
        return fail(GEO_ERR_PARAMETER);
    geog[0] = out[0];
    geog[1] = out[1];
    geog[2] = out[2];
    return 0;
}

// The sign comes from the hemisphere character, so the fields are expected to be positive. 30, 15,
// 36 with 'S' gives -(30 + 0.25 + 0.01) = -30.26.
void geoDMStoDeg(const GeoDMS* dms, double* degrees) {
    if (!dms || !degrees) return (void)fail(GEO_ERR_PARAMETER);
    double v = dms->lDegrees + dms->lMinutes / 60.0 + dms->dSeconds / 3600.0;
    const char h = dms->cHemisphere;
    if (h == 'S' || h == 's' || h == 'W' || h == 'w' || h == '-') v = -v;
    *degrees = v;
}

// Kind selects how the sign is shown: 1 for N or S, 2 for E or W, 3 for blank or minus. Another
// kind leaves cHemisphere as it was.
void geoDegToDMS(const double* degrees, int kind, GeoDMS* out) {
    if (!degrees || !out) return (void)fail(GEO_ERR_PARAMETER);
    const double x = *degrees;
    // Tested before the split, so a value that cannot be split leaves the output unchanged.
    if (!geo::dms_splittable(x)) return (void)fail(GEO_ERR_PARAMETER);
    const geo::Dms d = geo::split_dms(x);
    out->lDegrees = d.degrees;
    out->lMinutes = d.minutes;
    out->dSeconds = d.seconds;
    // Zero counts as positive and becomes N, E or blank.
    const bool pos = x >= 0;
    switch (kind) {
    case 1: out->cHemisphere = pos ? 'N' : 'S'; break;
    case 2: out->cHemisphere = pos ? 'E' : 'W'; break;
    case 3: out->cHemisphere = pos ? ' ' : '-'; break;
    default: break;
    }
}

void geoDMStoDeg2(const GeoDMS* dms, double* degrees) {
    if (!dms || !degrees) return (void)fail(GEO_ERR_PARAMETER);
    // The sign sits on the first non-zero field (so -0.5 degrees keeps its sign on the minutes).
    const double v = std::abs(dms->lDegrees) + std::abs(dms->lMinutes) / 60.0 + std::fabs(dms->dSeconds) / 3600.0;
    // A negative value in any field makes the whole angle negative, and the sum above uses
    // absolute values, so signs cannot cancel: 0, -30, 0 gives -0.5 and -1, -30, 0 gives -1.5.
    const bool neg = dms->lDegrees < 0 || dms->lMinutes < 0 || dms->dSeconds < 0;
    *degrees = neg ? -v : v;
}

// Counterpart of geoDMStoDeg2: the sign goes into the fields and cHemisphere is not written.
void geoDegToDMS2(const double* degrees, GeoDMS* out) {
    if (!degrees || !out) return (void)fail(GEO_ERR_PARAMETER);
    const double x = *degrees;
    if (!geo::dms_splittable(x)) return (void)fail(GEO_ERR_PARAMETER);
    const geo::Dms d = geo::split_dms(x);
    out->lDegrees = d.degrees;
    out->lMinutes = d.minutes;
    out->dSeconds = d.seconds;
    if (x < 0) {
        // An integer zero cannot carry a sign, so the sign moves to the first field that is not
        // zero. -0.5 becomes 0, -30, 0 and -0.01 becomes 0, 0, -36.
        if (d.degrees != 0) out->lDegrees = -d.degrees;
        else if (d.minutes != 0) out->lMinutes = -d.minutes;
        else out->dSeconds = -d.seconds;
    }
}

// Element 0 is the latitude and element 1 the longitude, matching the kinds 1 and 2 that
// geoGeogToGeogDMS passes.
void geoGeogDMSToGeog(const GeoDMS dms[2], double geog[2]) {
    if (!dms || !geog) return (void)fail(GEO_ERR_PARAMETER);
    geoDMStoDeg(&dms[0], &geog[0]);
    geoDMStoDeg(&dms[1], &geog[1]);
}

void geoGeogToGeogDMS(const double geog[2], GeoDMS dms[2]) {
    if (!dms || !geog) return (void)fail(GEO_ERR_PARAMETER);
    geoDegToDMS(&geog[0], 1, &dms[0]);
    geoDegToDMS(&geog[1], 2, &dms[1]);
}

// Writes the angle as fixed-width text and returns its length. out must have room for
// GEO_DMS_TEXT_SIZE bytes.
int geoFormatDMS(const GeoDMS* dms, int precision, char* out) {
    if (!dms || !out) return fail(GEO_ERR_PARAMETER);
    if (precision < 0) precision = 0;
    if (precision > 9) precision = 9;
    // The seconds' width of precision + 3 leaves room for two digits and the point, so columns
    // line up: with precision 2, 3.25 is printed as " 3.25".
    const int n = std::snprintf(out, GEO_DMS_TEXT_SIZE, "%3d%c%2d'%*.*f\"%c", static_cast<int>(dms->lDegrees),
                                static_cast<char>(degree_sign()), static_cast<int>(dms->lMinutes), precision + 3,
                                precision, dms->dSeconds, dms->cHemisphere);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf returns the length the full text would have had, so a cut text is reported with the
    // length really stored.
    return n < GEO_DMS_TEXT_SIZE ? n : GEO_DMS_TEXT_SIZE - 1;
}

double geoNormalizeAngle360(double x) { return geo::normalize360(x); }
double geoNormalizeAngle180(double x) { return geo::normalize180(x); }
double geoNormalizeAngle2Pi(double x) { return geo::normalize2pi(x); }
double geoNormalizeAnglePi(double x) { return geo::normalizepi(x); }
double geoSinh(double x) { return std::sinh(x); }
double geoCosh(double x) { return std::cosh(x); }
double geoTanh(double x) { return std::tanh(x); }
double geoASinh(double x) { return std::log(x + std::sqrt(x * x + 1)); }
// Real for x >= 1 alone: 1 gives 0, smaller values give NaN.
double geoACosh(double x) { return std::log(x + std::sqrt(x * x - 1)); }
// Finite between -1 and 1; the two ends give infinities and values beyond them NaN.
double geoATanh(double x) { return 0.5 * std::log((1 + x) / (1 - x)); }

// Bearings run clockwise from grid north, hence sine for easting and cosine for northing: bearing
// 90 and range 100 add 100 to the easting. Both sums are finished before out is written, so origin
// and out may be the same array.
void geoGridEastingNorthing(double bearing, double range, const double origin[2], double out[2]) {
    if (!origin || !out) return (void)fail(GEO_ERR_PARAMETER);
    const double b = bearing * geo::kDegToRad;
    const double e = origin[0] + range * std::sin(b), n = origin[1] + range * std::cos(b);
    out[0] = e;
    out[1] = n;
}

void geoGridENH(double bearing, double range, const double origin[3], double out[3]) {
    if (!origin || !out) return (void)fail(GEO_ERR_PARAMETER);
    const double h = origin[2];
    geoGridEastingNorthing(bearing, range, origin, out);
    out[2] = h;
}

// The range is measured along the slope. With range 100 and elevation 30 the height grows by 50
// and the horizontal part is 86.6.
void geoGrid3D(double bearing, double range, double elevation, const double origin[3], double out[3]) {
    if (!origin || !out) return (void)fail(GEO_ERR_PARAMETER);
    const double el = elevation * geo::kDegToRad;
    const double h = origin[2] + range * std::sin(el);
    geoGridEastingNorthing(bearing, range * std::cos(el), origin, out);
    out[2] = h;
}

void geoGridRangeBearing(const double from[2], const double to[2], double* bearing, double* range) {
    if (!from || !to || !bearing || !range) return (void)fail(GEO_ERR_PARAMETER);
    geo::grid_range_bearing(to[0] - from[0], to[1] - from[1], *bearing, *range);
}

void geoGridRangeBearingENH(const double from[3], const double to[3], double* bearing, double* range) {
    geoGridRangeBearing(from, to, bearing, range);
}

void geoGridRangeBearing3D(const double from[3], const double to[3], double* bearing, double* elevation,
                           double* range) {
    if (!from || !to || !bearing || !elevation || !range) return (void)fail(GEO_ERR_PARAMETER);
    double flat;
    geo::grid_range_bearing(to[0] - from[0], to[1] - from[1], *bearing, flat);
    // Horizontal distance and height difference form a right triangle: 4 and 3 give range 5 and
    // elevation 36.87 degrees. Coinciding points get elevation 0 instead of dividing 0 by 0.
    const double dh = to[2] - from[2];
    *range = std::sqrt(flat * flat + dh * dh);
    *elevation = *range == 0 ? 0.0 : std::asin(dh / *range) * geo::kRadToDeg;
}

// Turns the offset into a bearing and range, then adds the heading. Across 3 and along 4 is range
// 5 at 36.87 degrees; with heading 90 the point moves 4 east and 3 south.
void geoGridOffset(const double origin[2], double across, double along, double heading, double out[2]) {
    if (!origin || !out) return (void)fail(GEO_ERR_PARAMETER);
    double b, r;
    geo::grid_range_bearing(across, along, b, r);
    geoGridEastingNorthing(b + heading, r, origin, out);
}

void geoGridOffsetENH(const double origin[3], double across, double along, double heading, double out[3]) {
    if (!origin || !out) return (void)fail(GEO_ERR_PARAMETER);
    const double h = origin[2];
    geoGridOffset(origin, across, along, heading, out);
    out[2] = h;
}

void geoGridOffset3D(const double origin[3], double across, double along, double up, double heading, double pitch,
                     double roll, double out[3]) {
    if (!origin || !out) return (void)fail(GEO_ERR_PARAMETER);
    // The body -> navigation rotation of the attitude computations (lengths are kept).
    double m[3][3], n[3];
    const double v[3] = {across, along, up};
    geo::body_to_nav(roll, pitch, heading, m);
    geo::rotate(m, false, v, n);
    // Read before out is written, so the result may replace the origin.
    const double o0 = origin[0], o1 = origin[1], o2 = origin[2];
    out[0] = o0 + n[0];
    out[1] = o1 + n[1];
    out[2] = o2 + n[2];
}

// Corrections in degrees between the projected curve and the straight chord, *t12 at the first
// point and *t21 at the second, with opposite signs when both lie on the same side of the central
// meridian.
void geoArcToChord(double E1, double N1, double E2, double N2, double* t12, double* t21, const Projection* p,
                   const Spheroid* s) {
    if (!t12 || !t21 || !p || !s) return (void)fail(GEO_ERR_PARAMETER);
    // Radius term k0^2 rho nu at the foot-point latitude of the line's mean northing.
    geo::ProjectionParams q = terrakit::params_of(*p);
    // The formula belongs to the Transverse Mercator, so the record's own type is replaced.
    q.type = geo::kTransverseMercator;
    geo::ProjectedPoint mid;
    // The false easting puts the point on the central meridian, where the inverse projection
    // yields the foot-point latitude.
    mid.e = q.fe;
    mid.n = (N1 + N2) / 2;
    if (geo::project_inverse(terrakit::ellipsoid_of(*s), q, geo::Flavour::Terrakit, mid) != geo::Status::Ok)
        return (void)fail(GEO_ERR_CONVERSION);
    double rho, nu;
    geoCalcRhoNu(mid.lat, &rho, &nu, s);
    const double R = q.k0 * q.k0 * rho * nu;
    // Eastings are counted from the central meridian, and A and B weight the near end of the line
    // double. With both at 100000, A and B are 300000 and the corrections are equal and opposite.
    const double x1 = E1 - q.fe, x2 = E2 - q.fe, A = 2 * x1 + x2, B = x1 + 2 * x2;
    const double s1 = std::sin(geo::kArcSecond);
    *t12 = -(N2 - N1) * A * (1 - A * A / (27 * R)) / (6 * R * s1) / 3600;
    *t21 = (N2 - N1) * B * (1 - B * B / (27 * R)) / (6 * R * s1) / 3600;
}

// radius2 is the square of the earth radius. For distance 1000, both heights 100 and radius
// 6371000 the first term vanishes and the result is 1000 * 200 / (2 * 6371000) = 0.0157. Distance
// 0 is handled first because the formula divides by it.
double geoSeaLevelCorrection(double distance, double h1, double h2, double radius2) {
    if (distance == 0) return std::fabs(h1 - h2);
    const double R = std::sqrt(radius2), d = h2 - h1, sum = h2 + h1;
    return d * d * sum / (4 * distance * R) + distance * sum / (2 * R);
}

// Difference between slope length and horizontal distance: a height difference of 30 over 40 gives
// 50 - 40 = 10.
double geoSlopeCorrection(double distance, double h1, double h2) {
    if (distance == 0) return 0;
    return std::sqrt((h1 - h2) * (h1 - h2) + distance * distance) - distance;
}

int geoGetErrorNo(void) { return g_error; }
const char* geoGetErrorString(void) { return kErrorTexts[g_error]; }
int geoSetErrorNo(int n) {
    // Keeps the number a valid index for geoGetErrorString. A value outside the range is ignored,
    // yet still returned.
    if (n >= 0 && n <= 16) g_error = n;
    return n;
}

const char* geoVersion(void) {
    // The file version text of this library's own version record (first translation's string
    // table), prepared once; "?.??.??" when any step fails.
    static const std::string text = [] {
        // The function's own address identifies the module that contains it, so the version is the
        // library's and not the host program's.
        const auto rec = orvek::version_record_at(reinterpret_cast<const void*>(&geoVersion));
        // The table key is built from the first translation, so a record without translations
        // cannot be queried.
        if (!rec || rec.value().translations.empty()) return std::string("?.??.??");
        const std::string path =
            "\\StringFileInfo\\" + orvek::VersionRecord::table_key(rec.value().translations[0]) + "\\FileVersion";
        const auto v = rec.value().query_string(path);
        return v ? std::string(*v) : std::string("?.??.??");
    }();
    // The static string lives until the process ends, so the caller may keep the pointer and must
    // not free it.
    return text.c_str();
}

}  // extern "C"
