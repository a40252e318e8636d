// Geodesy core: seven-parameter datum shifts (coordinate frame rotation) and the Norwegian ED 50 path.
#pragma once

#include "core/ellipsoid.hpp"

namespace orvek::geo {

/// Seven parameters: rotations (arc seconds), translations (m), scale correction (ppm).
struct Helmert {
    double rx = 0, ry = 0, rz = 0, dx = 0, dy = 0, dz = 0, k = 0;
};

/// Shift of earth-centred coordinates with the system's rotation formula (coordinate frame
/// rotation convention); reverse negates all seven parameters first, which undoes the shift to
/// first order only (misses of millimetres to centimetres: include/terrakit/terrakit.h). The
/// rotations' sines and cosines are kept per thread for the last parameter set.
void shift_cartesian(const double in[3], double out[3], const Helmert& t, bool reverse);

/// Geographic shift through earth-centred coordinates: from-spheroid -> shift -> to-spheroid.
Status shift_geographic(const double in[3], double out[3], const Ellipsoid& from, const Ellipsoid& to, const Helmert& t,
                        bool reverse);

/// The fixed WGS 84 -> ED 87 shift of the Norwegian path.
extern const Helmert kWgs84ToEd87;
/// The ED 87 -> ED 50 shift that replaces the polynomial from 65 degrees north.
extern const Helmert kEd87ToEd50North;

/// ED 87 <-> ED 50 in the Norwegian path on one spheroid (geographic degrees, metres).
/// toEd50 true: ED 87 -> ED 50. South of 62 degrees the published polynomial, from 65 degrees
/// the seven-parameter shift, interpolated in between; the height is carried (plus the
/// interpolated height change in the band).
Status ed87_ed50(const double in[3], double out[3], const Ellipsoid& s, bool toEd50);

/// WGS 84 <-> ED 50 (Norway). reverse false: WGS 84 (on from) -> ED 50 (on to).
Status wgs84_ed50(const double in[3], double out[3], const Ellipsoid& from, const Ellipsoid& to, bool reverse);

/// True when a datum name takes the Norwegian path: it begins with the 12 characters "ED 50 NORWAY".
bool is_norway_datum(const char* name, unsigned capacity);

}  // namespace orvek::geo
