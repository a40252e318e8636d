/* One grid conversion with Terrakit, the geodesy library: a WGS 84 position to UTM zone 31 north
 * and back.
 *
 *   geo_grid [LATITUDE LONGITUDE]     (degrees; default 60 3)
 */
#include <stdio.h>
#include <stdlib.h>

#include "terrakit/terrakit.h"

int main(int argc, char** argv) {
    /* Transverse Mercator (type 1): central meridian 3 E, scale 0.9996, false easting 500 km. */
    const Projection utm31 = {
        .szName = "UTM zone 31N",
        .szGridName = "UTM",
        .lType = 1,
        .dLatOrigin = 0.0,
        .dCMeridian = 3.0,
        .dFalseE = 500000.0,
        .dFalseN = 0.0,
        .dCSFact = 0.9996,
    };
    double geog[2] = {60.0, 3.0}; /* latitude, longitude in degrees */
    double grid[2];               /* easting, northing in metres */
    double convergence = 0.0, scale = 0.0;
    if (argc == 3) {
        geog[0] = atof(argv[1]);
        geog[1] = atof(argv[2]);
    } else if (argc != 1) {
        fprintf(stderr, "usage: geo_grid [LATITUDE LONGITUDE]\n");
        return 2;
    }

    /* Direction 2: geographic to grid; 1: grid to geographic. */
    if (!geoTransverseMercator(2, geog, grid, &convergence, &scale, &utm31, &geoWGS84Sphere)) {
        fprintf(stderr, "geo_grid: no conversion: %s\n", geoGetErrorString());
        return 1;
    }
    printf("Terrakit %s\n", geoVersion());
    printf("WGS 84 %.6f %.6f -> %s E %.3f N %.3f (convergence %.6f, scale %.8f)\n", geog[0], geog[1], utm31.szName,
           grid[0], grid[1], convergence, scale);

    double back[2];
    if (!geoTransverseMercator(1, back, grid, &convergence, &scale, &utm31, &geoWGS84Sphere)) {
        fprintf(stderr, "geo_grid: no inverse conversion: %s\n", geoGetErrorString());
        return 1;
    }
    printf("and back: %.9f %.9f\n", back[0], back[1]);
    return 0;
}
