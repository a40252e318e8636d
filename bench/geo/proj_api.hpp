// PROJ, loaded at run time for the benchmark's reference rows: the few C functions the rows use.
//
// Only the run-time library is needed (the tools' package brings it); its path comes from the
// build (GEO_BENCH_PROJ_LIBRARY). A missing library leaves `ok` false and the PROJ rows say so.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <string>

namespace geo_bench {

/// PROJ's coordinate: four doubles (longitude, latitude in radians, or easting, northing in metres).
struct ProjCoord {
    double v[4];
};

class Proj {
public:
    static Proj& instance() {
        static Proj p;
        return p;
    }
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

    /// A transformation from a definition text; null when PROJ refuses it.
    void* create(const std::string& definition) const { return ok_ ? create_(ctx_, definition.c_str()) : nullptr; }
    /// Forward (grid from longitude, latitude in degrees) and inverse (degrees from grid).
    void forward(void* pj, double lat, double lon, double& e, double& n) const {
        const ProjCoord out = trans_(pj, 1, ProjCoord{{lon * kRad, lat * kRad, 0, 0}});
        e = out.v[0];
        n = out.v[1];
    }
    void inverse(void* pj, double e, double n, double& lat, double& lon) const {
        const ProjCoord out = trans_(pj, -1, ProjCoord{{e, n, 0, 0}});
        lon = out.v[0] / kRad;
        lat = out.v[1] / kRad;
    }

private:
    static constexpr double kRad = 3.14159265358979323846 / 180;
    Proj() {
#ifdef GEO_BENCH_PROJ_LIBRARY
        lib_ = dlopen(GEO_BENCH_PROJ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!lib_) {
            why_ = std::string("cannot load ") + GEO_BENCH_PROJ_LIBRARY + ": " + dlerror();
            return;
        }
        auto* context = reinterpret_cast<void* (*)()>(dlsym(lib_, "proj_context_create"));
        create_ = reinterpret_cast<void* (*)(void*, const char*)>(dlsym(lib_, "proj_create"));
        trans_ = reinterpret_cast<ProjCoord (*)(void*, int, ProjCoord)>(dlsym(lib_, "proj_trans"));
        if (!context || !create_ || !trans_) {
            why_ = "PROJ's library lacks proj_context_create, proj_create or proj_trans";
            return;
        }
        ctx_ = context();
        ok_ = ctx_ != nullptr;
        if (!ok_) why_ = "PROJ gave no context";
#else
        why_ = "the build found no PROJ library";
#endif
    }
    void* lib_ = nullptr;
    void* ctx_ = nullptr;
    void* (*create_)(void*, const char*) = nullptr;
    ProjCoord (*trans_)(void*, int, ProjCoord) = nullptr;
    bool ok_ = false;
    std::string why_;
};

}  // namespace geo_bench
