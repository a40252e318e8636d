// Geodesy core: geodesic by Vincenty's formulae, rhumb lines, and target placement by attitude.
//
// Vincenty inverse and direct agree with GeographicLib's geodesic to 0.08 mm where they converge;
// the inverse iteration does not for lines ending within about 1 degree of arc of the start's
// antipode (5 degrees with the older build's 17 iterations): NotConverged. The rhumb line agrees
// with GeographicLib's Rhumb to 2 mm over lines of 40 degrees of longitude.
#pragma once

#include "core/ellipsoid.hpp"

namespace orvek::geo {

struct GeodesicResult {
    double distance = 0;  ///< metres
    double az12 = 0;      ///< azimuth at point 1, degrees [0, 360)
    double az21 = 0;      ///< azimuth at point 2 towards point 1 (back azimuth), degrees [0, 360)
};

/// Inverse problem between (lat, lon) points in degrees. maxIter bounds the lambda iteration.
Status vincenty_inverse(const Ellipsoid& s, double lat1, double lon1, double lat2, double lon2, int maxIter,
                        GeodesicResult& r);
/// Direct problem: from (lat1, lon1) along az12 (degrees) for distance metres; fills lat2, lon2, az21.
Status vincenty_direct(const Ellipsoid& s, double lat1, double lon1, double az12, double distance, int maxIter,
                       double& lat2, double& lon2, double& az21);

/// Rhumb line, inverse: distance (m), azimuth and reverse azimuth (degrees).
Status rhumb_inverse(const Ellipsoid& s, double lat1, double lon1, double lat2, double lon2, double& distance,
                     double& azimuth, double& reverseAzimuth);
/// Rhumb line, direct. eastWestMargin: azimuths within this many radians of 90/270 degrees keep the latitude.
Status rhumb_direct(const Ellipsoid& s, double lat1, double lon1, double azimuth, double distance,
                    double eastWestMargin, double& lat2, double& lon2, double& reverseAzimuth);

/// 3 x 3 rotation matrices of the attitude computations.
using Matrix3 = double[3][3];
/// Body -> navigation (east, north, up) from roll, pitch, heading in degrees.
/// Body axes: x across (starboard), y along (forward), z up; heading clockwise from north.
void body_to_nav(double roll, double pitch, double heading, Matrix3 m);
/// Earth-centred -> navigation at latitude and longitude in degrees.
void earth_to_nav(double lat, double lon, Matrix3 m);
/// out = m v, or m^T v when transpose.
void rotate(const Matrix3 m, bool transpose, const double v[3], double out[3]);

/// The point at a body-frame offset (m) from a reference position (lat, lon degrees, height m)
/// given the vessel's roll, pitch and heading (degrees).
Status target_from_reference(const Ellipsoid& s, const double ref[3], const double offset[3], double roll, double pitch,
                             double heading, double out[3]);

}  // namespace orvek::geo
