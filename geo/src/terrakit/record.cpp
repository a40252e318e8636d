// Terrakit: the current geodesy record, the default records and the conversion dispatch.
#include <cmath>
#include <cstring>

#include "core/angles.hpp"
#include "terrakit/internal.hpp"
#include "terrakit/record.hpp"

using namespace orvek;
using orvek::terrakit::fail;

namespace orvek::terrakit {

// Converts positions between grid, local geographic and WGS84 coordinates, and holds the one
// process-wide geodesy record that calls without a record argument work on. That record is built
// on first use from default record 0 with its spheroid set up, and is handed out by reference, so
// a change shows in later conversions. geoGridGeogConvert picks a projection worker from the type
// in the caller's record, shift_current applies the datum shift of the shared record, and
// geoFillPosition chains the two kinds of step. Results are worked out in local arrays and copied
// out once their checks pass.
GeodesyRecord& current_record() {
    static GeodesyRecord rec = [] {
        GeodesyRecord r;
        fill_default(0, r);
        geoInitializeSpheroid(3, &r.DatumHorizontal.Spheroid);
        return r;
    }();
    return rec;
}

void fill_default(int index, GeodesyRecord& r) {
    // Clearing first gives the fields not assigned below a defined value: the vertical datum is
    // zero in both records, and record 0 has a zero Transform.
    std::memset(&r, 0, sizeof r);
    DatumHorizontal& h = r.DatumHorizontal;
    Projection& p = r.Projection;
    if (index == 1) {
        copy_text(h.szName, "AGD 84", sizeof h.szName);
        copy_text(h.Spheroid.szName, "ANS", sizeof h.Spheroid.szName);
        h.Spheroid.dSMAxis = 6378160.0;
        h.Spheroid.dIFlattening = 298.25;
        h.Transform = Transform{0.23, 0.39, 0.344, 116.0, 50.47, -141.69, -0.0983};
        copy_text(p.szName, "Transverse Mercator (UTM)", sizeof p.szName);
        p.lType = 1;
        p.dCMeridian = 117.0;
        p.dFalseE = 500000.0;
        p.dFalseN = 10000000.0;
        p.dCSFact = 0.9996;
    } else {
        copy_text(h.szName, "GRS80", sizeof h.szName);
        copy_text(h.Spheroid.szName, "GRS80", sizeof h.Spheroid.szName);
        h.Spheroid.dSMAxis = 6378137.0;
        h.Spheroid.dIFlattening = 298.257223563;
        copy_text(p.szName, "Louisiana, South", sizeof p.szName);
        // Type 2 is defined by the two parallels below. dCSFact stays 0 here and becomes 1 once
        // geoGridGeogConvert has used the record.
        p.lType = 2;
        p.dLatOrigin = 28.666666666666668;
        p.dCMeridian = -91.33333333333333;
        p.dFalseE = 609601.219;
        p.ProjectionExtra.Lambert.dParallel1 = 29.3;
        p.ProjectionExtra.Lambert.dParallel2 = 30.7;
    }
    r.lRangeCalculationType = 2;
}

}  // namespace orvek::terrakit

namespace {

/// Geographic input or output check: |lat| <= 89.9, |lon| <= 360 and not both below 1e-9 (the
/// position (0, 0) stands for "no position"); all finite.
bool geographic_ok(const double g[2]) {
    return std::isfinite(g[0]) && std::isfinite(g[1]) && std::fabs(g[0]) <= 89.9 && std::fabs(g[1]) <= 360 &&
           !(std::fabs(g[0]) < 1e-9 && std::fabs(g[1]) < 1e-9);
}
/// Grid check: |E|, |N| <= 2e7 and not both below 0.0001 ("no position"); all finite.
bool grid_ok(const double x[2]) {
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::fabs(x[0]) <= 2e7 && std::fabs(x[1]) <= 2e7 &&
           !(std::fabs(x[0]) < 0.0001 && std::fabs(x[1]) < 0.0001);
}

// Types 2 and 3 share one Lambert worker, which is handed the whole Projection. An unknown type
// gives a null pointer, which geoGridGeogConvert reports as a conversion error.
GeoProjectionWorker worker_for(int type) {
    switch (type) {
    case 1: return geoTransverseMercator;
    case 2:
    case 3: return geoLambertConical;
    case 4: return geoRectSkewOrtho;
    case 5: return geoNewZealandMapGrid;
    case 6: return geoMercator;
    case 7: return geoDutchStereoGraphic;
    case 8: return geoStereoGraphicGeneric;
    default: return nullptr;
    }
}

// Success is judged by the error number, not by a return value: the old number is saved, cleared,
// tested after the shift and put back if nothing went wrong. The result is built in p, so out is
// untouched on failure and may be the same array as in.
int shift_current(const double in[3], double out[3], bool toWgs84) {
    if (!in || !out) return fail(GEO_ERR_PARAMETER);
    if (!std::isfinite(in[0]) || !std::isfinite(in[1]) || !std::isfinite(in[2])) return fail(GEO_ERR_PARAMETER);
    const GeodesyRecord& r = terrakit::current_record();
    const int before = geoGetErrorNo();
    geoSetErrorNo(GEO_OK);
    double p[3];
    const DatumHorizontal& d = r.DatumHorizontal;
    // The comparison covers the 12 characters of the literal, so longer names that start with it
    // match too, but a different letter case does not. A datum matched here ignores the record's
    // Transform.
    if (std::strncmp(d.szName, "ED 50 NORWAY", 12) == 0) {
        if (toWgs84) geoWG84ED50(in, p, &d.Spheroid, &geoWGS84Sphere, 1);
        else geoWG84ED50(in, p, &geoWGS84Sphere, &d.Spheroid, 0);
    } else {
        // The source spheroid is passed first and the target second, so the two swap places
        // together with the direction flag.
        if (toWgs84) geoDatumParam7(in, p, &d.Spheroid, &geoWGS84Sphere, &d.Transform, 1);
        else geoDatumParam7(in, p, &geoWGS84Sphere, &d.Spheroid, &d.Transform, 0);
    }
    if (geoGetErrorNo() != GEO_OK) return 0;
    geoSetErrorNo(before);
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    return 1;
}

}  // namespace

extern "C" {

// A null rec resets the shared record to default 0. Otherwise the caller's record is changed in
// place: a range type outside 1 to 3, such as 0 or 7, becomes 1 before the spheroid is set up.
int geoInitializeGeodesy(GeodesyRecord* rec) {
    if (!rec) {
        GeodesyRecord& cur = terrakit::current_record();
        terrakit::fill_default(0, cur);
        geoInitializeSpheroid(3, &cur.DatumHorizontal.Spheroid);
        return 1;
    }
    if (rec->lRangeCalculationType < 1 || rec->lRangeCalculationType > 3) rec->lRangeCalculationType = 1;
    return geoInitializeSpheroid(3, &rec->DatumHorizontal.Spheroid);
}

int geoDefaultGeodesy(int index, GeodesyRecord* out) {
    if (!out) return fail(GEO_ERR_PARAMETER);
    terrakit::fill_default(index == 1 ? 1 : 0, *out);
    return geoInitializeGeodesy(out);
}

// Direction 2 goes from geographic to grid; other values are checked here as grid to geographic
// and passed to the worker unchanged.
int geoGridGeogConvert(int direction, double geog[2], double grid[2], double* convergence, double* scale,
                       GeodesyRecord* rec) {
    if (!geog || !grid || !convergence || !scale || !rec) return fail(GEO_ERR_PARAMETER);
    if (direction == 2) {
        if (!geographic_ok(geog)) return fail(GEO_ERR_PARAMETER);
        // The longitude is rewritten in the caller's array before the worker runs, so this change
        // remains even if the conversion then fails.
        geog[1] = geo::normalize180(geog[1]);
    } else if (!grid_ok(grid)) {
        return fail(GEO_ERR_PARAMETER);
    }
    Projection& p = rec->Projection;
    GeoProjectionWorker w = worker_for(p.lType);
    // The worker gets copies, so a failed conversion leaves the caller's target array, convergence
    // and scale as they were.
    double g[2] = {geog[0], geog[1]}, x[2] = {grid[0], grid[1]}, c = 0, k = 0;
    const int before = geoGetErrorNo();
    const int ok = w ? w(direction, g, x, &c, &k, &p, &rec->DatumHorizontal.Spheroid) : 0;
    // The two-parallel Lambert has no scale factor of its own: the record shows 1 after a conversion.
    if (p.lType == 2) p.dCSFact = 1;
    if (!ok) return fail(GEO_ERR_CONVERSION);
    geoSetErrorNo(before);
    if (direction == 2) {
        // Results face the same limits as input, so a grid result of (0.00005, 0.00005) is refused
        // as "no position", here with the conversion error.
        if (!grid_ok(x)) return fail(GEO_ERR_CONVERSION);
        grid[0] = x[0];
        grid[1] = x[1];
    } else {
        if (!geographic_ok(g)) return fail(GEO_ERR_CONVERSION);
        geog[0] = g[0];
        geog[1] = geo::normalize180(g[1]);
    }
    *convergence = c;
    *scale = k;
    return ok;
}

int geoGridGeog(double grid[2], double geog[2], double* convergence, double* scale) {
    return geoGridGeogConvert(1, geog, grid, convergence, scale, &terrakit::current_record());
}

int geoGeogGrid(double geog[2], double grid[2], double* convergence, double* scale) {
    return geoGridGeogConvert(2, geog, grid, convergence, scale, &terrakit::current_record());
}

int geoWgs84Local(const double in[3], double out[3]) { return shift_current(in, out, false); }
int geoLocalWgs84(const double in[3], double out[3]) { return shift_current(in, out, true); }

// The type names the set already filled in: 1 grid, 2 local, 3 WGS84. The other two are derived
// from it and written straight into pos, so a late failure leaves the earlier steps' results
// there.
int geoFillPosition(int type, GeodesyPosition* pos) {
    if (!pos) return fail(GEO_ERR_PARAMETER);
    double c, k;
    switch (type) {
    case 1:
        if (!geoGridGeog(pos->dGrid, pos->dLocal, &c, &k)) return 0;
        // The projection handles two coordinates only. The height must be copied before the datum
        // shift, which reads all three.
        pos->dLocal[2] = pos->dGrid[2];
        return geoLocalWgs84(pos->dLocal, pos->dWgs84);
    case 2:
        if (!geoGeogGrid(pos->dLocal, pos->dGrid, &c, &k)) return 0;
        pos->dGrid[2] = pos->dLocal[2];
        return geoLocalWgs84(pos->dLocal, pos->dWgs84);
    case 3:
        // The shift comes first because the grid is computed from local coordinates. The grid
        // height is therefore the shifted one, not the WGS84 one.
        if (!geoWgs84Local(pos->dWgs84, pos->dLocal)) return 0;
        if (!geoGeogGrid(pos->dLocal, pos->dGrid, &c, &k)) return 0;
        pos->dGrid[2] = pos->dLocal[2];
        return 1;
    default: return fail(GEO_ERR_PARAMETER);
    }
}

}  // extern "C"
