/* Geo, the older geodesy library: one set-up function and one converter per projection over
 * records the caller holds (spheroid, projection, the projection's constants).
 *
 * "degrees" arguments are flags: nonzero means the angles of the geographic arrays (and the
 * azimuths of the line functions) are degrees, 0 radians; the rotation functions take degrees
 * only for exactly 1. Converters share one form (direction, degrees, geog[2], grid[2],
 * &convergence, &scale, projection, spheroid, constants): direction 2 converts geographic to
 * grid, any other value grid to geographic; grid in metres, convergence always in degrees.
 * Converters return 0, or 1 when the input is not usable, lies outside the converter's domain (a
 * grid point: when its answer would) or the method gives no answer there; convergence and scale
 * may be NULL (they are then not computed).
 *
 * The converters share their mathematics with Terrakit's workers (terrakit/terrakit.h), which
 * state the accuracy and domain of each as measured against GeographicLib and PROJ; where this
 * build differs its own converter says so.
 *
 * The library keeps the rotation matrices as process-wide statics and writes a scratch value
 * into the caller's spheroid: callers that share either serialise their calls.
 *
 * Do not include this header together with terrakit/terrakit.h (same names, other arguments). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GEO_API __attribute__((visibility("default")))

/** Spheroid, 80 bytes. */
typedef struct GeoSpheroid {
    char name[32];
    double a;       /**< semi-major axis (m) */
    double f;       /**< flattening */
    double scratch; /**< k0^2 rho nu of the last geoCalcRhoNu that named this spheroid */
    double e;       /**< eccentricity */
    double e2;      /**< eccentricity squared */
    double ep2;     /**< second eccentricity squared */
} GeoSpheroid;

/** Projection, 92 bytes without gaps (read members by value, never through a pointer). */
#pragma pack(push, 1)
typedef struct GeoProjection {
    char name[32];
    int32_t type;            /**< 1 TM, 2 Lambert two parallels, 3 one parallel, 4 RSO, 5 NZMG, 6 Mercator,
                           7 Dutch stereographic, 8 general stereographic */
    double lat0;             /**< latitude of origin (degrees) */
    double cm;               /**< central meridian (degrees) */
    double fe, fn;           /**< false easting, northing (m) */
    double k0;               /**< scale factor at the origin */
    int32_t units;           /**< 1 metres, 2 feet, 5 yards (configuration pages only) */
    double toMetres;         /**< metres per grid unit (configuration pages only) */
    int32_t convergenceSign; /**< 0 European, 1 Australian/New Zealand (applied by the caller) */
} GeoProjection;
#pragma pack(pop)

/** Transverse Mercator (and rhumb line) constants: the meridian distance coefficients. */
typedef struct GeoTMConstants {
    double A0, A2, A4, A6;
} GeoTMConstants;
typedef GeoTMConstants GeoRhumbConstants;

/** Lambert constants; P1, P2 (standard parallels, degrees) are set by the caller. */
typedef struct GeoLambertConstants {
    double P1, P2, m1, m2, t0, t1, t2, n, F, rho0;
} GeoLambertConstants;

/** RSO constants; gamma0 (skew azimuth, degrees) is set by the caller. */
typedef struct GeoRSOConstants {
    double A, B, H, S, gamma0, sinGamma0, cosGamma0, tanGamma0;
} GeoRSOConstants;

/** New Zealand Map Grid coefficient sets. */
typedef struct GeoNZMGConstants {
    double A[10];
    double B[6][2];
    double C[6][2];
    double D[9];
    double S[8];
} GeoNZMGConstants;

/** Stereographic constants (lambda0 in radians, K = 2 k0 R). */
typedef struct GeoStereoConstants {
    double n, sinChi0, lambda0, cosChi0, c, K;
} GeoStereoConstants;

/** A projection's constants record, any of the above: a caller may hold one of these for
 * whichever projection it uses and pass the matching member to the set-up and converter. */
typedef union GeoProjectionConstants {
    GeoTMConstants tm;
    double mercator; /**< d = cos(lat0) / sqrt(1 - e^2 sin^2(lat0)) */
    GeoLambertConstants lambert;
    GeoRSOConstants rso;
    GeoNZMGConstants nzmg;
    GeoStereoConstants stereo;
} GeoProjectionConstants;

/** Degrees, minutes, seconds and hemisphere, 20 bytes (as the current build). */
#pragma pack(push, 4)
typedef struct GeoDMS {
    int32_t lDegrees;
    int32_t lMinutes;
    double dSeconds;
    char cHemisphere;
    char reserved[3];
} GeoDMS;
#pragma pack(pop)

GEO_API double geoSeaLevelCorrection(double distance, double h1, double h2, double radius2);         /* 1 */
GEO_API double geoSlopeCorrection(double distance, double h1, double h2);                            /* 2 */
GEO_API void geoInitializeSpheroid(int mode, GeoSpheroid* s);                                        /* 3 */
GEO_API double geoMeridianDistance(double latitude, int degrees, GeoSpheroid* s, GeoTMConstants* c); /* 4 */
GEO_API void geoCalcRhoNu(double latitude, int degrees, double* rho, double* nu, GeoSpheroid* s,
                          GeoProjection* p);                             /* 5 */
GEO_API void geoInitializeTranMerc(GeoTMConstants* out, GeoSpheroid* s); /* 6 */
GEO_API void geoTransMercGeogToGrid(double lat, double lon, double* E, double* N, double rho, double nu,
                                    double* convergence, double* scale, GeoSpheroid* s, GeoProjection* p,
                                    GeoTMConstants* c); /* 7 */
/** Transverse Mercator by Redfearn's formulae over the meridian distance series, the inverse
 * polished against that forward. Domain: within 35 degrees of longitude of the central meridian,
 * as the current build's (a point farther, and a grid point whose answer would lie farther, give
 * 1 and, the inverse, 0, 0; Redfearn's pass 1 km at 38.4 degrees). Against GeographicLib's exact
 * transverse Mercator on WGS 84, latitudes -80 to 84 and lat0 anywhere among them: the meridian
 * distance series, to e^6 as the system fixes it, is within 0.96 mm of the exact arc (worst at
 * 70.5 degrees), and with lat0 away from 0 its errors at both ends add (1.3 mm at 70.5 S for
 * lat0 49); grid and inverse position within 1 mm up to 6 degrees from the central meridian with
 * lat0 0 and 2 mm with lat0 away from 0, 3.8 mm at 8, 1.9 cm at 10, 0.42 m at 15, 4.1 m at 20,
 * 0.46 km at 35. */
GEO_API int geoTransverseMercator(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                                  double* scale, GeoProjection* p, GeoSpheroid* s, GeoTMConstants* c); /* 8 */
GEO_API void geoInitializeMercator(double* d, GeoProjection* p, GeoSpheroid* s);                       /* 9 */
GEO_API int geoMercator(int direction, int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                        GeoProjection* p, GeoSpheroid* s, double* d);                        /* 10 */
GEO_API void geoInitializeLambert(GeoLambertConstants* c, GeoProjection* p, GeoSpheroid* s); /* 11 */
GEO_API int geoLambertConical(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                              double* scale, GeoProjection* p, GeoSpheroid* s, GeoLambertConstants* c); /* 12 */
GEO_API double geoCalcLambertM(double latitude, int degrees, double e2);                                /* 13 */
GEO_API double geoCalcLambertT(double latitude, int degrees, double e);                                 /* 14 */
GEO_API void geoInitializeRSO(GeoRSOConstants* c, GeoProjection* p, GeoSpheroid* s);                    /* 15 */
GEO_API int geoRectSkewOrtho(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                             double* scale, GeoProjection* p, GeoSpheroid* s, GeoRSOConstants* c); /* 16 */
GEO_API void geoInitializeNzMap(GeoNZMGConstants* out);                                            /* 17 */
GEO_API int geoNewZealandMapGrid(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                                 double* scale, GeoProjection* p, GeoSpheroid* s, GeoNZMGConstants* c); /* 18 */
GEO_API int geoDutchStereoGraphic(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                                  double* scale, GeoProjection* p, GeoSpheroid* s);        /* 19 */
GEO_API void geoInitializeStereo(GeoStereoConstants* c, GeoProjection* p, GeoSpheroid* s); /* 20 */
GEO_API int geoStereoGraphicGeneric(int direction, int degrees, double geog[2], double grid[2], double* convergence,
                                    double* scale, GeoProjection* p, GeoSpheroid* s, GeoStereoConstants* c); /* 21 */
GEO_API int geoStereoGridtoGeog(int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                                GeoProjection* p, GeoSpheroid* s, GeoStereoConstants* c); /* 22 */
GEO_API int geoStereoGeogtoGrid(int degrees, double geog[2], double grid[2], double* convergence, double* scale,
                                GeoProjection* p, GeoSpheroid* s, GeoStereoConstants* c);              /* 23 */
GEO_API void geoCartesian(int direction, int degrees, double geog[3], double cart[3], GeoSpheroid* s); /* 24 */
/** params: RX, RY, RZ (arc seconds), DX, DY, DZ (m), K (ppm). reverse negates them, a first-order
 * inverse (its measured misses: geoDatumShiftCart in terrakit/terrakit.h). */
GEO_API void geoDatumShiftCart(double in[3], double out[3], double params[7], int reverse); /* 25 */
GEO_API void geoDatumShift(double in[3], double out[3], GeoSpheroid* from, GeoSpheroid* to, double params[7],
                           const char* fromName, const char* toName, int degrees, int reverse); /* 26 */
GEO_API void geoDatumParam7(double in[3], double out[3], GeoSpheroid* from, GeoSpheroid* to, double params[7],
                            int degrees, int reverse);                                                          /* 27 */
GEO_API void geoGridRangeBearing(const double from[2], const double to[2], double* bearing, double* range);     /* 28 */
GEO_API void geoGridEastingNorthing(double bearing, double range, const double origin[2], double out[2]);       /* 29 */
GEO_API void geoGridOffset(const double origin[2], double across, double along, double heading, double out[2]); /* 30 */
GEO_API double geoNormalizeAngle360(double x);                                                                  /* 31 */
GEO_API double geoNormalizeAngle180(double x);                                                                  /* 32 */
GEO_API double geoNormalizeAnglePi(double x);                                                                   /* 33 */
GEO_API double geoNormalizeAngle2Pi(double x);                                                                  /* 34 */
GEO_API void geoComplexMul(double x[2], double y[2], double out[2]);                                            /* 35 */
GEO_API void geoComplexDiv(double x[2], double y[2], double out[2]);                                            /* 36 */
/** Vincenty's formulae with at most 17 iterations: within 0.1 mm of GeographicLib's geodesic where
 * they converge (as the current build's geoVincenty). The inverse refuses (-1) the lines it cannot
 * solve in 17 steps: measured by the arc between the line's end and its start's antipode, nearly
 * all within 0.3 degree, 85 % at 0.3-0.5, 62 % at 0.7-1, a third at 1-2, 0.7 % at 2-5 degrees,
 * none farther. */
GEO_API int geoVincenty(GeoSpheroid* s, double p1[3], double p2[3], double* distance, double* az12, double* az21,
                        int inverse, int degrees);                      /* 37 */
GEO_API const char* geoVersion(void);                                   /* 38 */
GEO_API void geoDMStoDeg(const GeoDMS* dms, double* degrees);           /* 39 */
GEO_API void geoDegToDMS(const double* degrees, int kind, GeoDMS* out); /* 40 */
GEO_API void geoDMStoDeg2(const GeoDMS* dms, double* degrees);          /* 41 */
GEO_API void geoDegToDMS2(const double* degrees, GeoDMS* out);          /* 42 */
GEO_API void geoArcToChord(double E1, double N1, double E2, double N2, double* t12, double* t21, GeoProjection* p,
                           GeoSpheroid* s);                                                            /* 43 */
GEO_API int geoWG84ED50(double in[3], double out[3], GeoSpheroid* from, GeoSpheroid* to, int reverse); /* 44 */
/** ED 50 -> ED 87 (reverse 0) or ED 87 -> ED 50 (reverse nonzero) on one spheroid, degrees. */
GEO_API int geoED50ED87(double in[3], double out[3], GeoSpheroid* s, int reverse); /* 45 */
GEO_API double geoSinh(double x);                                                  /* 46 */
GEO_API double geoCosh(double x);                                                  /* 47 */
GEO_API double geoTanh(double x);                                                  /* 48 */
GEO_API double geoASinh(double x);                                                 /* 49 */
GEO_API double geoACosh(double x);                                                 /* 50 */
GEO_API double geoATanh(double x);                                                 /* 51 */
/** out must hold 32 bytes; seconds with 0 to 3 decimals (other counts leave them out). Returns the length. */
GEO_API int geoFormatDMS(const GeoDMS* dms, int decimals, char* out);            /* 52 */
GEO_API void geoGeogToGeogDMS(const double geog[2], int degrees, GeoDMS dms[2]); /* 53 */
GEO_API void geoGeogDMSToGeog(const GeoDMS dms[2], int degrees, double geog[2]); /* 54 */
GEO_API void geoGetTargetCoordFromRef(double refLat, double refLon, double refHeight, GeoSpheroid s, double out[3],
                                      double x, double y, double z, double roll, double pitch, double heading,
                                      int degrees);                                               /* 55 */
GEO_API void geoRotateFromNavToEarth(int transpose, double e, double n, double u, double out[3]); /* 56 */
GEO_API void geoRotateFromBodyToNav(int transpose, double x, double y, double z, double out[3]);  /* 57 */
GEO_API void geoGetEarthToNavMatrix(double latitude, double longitude, int degrees);              /* 58 */
GEO_API void geoGetBodyToNavMatrix(double roll, double pitch, double heading, int degrees);       /* 59 */
GEO_API void geoInitializeRhumbLine(GeoRhumbConstants* out, GeoSpheroid* s);                      /* 60 */
GEO_API int geoRhumbLine(GeoSpheroid* s, double p1[2], double p2[2], double* distance, double* azimuth,
                         double* reverseAzimuth, int inverse, int degrees, GeoRhumbConstants* c); /* 61 */

/** The export table by ordinal (1-61): the stand-in for fetching an entry point by its number. */
typedef struct GeoOrdinal {
    int ordinal;
    const char* name;
    void (*entry)(void);
} GeoOrdinal;
GEO_API const GeoOrdinal* geoOrdinalTable(int* count);
/** The entry point of an ordinal, or NULL when there is none. */
GEO_API void (*geoGetProcByOrdinal(int ordinal))(void);

#ifdef __cplusplus
}
#endif
