// Geodesy core: degrees-minutes-seconds split with the system's carries.
#include "core/angles.hpp"

namespace orvek::geo {

Dms split_dms(double x) {
    const double ax = std::fabs(x);
    double d = std::floor(ax);
    const double frac = (ax - d) * 60.0;
    double m = std::floor(frac);
    double s = (frac - m) * 60.0;
    if (s >= 59.99995) {
        s = 0;
        m += 1;
    }
    if (m >= 60) {
        m = 0;
        d += 1;
    }
    if (d >= 360) d = 0;
    return Dms{static_cast<int>(d), static_cast<int>(m), s};
}

}  // namespace orvek::geo
