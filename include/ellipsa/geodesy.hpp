// The geodesy object CGeodesy: one configured geodesy (WGS 84, a local datum, one map projection)
// that converts between WGS 84 geographic, local geographic and grid coordinates.
//
// All arithmetic is done by the older geodesy build Geo (geo/geo.h) over the records this object
// holds. Angles are degrees (north and east positive), lengths metres of the projection.
// Conversions, datum shifts and copies are serialised by one lock of the object, so a tracker
// thread may convert while the configuration sheet copies its working copy back.
//
// The object itself needs no window: only `Configure` (and `CreateCfgSheet`) use the window
// layer, on the window thread of the program.
#pragma once

#include <mutex>
#include <string>

#include "ellipsa/export.hpp"
#include "geo/geo.h"

namespace orvek::framework {
class CArchive;
}

class CCfgSheet;

/// A geographic position: degrees, north and east positive; height above the spheroid in metres.
struct ELLIPSA_API tagGeog {
    double latitude;
    double longitude;
    double height;
};

/// A grid position in metres of the projection (no height).
struct ELLIPSA_API tagGrid {
    double easting;
    double northing;
};

class ELLIPSA_API CGeodesy {
public:
    /// Conversion directions of `ConvertCoords`.
    enum { kGridToGeog = 1, kGeogToGrid = 2 };
    /// Default datum choices.
    enum { kDatumWgs84 = 0, kDatumLocal = 1 };
    /// The archive schema this build writes.
    static constexpr int kSchema = 2;

    CGeodesy();
    virtual ~CGeodesy();
    CGeodesy(const CGeodesy&) = delete;
    /// Copies the configuration and the last convergence and scale; not the sheet or its open flag.
    CGeodesy& operator=(const CGeodesy& other);

    /// direction 1 grid -> local geographic, 2 local geographic -> grid. Geographic -> grid refuses
    /// latitudes above 81 or below -80. Sets the convergence (degrees, in the object's sign
    /// convention) and the point scale factor. 1 success, 0 refusal. Grid -> geographic writes
    /// height 0 (the grid carries none).
    int ConvertCoords(int direction, tagGeog* geog, tagGrid* grid);
    int EN2LatLon(tagGrid* in, tagGeog* out);
    int LatLon2EN(tagGeog* in, tagGrid* out);
    int EN2LatLon(double easting, double northing, double* lat, double* lon, double* height);
    int LatLon2EN(double lat, double lon, double height, double* easting, double* northing);

    /// WGS 84 <-> local datum by the seven-parameter shift (degrees, metres). 0 only for a NULL record.
    int Wgs842Local(tagGeog* wgs84, tagGeog* local);
    int Local2Wgs84(tagGeog* local, tagGeog* wgs84);
    int Wgs842Local(double lat, double lon, double height, double* outLat, double* outLon, double* outHeight);
    int Local2Wgs84(double lat, double lon, double height, double* outLat, double* outLon, double* outHeight);

    /// Stores (schema 2) or loads (schemas 1 and 2) the configuration. Another schema, or values that
    /// no geodesy can use, raise the framework's archive exception; the object is then unchanged.
    virtual void Serialize(orvek::framework::CArchive& ar);
    virtual void AssertValid() const {}
    virtual void Dump() const {}

    /// Opens the configuration sheet "Geodetic Parameters", or brings it to the top when it is
    /// open; returns at once. The sheet is a window of its own on the window thread: the caller
    /// keeps working while it is open. A window-thread call: from another thread, or without a
    /// window layer (no application object), nothing opens.
    void Configure();

    /// The defaults of the projection type (name, origin, false easting and northing, scale,
    /// units) and the convergence-sign rule.
    void AssignDefaultProjection();
    /// Sets up the constants of the projection type.
    void InitialiseProjection();
    /// Lambert set-up; for one standard parallel the search for two symmetric parallels that give
    /// the scale factor at the origin. 1 success, 0 refusal (with a message box).
    int InitialiseLambert();
    /// Local spheroid = name (cut to 31 characters), a (m), f = 1 / inverse flattening; then the
    /// projection is set up again.
    void InitialiseSpheroid(const std::string& name, double a, double inverseFlattening);
    /// Creates the configuration sheet once.
    void CreateCfgSheet();

    /// The object's lock (recursive), for callers that read several members together.
    std::recursive_mutex& Lock() const { return m_lock; }

    // Members, in their order. Public: the sheet's pages and the sonar's tracker read and set them.
    double m_dConvergence = 0;          ///< grid convergence of the last conversion (degrees)
    double m_dScale = 0;                ///< point scale factor of the last conversion
    int m_nDefaultDatum = kDatumLocal;  ///< 0 WGS 84, 1 local: the user's choice; no conversion reads it
    CCfgSheet* m_pCfgSheet = nullptr;   ///< the configuration sheet, created by the first Configure
    int m_bSheetOpen = 0;               ///< nonzero while the sheet is open
    GeoSpheroid m_Wgs84Spheroid{};      ///< always WGS 84
    GeoSpheroid m_LocalSpheroid{};      ///< the local datum's spheroid
    double m_dShift[7] = {};            ///< RX, RY, RZ (arc-seconds), DX, DY, DZ (m), K (ppm): WGS 84 -> local
    std::string m_strDatumName;         ///< local datum name (at most 31 characters)
    GeoLambertConstants m_Lambert{};    ///< begins with standard parallels 1 and 2 (degrees)
    double m_dMercator = 0;             ///< Mercator constant
    GeoNZMGConstants m_NZMG{};
    GeoRSOConstants m_RSO{};  ///< holds the skew azimuth gamma0 (degrees)
    GeoStereoConstants m_Stereo{};
    GeoTMConstants m_TM{};
    GeoProjection m_Projection{};  ///< name, type, origin, false easting/northing, scale, units, to-metres, sign flag

private:
    friend class CCfgSheet;
    /// Sheet-open flag cleared and the sheet let go (by the sheet when it closes).
    void SheetClosed();
    int ConvertLocked(int direction, tagGeog* geog, tagGrid* grid);
    void ConvertOrigin();

    mutable std::recursive_mutex m_lock;
};

/// Sets a 32-byte record name from a text, cut to 31 characters.
ELLIPSA_API void SetRecordName(char (&name)[32], const std::string& text);
/// The text of a 32-byte record name (stops at the first zero byte or after 32 bytes).
ELLIPSA_API std::string RecordName(const char (&name)[32]);
