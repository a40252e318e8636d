// The geodesy object: configuration, conversions through Geo, the one-parallel Lambert search, the archive form.
#include "ellipsa/geodesy.hpp"

#include <cmath>
#include <cstring>

#include "ellipsa/spheroid_table.hpp"
#include "framework/archive.hpp"
#include "framework/message_box.hpp"
#include "sheet_link.hpp"

using orvek::framework::CArchive;
using orvek::framework::CArchiveException;

namespace {

constexpr const char* kWgs84Name = "WGS 84";
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 0.00335281066474748;  // 1/298.257223563
/// The spheroid of the Australian/New Zealand convergence convention (a 6378160, 1/f 298.25).
constexpr double kAnsA = 6378160.0;
constexpr double kAnsF = 0.003352891869237217;

// lat0 and cm are decimal degrees. fe and fn are metres even where the type is shown in another
// unit, because the projection page divides them by toMetres for display.
struct DefaultProjection {
    const char* name;
    double lat0, cm, fe, fn, k0;
};
// Index = projection type - 1. The false northing of type 1 depends on the spheroid (see below).
constexpr DefaultProjection kDefaults[8] = {
    {"Transverse Mercator (UTM)", 0, 0, 500000, 0, 0.9996},
    {"Lambert Conical 2 Parallel", 21, 114, 500000, 500000, 0.9986374786},
    {"Lambert Conical 1 Parallel", 21, 114, 500000, 500000, 0.9986374786},
    {"Rectified Skew Orthomorphic", 4.0, 109.68552019444445, 0, 0, 0.99984},
    {"New Zealand Map Grid", -41, 173, 2510000, 6023150, 0.999975497},
    {"Mercator", 0, 0, 0, 0, 0},
    {"Stereographic (Dutch)", 52.15616055555555, 5.3876388888888895, 155000, 463000, 0.99990791},
    {"Stereographic", 34.2, 39.15, 0, 0, 0.9995341},
};

// The name, a and f go in first, because geoInitializeSpheroid works on the record it is handed.
void set_spheroid(GeoSpheroid& s, const std::string& name, double a, double f) {
    SetRecordName(s.name, name);
    s.a = a;
    s.f = f;
    geoInitializeSpheroid(2, &s);
}

}  // namespace

// Copies at most 31 bytes into a cleared field, so the last byte stays 0 and the name is always
// terminated. A text of 40 characters keeps its first 31.
void SetRecordName(char (&name)[32], const std::string& text) {
    const size_t n = text.size() < 31 ? text.size() : 31;
    std::memset(name, 0, sizeof name);
    std::memcpy(name, text.data(), n);
}

// The bound on n matters for a field filled by other means: with no terminator in it, the result
// is all 32 characters and nothing past the array is read.
std::string RecordName(const char (&name)[32]) {
    size_t n = 0;
    while (n < sizeof name && name[n] != '\0') ++n;
    return std::string(name, n);
}

// The order counts. AssignDefaultProjection looks at the projection type and the local spheroid,
// and InitialiseProjection then derives the worker constants from both, so a new object can
// convert at once.
CGeodesy::CGeodesy() {
    m_strDatumName = kWgs84Name;
    set_spheroid(m_Wgs84Spheroid, kWgs84Name, kWgs84A, kWgs84F);
    set_spheroid(m_LocalSpheroid, kWgs84Name, kWgs84A, kWgs84F);
    m_Projection.type = 1;
    SetRecordName(m_Projection.name, kDefaults[0].name);
    AssignDefaultProjection();
    InitialiseProjection();
}

CGeodesy::~CGeodesy() {
    if (m_pCfgSheet) orvek::ellipsa::detail::DestroyCfgSheet(m_pCfgSheet);
    m_pCfgSheet = nullptr;
}

// Copies the configuration and the derived worker constants, so the target needs no
// InitialiseProjection. The lock and m_pCfgSheet stay out of it: each object destroys its own
// sheet, and a copied pointer would be destroyed twice.
CGeodesy& CGeodesy::operator=(const CGeodesy& o) {
    if (this == &o) return *this;
    // scoped_lock takes the two locks with deadlock avoidance, so a = b on one thread and b = a on
    // another cannot block each other.
    std::scoped_lock both(m_lock, o.m_lock);
    m_dConvergence = o.m_dConvergence;
    m_dScale = o.m_dScale;
    m_strDatumName = o.m_strDatumName;
    m_nDefaultDatum = o.m_nDefaultDatum;
    m_Wgs84Spheroid = o.m_Wgs84Spheroid;
    m_LocalSpheroid = o.m_LocalSpheroid;
    std::memcpy(m_dShift, o.m_dShift, sizeof m_dShift);
    m_Lambert = o.m_Lambert;
    m_dMercator = o.m_dMercator;
    m_NZMG = o.m_NZMG;
    m_RSO = o.m_RSO;
    m_Stereo = o.m_Stereo;
    m_TM = o.m_TM;
    m_Projection = o.m_Projection;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Conversions

int CGeodesy::ConvertCoords(int direction, tagGeog* geog, tagGrid* grid) {
    // Held for the whole conversion, because the worker writes convergence and scale into the
    // object as well as reading its constants.
    std::lock_guard lock(m_lock);
    return ConvertLocked(direction, geog, grid);
}

// The caller holds m_lock. Both pointers are required, although only one is input. The worker gets
// local arrays, so a refusal leaves geog and grid as they were. The latitude test for the grid
// direction is a negated range, which makes NaN fail it too.
int CGeodesy::ConvertLocked(int direction, tagGeog* geog, tagGrid* grid) {
    if (!geog || !grid) return 0;
    // Beyond these latitudes the grid is of no use (and the polar regions are not mapped).
    if (direction == kGeogToGrid && !(geog->latitude <= 81.0 && geog->latitude >= -80.0)) return 0;
    double g[2] = {geog->latitude, geog->longitude};
    double e[2] = {grid->easting, grid->northing};
    GeoProjection* p = &m_Projection;
    GeoSpheroid* s = &m_LocalSpheroid;
    double* conv = &m_dConvergence;
    double* scale = &m_dScale;
    int failed;
    // Types 2 and 3 share the Lambert worker, since a single parallel is carried as the pair of
    // parallels that InitialiseLambert finds.
    switch (m_Projection.type) {
    case 1: failed = geoTransverseMercator(direction, 1, g, e, conv, scale, p, s, &m_TM); break;
    case 2:
    case 3: failed = geoLambertConical(direction, 1, g, e, conv, scale, p, s, &m_Lambert); break;
    case 4: failed = geoRectSkewOrtho(direction, 1, g, e, conv, scale, p, s, &m_RSO); break;
    case 5: failed = geoNewZealandMapGrid(direction, 1, g, e, conv, scale, p, s, &m_NZMG); break;
    case 6: failed = geoMercator(direction, 1, g, e, conv, scale, p, s, &m_dMercator); break;
    case 7: failed = geoDutchStereoGraphic(direction, 1, g, e, conv, scale, p, s); break;
    case 8: failed = geoStereoGraphicGeneric(direction, 1, g, e, conv, scale, p, s, &m_Stereo); break;
    default:
        // An unknown type clears both values, so that those of an earlier conversion cannot pass
        // for the result of this one.
        m_dConvergence = 0;
        m_dScale = 0;
        return 0;
    }
    // Every worker's failure (bad input, an iteration that did not converge) is a refusal.
    if (failed) return 0;
    if (direction == kGeogToGrid) {
        grid->easting = e[0];
        grid->northing = e[1];
    } else {
        geog->latitude = g[0];
        geog->longitude = g[1];
        // A grid position carries no height, so the geographic result gets 0.
        geog->height = 0;
    }
    // The worker's own sign is the Australia/New Zealand choice (convergenceSign 1). For the
    // European one it is turned round, so a worker value of 1.2 is kept as -1.2.
    if (m_Projection.convergenceSign == 0) m_dConvergence = -m_dConvergence;
    return 1;
}

// ConvertCoords takes the geographic record before the grid record in both directions, hence the
// swapped arguments here.
int CGeodesy::EN2LatLon(tagGrid* in, tagGeog* out) { return ConvertCoords(kGridToGeog, out, in); }
int CGeodesy::LatLon2EN(tagGeog* in, tagGrid* out) { return ConvertCoords(kGeogToGrid, in, out); }

// Works on local records, so the three outputs are written only after a successful conversion. The
// height then delivered is 0.
int CGeodesy::EN2LatLon(double easting, double northing, double* lat, double* lon, double* height) {
    if (!lat || !lon || !height) return 0;
    tagGrid grid{easting, northing};
    tagGeog geog{0, 0, 0};
    if (!ConvertCoords(kGridToGeog, &geog, &grid)) return 0;
    *lat = geog.latitude;
    *lon = geog.longitude;
    *height = geog.height;
    return 1;
}

// The height travels in the record but has no influence on the grid result.
int CGeodesy::LatLon2EN(double lat, double lon, double height, double* easting, double* northing) {
    if (!easting || !northing) return 0;
    tagGeog geog{lat, lon, height};
    tagGrid grid{0, 0};
    if (!ConvertCoords(kGeogToGrid, &geog, &grid)) return 0;
    *easting = grid.easting;
    *northing = grid.northing;
    return 1;
}

// The input is copied before anything is written, so both pointers may name the same record. out
// starts as the input, so a value that the shift does not write comes through unchanged.
int CGeodesy::Wgs842Local(tagGeog* wgs84, tagGeog* local) {
    if (!wgs84 || !local) return 0;
    std::lock_guard lock(m_lock);
    double in[3] = {wgs84->latitude, wgs84->longitude, wgs84->height};
    double out[3] = {in[0], in[1], in[2]};
    geoDatumShift(in, out, &m_Wgs84Spheroid, &m_LocalSpheroid, m_dShift, "WGS84", m_strDatumName.c_str(), 1, 0);
    *local = tagGeog{out[0], out[1], out[2]};
    return 1;
}

int CGeodesy::Local2Wgs84(tagGeog* local, tagGeog* wgs84) {
    if (!local || !wgs84) return 0;
    std::lock_guard lock(m_lock);
    double in[3] = {local->latitude, local->longitude, local->height};
    double out[3] = {in[0], in[1], in[2]};
    // The reverse of Wgs842Local uses the same m_dShift. Only the order of spheroids and names and
    // the last argument (1 instead of 0) tell geoDatumShift the direction.
    geoDatumShift(in, out, &m_LocalSpheroid, &m_Wgs84Spheroid, m_dShift, m_strDatumName.c_str(), "WGS84", 1, 1);
    *wgs84 = tagGeog{out[0], out[1], out[2]};
    return 1;
}

int CGeodesy::Wgs842Local(double lat, double lon, double height, double* outLat, double* outLon, double* outHeight) {
    if (!outLat || !outLon || !outHeight) return 0;
    tagGeog in{lat, lon, height}, out{};
    if (!Wgs842Local(&in, &out)) return 0;
    *outLat = out.latitude;
    *outLon = out.longitude;
    *outHeight = out.height;
    return 1;
}

int CGeodesy::Local2Wgs84(double lat, double lon, double height, double* outLat, double* outLon, double* outHeight) {
    if (!outLat || !outLon || !outHeight) return 0;
    tagGeog in{lat, lon, height}, out{};
    if (!Local2Wgs84(&in, &out)) return 0;
    *outLat = out.latitude;
    *outLon = out.longitude;
    *outHeight = out.height;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Configuration

void CGeodesy::AssignDefaultProjection() {
    // Reads the type and the local spheroid, and sets parameters only. The worker constants are
    // not derived here, so InitialiseProjection has to follow before the next conversion. A type
    // outside 1 to 8 keeps its parameters and gets just the convergence sign.
    std::lock_guard lock(m_lock);
    GeoProjection& p = m_Projection;
    const int type = p.type;
    if (type >= 1 && type <= 8) {
        const DefaultProjection& d = kDefaults[type - 1];
        SetRecordName(p.name, d.name);
        p.lat0 = d.lat0;
        p.cm = d.cm;
        p.fe = d.fe;
        p.fn = d.fn;
        p.k0 = d.k0;
        p.units = 1;
        p.toMetres = 1.0;
        // A spheroid name beginning with "ANS" gets a false northing of 10000000 instead of the 0
        // in the table. This test goes by name, while the one for the convergence sign below goes
        // by the figures.
        if (type == 1 && RecordName(m_LocalSpheroid.name).rfind("ANS", 0) == 0) p.fn = 10000000;
        // Only type 2 needs starting parallels; those of type 3 come out of the search in
        // InitialiseLambert.
        if (type == 2) {
            m_Lambert.P1 = 18;
            m_Lambert.P2 = 24;
        }
        if (type == 4) {
            // The type is shown in feet. The table's fe and fn are metres, so changing the unit
            // needs no rescaling of them.
            p.units = 2;
            p.toMetres = 0.3048;
            m_RSO.gamma0 = 53.130102388888886;
        }
    }
    // Both figures must match exactly. Type 5 gets sign 1 on whatever spheroid is set.
    const bool ans = m_LocalSpheroid.a == kAnsA && m_LocalSpheroid.f == kAnsF;
    p.convergenceSign = (type == 5 || ans) ? 1 : 0;
}

// Has to run after a change to the projection, the spheroid, the parallels or gamma0, as the
// workers use the constants derived here. InitialiseSpheroid and InitialiseLambert call it with
// m_lock already held, so the lock must allow the same thread to take it again.
void CGeodesy::InitialiseProjection() {
    std::lock_guard lock(m_lock);
    GeoProjection* p = &m_Projection;
    GeoSpheroid* s = &m_LocalSpheroid;
    switch (m_Projection.type) {
    case 1: geoInitializeTranMerc(&m_TM, s); break;
    case 2:
        // The constants must be in place before ConvertOrigin, which converts with them.
        geoInitializeLambert(&m_Lambert, p, s);
        ConvertOrigin();
        break;
    case 3: geoInitializeLambert(&m_Lambert, p, s); break;
    case 4: geoInitializeRSO(&m_RSO, p, s); break;
    case 5: geoInitializeNzMap(&m_NZMG); break;
    case 6: geoInitializeMercator(&m_dMercator, p, s); break;
    case 7:
    case 8: geoInitializeStereo(&m_Stereo, p, s); break;
    default: break;
    }
}

/// The origin (lat0, CM, height 0) converted to grid with the Lambert worker, so that convergence and
/// scale hold the values at the origin.
void CGeodesy::ConvertOrigin() {
    // The grid position in e is dropped. What counts is m_dScale, which the search in
    // InitialiseLambert reads after each call.
    double g[2] = {m_Projection.lat0, m_Projection.cm}, e[2] = {0, 0};
    geoLambertConical(kGeogToGrid, 1, g, e, &m_dConvergence, &m_dScale, &m_Projection, &m_LocalSpheroid, &m_Lambert);
}

// Returns 0 only for type 3, when no pair of parallels can be found; ReadPage hands that on as a
// refused page. Types that are not Lambert need nothing and return 1.
int CGeodesy::InitialiseLambert() {
    std::lock_guard lock(m_lock);
    if (m_Projection.type == 2) {
        ConvertOrigin();
        return 1;
    }
    if (m_Projection.type != 3) return 1;

    // One standard parallel, carried out as two parallels placed symmetrically about the latitude of
    // origin and moved apart until the scale at the origin equals the scale factor.
    const double lat0 = m_Projection.lat0, k0 = m_Projection.k0;
    // Parallels placed evenly about the equator give a cone constant of 0, that is a cylinder,
    // which the Lambert formulas cannot express.
    if (lat0 == 0) {
        orvek::framework::MessageBox("Latitude Origin is 0. Use Mercator Projection.", "");
        return 0;
    }
    const double sign = lat0 < 0 ? -1.0 : 1.0;
    // One minute of arc, signed so that P2 moves towards the nearer pole. With lat0 = 21 the first
    // pass tries P2 = 21.016667 and P1 = 20.983333; with lat0 = -41 it tries -41.016667 and
    // -40.983333.
    double step = sign / 60.0;
    // These are references into m_Lambert, so each assignment changes what InitialiseProjection
    // reads in the loop.
    double& P1 = m_Lambert.P1;
    double& P2 = m_Lambert.P2;
    P2 = lat0;
    double d = 99, previous;
    // Spreading the parallels lowers the scale at the origin from about 1. The loop runs while the
    // deviation from k0 does not grow, and goes on in steps of one second once it is below 5e-6.
    // For lat0 = 21 and k0 = 0.9986374786 it ends near 18 and 24.
    do {
        previous = d;
        P2 += step;
        P1 = lat0 - (P2 - lat0);
        InitialiseProjection();
        ConvertOrigin();
        d = std::fabs(m_dScale - k0);
        if (d < 5e-6) step = sign / 3600.0;
    } while (d <= previous && std::fabs(P2) <= 89);  // a NaN scale ends the search too
    if (!(std::fabs(P2) <= 89) || !std::isfinite(d)) {
        orvek::framework::MessageBox("Could not resolve parallels.", "");
        return 0;
    }
    // The loop ends on the pass that made the deviation larger, so the parallels go back by one
    // step to the better pair before it.
    P2 -= step;
    P1 = lat0 - (P2 - lat0);
    // Set up again with the parallels kept, so the constants in force are those stored.
    InitialiseProjection();
    return 1;
}

// Takes the inverse flattening and stores the flattening, so 298.25 becomes 0.00335289; it must
// not be 0. The projection constants depend on the spheroid and are derived again. The datum shift
// and the convergence sign stay as they are.
void CGeodesy::InitialiseSpheroid(const std::string& name, double a, double inverseFlattening) {
    std::lock_guard lock(m_lock);
    set_spheroid(m_LocalSpheroid, name, a, 1.0 / inverseFlattening);
    InitialiseProjection();
}

// ---------------------------------------------------------------------------------------------
// Archive

void CGeodesy::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        std::lock_guard lock(m_lock);
        const GeoProjection p = m_Projection;
        // The order of the writes is the format, and the loading branch has to read in the same
        // order. The schema number comes first because it decides whether a default datum follows.
        ar << static_cast<int32_t>(kSchema) << static_cast<int32_t>(m_nDefaultDatum);
        ar.WriteString(m_strDatumName);
        ar << m_dConvergence << m_dScale;
        ar << static_cast<int32_t>(p.type);
        ar.WriteString(RecordName(m_Projection.name));
        ar << p.lat0 << p.cm << p.fe << p.fn << p.k0;
        ar << static_cast<int32_t>(p.units) << p.toMetres;
        ar.WriteString(RecordName(m_LocalSpheroid.name));
        // The flattening is stored inverted, which is the form that InitialiseSpheroid takes on
        // loading.
        ar << m_LocalSpheroid.a << 1.0 / m_LocalSpheroid.f;
        ar << m_Lambert.P1 << m_Lambert.P2 << m_RSO.gamma0;
        return;
    }

    int32_t schema = 0;
    ar >> schema;
    if (schema != 1 && schema != 2) throw CArchiveException(CArchiveException::badSchema, "CGeodesy");
    // Everything is read before anything changes, so a short or unusable record leaves the object as it was.
    int32_t defaultDatum = m_nDefaultDatum, type = 0, units = 0;
    std::string datum, projection, spheroid;
    double convergence, scale, lat0, cm, fe, fn, k0, toMetres, a, invF, par1, par2, skew;
    // A record of schema 1 has no default datum; the variable then still holds the object's own
    // value.
    if (schema >= 2) ar >> defaultDatum;
    ar >> datum >> convergence >> scale >> type >> projection >> lat0 >> cm >> fe >> fn >> k0 >> units >> toMetres;
    ar >> spheroid >> a >> invF >> par1 >> par2 >> skew;
    const double values[] = {convergence, scale, lat0, cm, fe, fn, k0, toMetres, a, invF, par1, par2, skew};
    for (double v : values)
        if (!std::isfinite(v)) throw CArchiveException(CArchiveException::genericException, "CGeodesy");
    // The comparison is negated so that only a positive axis passes. An inverse flattening of 0
    // would make InitialiseSpheroid divide by zero.
    if (!(a > 0) || invF == 0) throw CArchiveException(CArchiveException::genericException, "CGeodesy");

    // Taken only now, so the object is not locked while the archive is being read.
    std::lock_guard lock(m_lock);
    m_nDefaultDatum = defaultDatum;
    m_strDatumName = datum.substr(0, 31);
    // For type 2 the two stored values are soon replaced, as InitialiseProjection sets them to
    // those at the origin.
    m_dConvergence = convergence;
    m_dScale = scale;
    m_Projection.type = type;
    SetRecordName(m_Projection.name, projection);
    m_Projection.lat0 = lat0;
    m_Projection.cm = cm;
    m_Projection.fe = fe;
    m_Projection.fn = fn;
    m_Projection.k0 = k0;
    m_Projection.units = units;
    m_Projection.toMetres = toMetres;
    m_Lambert.P1 = par1;
    m_Lambert.P2 = par2;
    m_RSO.gamma0 = skew;
    // The shift is not part of the stored form: a datum of the library's table gets its own shift back
    // (a user-defined datum keeps the shift the object holds).
    const std::string spheroidName = spheroid.substr(0, 31);
    if (m_strDatumName != orvek::ellipsa::kUserDefined) {
        if (const auto* row = orvek::ellipsa::BuiltInSpheroidRow(spheroidName, m_strDatumName)) {
            // m_dShift holds the rotations first, then the translations, then the scale. The
            // spheroid page shows the translations first, so the two orders must not be mixed.
            const double shift[7] = {row->rX, row->rY, row->rZ, row->dX, row->dY, row->dZ, row->dS};
            std::memcpy(m_dShift, shift, sizeof m_dShift);
        }
    }
    // Must follow the assignments above, because it also derives the projection constants from
    // them. For type 3 the InitialiseLambert call below then searches the parallels afresh from
    // lat0 and k0.
    InitialiseSpheroid(spheroidName, a, invF);
    // The convergence convention is not stored either: the object keeps the one it holds (the
    // user's choice on the projection page, or the rule of the defaults), so reloading a stored
    // configuration never flips the sign of later convergences.
    InitialiseLambert();
}
