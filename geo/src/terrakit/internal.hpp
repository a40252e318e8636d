// Terrakit internals: the error number and the conversions between its records and the core.
#pragma once

#include <terrakit/terrakit.h>

#include "core/ellipsoid.hpp"
#include "core/projection.hpp"
#include "core/setup_cache.hpp"

namespace orvek::terrakit {

/// Stores n as the library's error number and returns 0 (the failing functions' result).
int fail(int n);

/// The core's view of a spheroid record (a and e^2, with f from the record when it has one).
inline geo::Ellipsoid ellipsoid_of(const Spheroid& s) {
    static thread_local geo::SetupCache<geo::Ellipsoid, 3> slot;
    geo::SetupCache<geo::Ellipsoid, 3>& cache = geo::thread_slot(slot);
    const double key[3] = {s.dSMAxis, s.dEccentricity2, s.dFlattening};
    return cache.get(key, [&] {
        if (s.dEccentricity2 > 0) {
            geo::Ellipsoid e = geo::Ellipsoid::from_a_e2(s.dSMAxis, s.dEccentricity2);
            if (s.dFlattening > 0) {
                e.f = s.dFlattening;
                e.b = s.dSMAxis * (1 - s.dFlattening);
            }
            return e;
        }
        return geo::Ellipsoid::from_a_f(s.dSMAxis, s.dFlattening);
    });
}

inline geo::ProjectionParams params_of(const Projection& p) {
    geo::ProjectionParams q;
    q.type = p.lType;
    q.lat0 = p.dLatOrigin;
    q.lon0 = p.dCMeridian;
    q.fe = p.dFalseE;
    q.fn = p.dFalseN;
    q.k0 = p.dCSFact;
    q.par1 = p.ProjectionExtra.Lambert.dParallel1;
    q.par2 = p.ProjectionExtra.Lambert.dParallel2;
    q.gamma = p.ProjectionExtra.RSO.dGamma;
    return q;
}

/// Copies at most cap-1 characters of src and always terminates dst (cap > 0).
void copy_text(char* dst, const char* src, unsigned cap);

}  // namespace orvek::terrakit
