// Fuzz target: a geodesy text file from any bytes made the current geodesy, then conversions with
// it: geographic to grid and back at the origin and fixed points, datum shifts both ways, range and
// bearing, and the position filled on all three sides.
#include <terrakit/terrakit.h>

#include <cstdint>

#include "memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GeodesyRecord rec{};
    int loaded = 0;
    {
        const MemoryFile file(data, size);
        if (!file.ok()) return 0;
        loaded = geoLoadGeodesy(&rec, file.path);
    }
    if (!loaded || !geoInitializeGeodesy(&rec)) {
        geoInitializeGeodesy(nullptr);
        return 0;
    }
    const Projection& p = rec.Projection;
    const double points[][2] = {{p.dLatOrigin, p.dCMeridian}, {0, 0}, {52, 4}, {-33.9, 151.2}, {80.5, -179.9}};
    for (const auto& pt : points) {
        double geog[2] = {pt[0], pt[1]}, grid[2] = {0, 0}, conv = 0, scale = 0;
        if (geoGeogGrid(geog, grid, &conv, &scale)) {
            double back[2] = {0, 0};
            (void)geoGridGeog(grid, back, &conv, &scale);
        }
        double g2[2] = {pt[0], pt[1]}, e2[2] = {0, 0};
        (void)geoGridGeogConvert(2, g2, e2, &conv, &scale, &rec);
        (void)geoGridGeogConvert(1, g2, e2, &conv, &scale, &rec);
        const double in[3] = {pt[0], pt[1], 10.0};
        double local[3] = {0, 0, 0}, wgs[3] = {0, 0, 0};
        (void)geoWgs84Local(in, local);
        (void)geoLocalWgs84(local, wgs);
        double a[3] = {pt[0], pt[1], 0}, b[3] = {p.dLatOrigin, p.dCMeridian, 0}, distance = 0, az12 = 0, az21 = 0;
        (void)geoVincenty(&rec.DatumHorizontal.Spheroid, a, b, &distance, &az12, &az21, 1);
        double r1[2] = {pt[0], pt[1]}, r2[2] = {p.dLatOrigin, p.dCMeridian}, azimuth = 0, reverse = 0;
        (void)geoRhumbLine(&rec.DatumHorizontal.Spheroid, r1, r2, &distance, &azimuth, &reverse, 1);
    }
    for (int type = 0; type < 3; ++type) {
        GeodesyPosition pos{};
        pos.dGrid[0] = p.dFalseE;
        pos.dGrid[1] = p.dFalseN;
        pos.dLocal[0] = pos.dWgs84[0] = p.dLatOrigin;
        pos.dLocal[1] = pos.dWgs84[1] = p.dCMeridian;
        (void)geoFillPosition(type, &pos);
    }
    geoInitializeGeodesy(nullptr);
    return 0;
}
