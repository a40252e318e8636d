/* Terrakit, the current geodesy library: spheroids, projections, datum shifts, geodesics, the
 * current geodesy record, geodesy text files and the geodesy message body.
 *
 * Angles are degrees and lengths metres unless a function says otherwise. Failing functions set
 * the library's error number (geoGetErrorNo), which successful calls never clear. The library
 * keeps process-wide state (error number, current record, degree sign): callers that convert
 * from several threads serialise their calls.
 *
 * Do not include this header together with geo/geo.h: the older build exports functions of the
 * same names with other arguments. Each library binds its own names to itself. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TERRAKIT_API __attribute__((visibility("default")))

/* ------------------------------------------------------------------ records */

/** Spheroid, 88 bytes. */
typedef struct Spheroid {
    char szName[32];
    double dSMAxis;              /**< semi-major axis a (m) */
    double dSMinAxis;            /**< semi-minor axis b (m) */
    double dFlattening;          /**< f */
    double dIFlattening;         /**< 1/f */
    double dEccentricity;        /**< e */
    double dEccentricity2;       /**< e^2 */
    double dSecondEccentricity2; /**< e'^2 = e^2 / (1 - e^2) */
} Spheroid;

/** Degrees, minutes, seconds and hemisphere ('N'/'S', 'E'/'W', ' '/'-'), 20 bytes. */
#pragma pack(push, 4)
typedef struct GeoDMS {
    int32_t lDegrees;
    int32_t lMinutes;
    double dSeconds;
    char cHemisphere;
    char reserved[3];
} GeoDMS;
#pragma pack(pop)

/** Map projection, 136 bytes (its lType: 1 transverse Mercator, 2 Lambert conformal conic with
 * two parallels, 3 with one parallel, 4 rectified skew orthomorphic, 5 New Zealand Map Grid,
 * 6 Mercator, 7 Dutch stereographic, 8 general stereographic). */
typedef struct Projection {
    char szName[32];
    char szGridName[32];
    int32_t lType;
    char reserved[4];
    double dLatOrigin; /**< latitude of origin (degrees) */
    double dCMeridian; /**< central meridian / longitude of origin (degrees) */
    double dFalseE;    /**< false easting (m) */
    double dFalseN;    /**< false northing (m) */
    double dCSFact;    /**< scale factor at the origin */
    struct {
        struct {
            double dParallel1; /**< first standard parallel (degrees) */
            double dParallel2; /**< second standard parallel (degrees) */
        } Lambert;
        struct {
            double dGamma; /**< skew azimuth of the RSO (degrees) */
        } RSO;
    } ProjectionExtra;
} Projection;

/** Seven-parameter shift from WGS 84 to the local datum, coordinate frame rotation convention. */
typedef struct Transform {
    double dRX, dRY, dRZ; /**< rotations (arc seconds) */
    double dDX, dDY, dDZ; /**< translations (m) */
    double dK;            /**< scale correction (ppm) */
} Transform;

/** Horizontal datum, 176 bytes. A name beginning "ED 50 NORWAY" takes the Norwegian path. */
typedef struct DatumHorizontal {
    char szName[32];
    struct Spheroid Spheroid;
    struct Transform Transform;
} DatumHorizontal;

/** Vertical datum, 40 bytes. */
typedef struct DatumVertical {
    char szName[32];
    double dEllipsoidalSeparation; /**< geoid-ellipsoid separation from the WGS 84 ellipsoid to the geoid (m) */
} DatumVertical;

/** The geodesy record, 360 bytes; its bytes travel unchanged in the geodesy message. */
typedef struct GeodesyRecord {
    struct DatumHorizontal DatumHorizontal;
    struct DatumVertical DatumVertical;
    struct Projection Projection;
    int32_t lRangeCalculationType; /**< 1 Grid, 2 Vincenty, 3 Rhumbline */
    char reserved[4];
} GeodesyRecord;

/** Position on all three sides: grid E, N, H; local lat, lon, h; WGS 84 lat, lon, h. */
typedef struct GeodesyPosition {
    double dGrid[3];
    double dLocal[3];
    double dWgs84[3];
} GeodesyPosition;

/** The geodesy message body, 412 bytes, host byte order, alignment 4. */
#pragma pack(push, 4)
typedef struct GeodesyMessage {
    int32_t Available; /**< 7; +8 units given; +16 convergence convention given */
    int32_t Version;   /**< 0x544B0101 */
    unsigned char HorizontalDatum[176];
    unsigned char VerticalDatum[40];
    unsigned char Projection[136];
    int32_t RangeCalculationType;
    double UnitsConversion; /**< metres per unit, 0 when not given */
    char UnitsName[32];
    char UnitsAbbreviation[4];
    int32_t ConvergenceConvention; /**< 0 Standard, 1 AustralianNewZealand */
} GeodesyMessage;
#pragma pack(pop)

#define GEO_MESSAGE_VERSION 0x544B0101
#define GEO_MESSAGE_SIZE 412
#define GEO_OLD_MESSAGE_SIZE 704

/** Error numbers of geoGetErrorNo. */
enum GeoError {
    GEO_OK = 0,
    GEO_ERR_PARAMETER = 1,
    GEO_ERR_FILE = 2,
    GEO_ERR_HORIZONTAL_DATUM = 3,
    GEO_ERR_VERTICAL_DATUM = 4,
    GEO_ERR_PROJECTION = 5,
    GEO_ERR_BORNEO = 6,
    GEO_ERR_LAMBERT = 7,
    GEO_ERR_OTHER = 8,
    GEO_ERR_SEMI_MAJOR = 9,
    GEO_ERR_SEMI_MINOR = 10,
    GEO_ERR_FLATTENING = 11,
    GEO_ERR_INVERSE_FLATTENING = 12,
    GEO_ERR_ECCENTRICITY = 13,
    GEO_ERR_CONVERSION = 14,
    GEO_ERR_BINARY_TYPE = 15,
    GEO_ERR_BINARY_VERSION = 16
};

/** WGS 84. */
TERRAKIT_API extern const Spheroid geoWGS84Sphere;

/* ------------------------------------------------------------------ primitives */

/** Completes s from a and one quantity: mode 1 from e^2, 2 from f, 3 from 1/f, 4 from b.
 * Returns 1, or 0 with error 1 (NULL), 9-13 (out of range; the fields computed before stay). */
TERRAKIT_API int geoInitializeSpheroid(int mode, Spheroid* s);
TERRAKIT_API void geoCalcRhoNu(double latitude, double* rho, double* nu, const Spheroid* s);
/** direction 2: geog (lat, lon, h) -> cart (X, Y, Z); other: cart -> geog. Returns 0. */
TERRAKIT_API int geoCartesian(int direction, double geog[3], double cart[3], const Spheroid* s);

TERRAKIT_API void geoDMStoDeg(const GeoDMS* dms, double* degrees);
/** kind 1 'N'/'S', 2 'E'/'W', 3 ' '/'-', other kinds leave the hemisphere character. */
TERRAKIT_API void geoDegToDMS(const double* degrees, int kind, GeoDMS* out);
/** Without the hemisphere: the sign sits on the first non-zero of degrees, minutes, seconds. */
TERRAKIT_API void geoDMStoDeg2(const GeoDMS* dms, double* degrees);
TERRAKIT_API void geoDegToDMS2(const double* degrees, GeoDMS* out);
TERRAKIT_API void geoGeogDMSToGeog(const GeoDMS dms[2], double geog[2]);
TERRAKIT_API void geoGeogToGeogDMS(const double geog[2], GeoDMS dms[2]);
/** Prints "%3d<deg>%2d'%*.*f\"%c"; out must hold GEO_DMS_TEXT_SIZE bytes (the text is cut there).
 * precision is taken in 0-9. Returns the character count. */
#define GEO_DMS_TEXT_SIZE 64
TERRAKIT_API int geoFormatDMS(const GeoDMS* dms, int precision, char* out);

TERRAKIT_API double geoNormalizeAngle360(double x);
TERRAKIT_API double geoNormalizeAngle180(double x);
TERRAKIT_API double geoNormalizeAngle2Pi(double x);
TERRAKIT_API double geoNormalizeAnglePi(double x);
TERRAKIT_API double geoSinh(double x);
TERRAKIT_API double geoCosh(double x);
TERRAKIT_API double geoTanh(double x);
TERRAKIT_API double geoASinh(double x);
TERRAKIT_API double geoACosh(double x);
TERRAKIT_API double geoATanh(double x);

TERRAKIT_API void geoGridEastingNorthing(double bearing, double range, const double origin[2], double out[2]);
TERRAKIT_API void geoGridENH(double bearing, double range, const double origin[3], double out[3]);
TERRAKIT_API void geoGrid3D(double bearing, double range, double elevation, const double origin[3], double out[3]);
TERRAKIT_API void geoGridRangeBearing(const double from[2], const double to[2], double* bearing, double* range);
TERRAKIT_API void geoGridRangeBearingENH(const double from[3], const double to[3], double* bearing, double* range);
TERRAKIT_API void geoGridRangeBearing3D(const double from[3], const double to[3], double* bearing, double* elevation,
                                        double* range);
TERRAKIT_API void geoGridOffset(const double origin[2], double across, double along, double heading, double out[2]);
TERRAKIT_API void geoGridOffsetENH(const double origin[3], double across, double along, double heading, double out[3]);
/** Body offset (across, along, up) rotated by heading, pitch, roll (degrees) onto the grid. */
TERRAKIT_API void geoGridOffset3D(const double origin[3], double across, double along, double up, double heading,
                                  double pitch, double roll, double out[3]);
/** (t - T) corrections of a transverse Mercator line (degrees); radius term k0^2 rho nu at the
 * mean latitude of the line. */
TERRAKIT_API void geoArcToChord(double E1, double N1, double E2, double N2, double* t12, double* t21,
                                const Projection* p, const Spheroid* s);
TERRAKIT_API double geoSeaLevelCorrection(double distance, double h1, double h2, double radius2);
TERRAKIT_API double geoSlopeCorrection(double distance, double h1, double h2);

TERRAKIT_API int geoGetErrorNo(void);
TERRAKIT_API const char* geoGetErrorString(void);
TERRAKIT_API int geoSetErrorNo(int n);
TERRAKIT_API const char* geoVersion(void);

/* ------------------------------------------------------------------ projection workers
 * (direction, geog[2] lat/lon degrees, grid[2] E/N m, convergence degrees, scale, projection,
 * spheroid) -> 1, or 0 (error 1) when the input is not a number or lies outside the worker's
 * domain (a grid point: when its answer would), or 0 (error 14) when the method finds no answer
 * there. A refusal leaves the outputs as they stood. convergence and scale may be NULL: they are
 * then not computed.
 *
 * Domain and accuracy, measured over the whole domain against GeographicLib 2.1 and PROJ 9.1
 * (bench/geo, geo/tests/data), each figure the worst found rounded up by some 5 %: */

typedef int (*GeoProjectionWorker)(int direction, double geog[2], double grid[2], double* convergence, double* scale,
                                   const Projection* p, const Spheroid* s);
/** Transverse Mercator by the Thomas series (seventh power of the longitude difference), the
 * inverse polished against the forward. Domain: within 35 degrees of longitude of the central
 * meridian; a point farther, and a grid point whose answer would lie farther, are refused (the
 * series pass 1 km at 35.6 degrees, 17 km at 50, 1800 km at 80). Against GeographicLib's exact
 * transverse Mercator on WGS 84, latitudes -80 to 84 and lat0 anywhere among them: grid and
 * inverse position within 0.05 mm up to 3.5 degrees from the central meridian with lat0 0 and
 * 0.1 mm with lat0 away from 0 (the meridian arc's series, to n^3 as the system fixes it, is
 * within 0.046 mm of the exact arc there, and with lat0 away from 0 its errors at both ends add:
 * 0.075 mm at 73 N for lat0 49), 0.3 mm at 5, 6.5 mm at 8, 3.7 cm at 10, 0.95 m at 15, 9.5 m at
 * 20 and 0.9 km at 35 (km-class: use it within a zone). Towards the poles the arc's error grows
 * to 0.11 mm (0.1006 measured at the north pole with lat0 0), and to 0.21 mm (0.2012) between
 * lat0 at one pole and a point at the other. Convergence within
 * 2e-10 degrees and scale 2e-10 up to 3.5 degrees, 2e-9 and 1.6e-9 at 5, 6e-8 and 3e-8 at 8. */
TERRAKIT_API int geoTransverseMercator(int, double[2], double[2], double*, double*, const Projection*, const Spheroid*);
/** Lambert conformal conic, two parallels (type 2, k0 taken as 1) or one (type 3, lat0 with k0):
 * exact; within 10 nm of GeographicLib both ways (Louisiana South, Jamaica). A one-parallel cone on
 * the equator is refused. */
TERRAKIT_API int geoLambertConical(int, double[2], double[2], double*, double*, const Projection*, const Spheroid*);
/** Rectified skew orthomorphic (Hotine, natural origin): exact for its record, which holds the
 * latitude of the centre, the longitude of the natural origin and one skew angle used both on the
 * aposphere and to rectify. Domain: the aposphere's longitude B (lambda0 - lambda) within one
 * turn, that is every longitude but a strip of 180 (B - 1) / B degrees (0.59 for Borneo, 0.6 at
 * most) on either side of the origin's anti-meridian, whose points would share their grid points
 * with points 360 / B degrees away on the other side (the inverse's answers): they are refused,
 * and every grid point has its one answer. EPSG's Hotine parameters (centre phic, lambdac, azimuth alphac,
 * rectification angle gammac) map onto it as lat0 = phic, dCMeridian = lambdac - asin(G tan
 * gamma0) / B with EPSG's B, D, F = D + sqrt(D^2 - 1), G = (F - 1/F) / 2 and gamma0 = asin(sin
 * alphac / D), and dGamma = gammac (where gammac = gamma0, as for Borneo). RSO Borneo so entered
 * agrees with PROJ's omerc to 0.35 mm over 0.9-7.1 N, 109.6-119.3 E (0.32 mm at its corner at
 * 7.1 N, 119.3 E, both ways); EPSG's centre longitude and azimuth entered as they are put Borneo
 * 589 km off. Convergence and scale from their closed forms. */
TERRAKIT_API int geoRectSkewOrtho(int, double[2], double[2], double*, double*, const Projection*, const Spheroid*);
/** New Zealand Map Grid, the published complex series: the forward is PROJ's nzmg to 2 nm; the
 * inverse takes the published two Newton steps (within 0.07 mm of PROJ's, which iterates on) and
 * gives an answer only where it lies within 1 m of the grid's own answer on the ground: the
 * answer's forward must give the grid point back within 1 m (as a distance), and beyond 1200 km
 * of the origin a further Newton step must move the answer by less than 1 m on the ground. Over
 * the North, South, Stewart and Chatham Islands it does to 0.1 mm, at the outlying islands
 * (Auckland, Campbell, Kermadec) to 10 cm; every answer given lies within 1 m of PROJ's (0.98 m
 * the worst found, on a 20 km grid out to 3000 km). From some 1600 km of the origin on a growing
 * share of grid points is refused (error 14): some 13 % at 1600-1800 km, 45 % at 2000-2200 km,
 * 89 % at 2400-2600 km, and beyond some 2650 km every one. The scale is the published series:
 * over 34-47.5 S, 166-179 E it agrees with the stretch of the forward's meridian to 3.2e-9 (3.1e-9 at the grid's north edge, 1e-10
 * near the origin), the convergence with its direction to 1e-9 degrees. */
TERRAKIT_API int geoNewZealandMapGrid(int, double[2], double[2], double*, double*, const Projection*, const Spheroid*);
/** Mercator with a standard parallel at lat0 (EPSG variant B; k0 is not read): exact, within 10 nm
 * of GeographicLib's Lambert cone on the equator both ways up to 80 degrees and within 30 nm (the
 * northing's last bit or two) to 89.9999, scale within 4e-15 (relative); the poles are refused. */
TERRAKIT_API int geoMercator(int, double[2], double[2], double*, double*, const Projection*, const Spheroid*);
/** Dutch stereographic, the published polynomials for the Netherlands' RD grid. Domain: RD's area
 * of use, 50.75-53.7 N, 3.2-7.22 E, as latitude and longitude differences from the record's origin
 * (RD's, Amersfoort); a point outside it, and a grid point whose answer lies outside it, are
 * refused (the polynomials are 1.5 km off over 40-65 N, 15 W-25 E). Against the exact oblique
 * stereographic: within 100 km of the origin 5 cm forward and 5 cm inverse, within 150 km 8 and
 * 12 cm, over the whole area (to 226 km) 15 and 27 cm. */
TERRAKIT_API int geoDutchStereoGraphic(int, double[2], double[2], double*, double*, const Projection*, const Spheroid*);
/** Oblique stereographic through the conformal sphere (EPSG 9809); with lat0 +-90 the polar
 * stereographic. Domain: the sphere's longitude n (lambda - lambda0) within one turn, that is
 * every longitude but a strip of 180 (n - 1) / n degrees on either side of the origin's
 * anti-meridian (0.086 for RD, 0.0083 for lat0 70, 0.6 at most, none for the polar one), whose
 * points would share their grid points with points 360 / n degrees away on the other side (the
 * inverse's answers): they are refused, and every grid point has its one answer. Exact: within
 * 10 nm of PROJ's sterea over the Netherlands, the polar one's convergence within 3e-14 degrees
 * and scale 4e-15 of GeographicLib's. Within 11 m of a pole the forward loses digits (atanh of
 * sin phi): the round trip misses by up to 18 cm there. */
TERRAKIT_API int geoStereoGraphicGeneric(int, double[2], double[2], double*, double*, const Projection*,
                                         const Spheroid*);

/* ------------------------------------------------------------------ datums, lines, rotations */

/** The seven-parameter shift by the system's rotation formula (coordinate frame convention). reverse
 * negates the seven parameters, which undoes the shift to first order only: it misses the exact
 * inverse by about (|k| + |w|) |T| + (k^2 + |w|^2) R (scale k, rotations w in radians, translation
 * T, R the earth's radius), measured over the globe: 0.5 mm for the AGD 84 set (default record
 * 1), 2.6 mm for 20 ppm alone, 6.4 mm for 20 ppm with AGD 84's rotations and translations, 2.0 cm
 * for 20 ppm with 500 m on each axis, 0.3 mm for rotations of 1 second about each axis, 3 cm for
 * 10 seconds. */
TERRAKIT_API void geoDatumShiftCart(const double in[3], double out[3], const Transform* t, int reverse);
/** Geographic shift through earth-centred coordinates; back to geographic the latitude is exact to
 * rounding (1.5e-16 rad) from 6000 km below the surface to 40000 km above it. */
TERRAKIT_API void geoDatumParam7(const double in[3], double out[3], const Spheroid* from, const Spheroid* to,
                                 const Transform* t, int reverse);
TERRAKIT_API void geoDatumShift(const double in[3], double out[3], const DatumHorizontal* from,
                                const DatumHorizontal* to);
TERRAKIT_API void geoWG84ED50(const double in[3], double out[3], const Spheroid* from, const Spheroid* to, int reverse);
/** inverse 1: distance and azimuths between p1 and p2; else direct from p1 (az12, distance) to p2.
 * Vincenty's formulae: within 0.1 mm of GeographicLib's geodesic where they converge, over lines
 * of any length up to 20000 km (the direct problem's end point 0.091 mm, worst on lines of
 * 15-20000 km; the inverse's distance 0.081 mm). The inverse
 * does not converge for nearly antipodal lines and refuses them (0, error 14): measured by the arc
 * between the line's end and its start's antipode, nearly all lines within 0.1 degree, two thirds
 * at 0.3-0.5, half at 0.5-0.6, a third at 0.6-0.7, 3 % at 0.7-1 degree, none farther. */
TERRAKIT_API int geoVincenty(const Spheroid* s, double p1[3], double p2[3], double* distance, double* azimuth12,
                             double* azimuth21, int inverse);
/** Rhumb line by meridional parts and the meridian distance series: within 2 mm of GeographicLib's
 * rhumb line over lines of 40 degrees of longitude between latitudes up to 80 degrees. */
TERRAKIT_API int geoRhumbLine(const Spheroid* s, double p1[2], double p2[2], double* distance, double* azimuth,
                              double* reverseAzimuth, int inverse);
TERRAKIT_API void geoGetTargetCoordFromRef(const double ref[3], const Spheroid* s, double out[3],
                                           const double offset[3], double roll, double pitch, double heading);

/* ------------------------------------------------------------------ geodesy record and files */

TERRAKIT_API int geoDefaultGeodesy(int index, GeodesyRecord* out);
TERRAKIT_API int geoInitializeGeodesy(GeodesyRecord* rec);
TERRAKIT_API int geoLoadGeodesy(GeodesyRecord* out, const char* path);
TERRAKIT_API int geoSaveGeodesy(GeodesyRecord* in, const char* path);
TERRAKIT_API int geoLoadDatumHorizontal(DatumHorizontal* out, const char* path);
TERRAKIT_API int geoSaveDatumHorizontal(DatumHorizontal* in, const char* path);
TERRAKIT_API int geoLoadDatumVertical(DatumVertical* out, const char* path);
TERRAKIT_API int geoSaveDatumVertical(DatumVertical* in, const char* path);
TERRAKIT_API int geoLoadProjection(Projection* out, const char* path);
TERRAKIT_API int geoSaveProjection(Projection* in, const char* path);
TERRAKIT_API int geoGridGeogConvert(int direction, double geog[2], double grid[2], double* convergence, double* scale,
                                    GeodesyRecord* rec);
TERRAKIT_API int geoGridGeog(double grid[2], double geog[2], double* convergence, double* scale);
TERRAKIT_API int geoGeogGrid(double geog[2], double grid[2], double* convergence, double* scale);
TERRAKIT_API int geoWgs84Local(const double in[3], double out[3]);
TERRAKIT_API int geoLocalWgs84(const double in[3], double out[3]);
TERRAKIT_API int geoFillPosition(int type, GeodesyPosition* pos);

/* ------------------------------------------------------------------ geodesy message */

struct msgfmt;
TERRAKIT_API int geoGetMessageFormat(struct msgfmt** out);
TERRAKIT_API int geoEncodeMessage(const GeodesyRecord* rec, const char* unitsName, const char* unitsAbbreviation,
                                  double unitsConversion, int convergenceConvention, GeodesyMessage* out);
TERRAKIT_API int geoDecodeMessage(GeodesyRecord* out, char* unitsName, char* unitsAbbreviation, double* unitsConversion,
                                  int* convergenceConvention, const void* body, int length);

#ifdef __cplusplus
}
#endif
