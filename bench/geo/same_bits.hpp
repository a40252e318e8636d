// Two builds of a geodesy library side by side: counts of results that differ in any bit.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace geo_same_bits {

/// One projection set-up of the reference table (geo/tests/data/projections.csv).
struct Setup {
    std::string id;
    int type;
    double a, rf, lat0, lon0, fe, fn, k0, par1, par2, gamma;
};
std::vector<Setup> read_setups(const char* path);

/// A library loaded by path; symbols by name.
struct Library {
    void* handle = nullptr;
    std::string path, error;
    explicit Library(const std::string& p) : path(p) {
        handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) error = dlerror();
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    template <typename F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

/// Differences by group (a function and direction) and quantity: how many values, how many differ
/// in any bit, the largest difference.
class Tally {
public:
    /// True when the two differ.
    bool compare(const std::string& group, const std::string& quantity, double older, double newer) {
        Entry& e = entries_[group][quantity];
        ++e.values;
        uint64_t a, b;
        std::memcpy(&a, &older, 8);
        std::memcpy(&b, &newer, 8);
        if (a == b) return false;
        ++e.differ;
        const double d = std::fabs(older - newer), r = d / std::fmax(std::fabs(older), std::fabs(newer));
        if (std::isnan(d) || d > e.largest) e.largest = d;
        if (std::isnan(r) || r > e.relative) e.relative = r;
        return true;
    }
    bool compare(const std::string& group, const std::string& quantity, int older, int newer) {
        Entry& e = entries_[group][quantity];
        ++e.values;
        if (older == newer) return false;
        ++e.differ, e.largest = 1, e.relative = 1;
        return true;
    }
    /// A differing grid point this far from the projection's false origin (m): the nearest is reported.
    void differs_at(const std::string& group, double distance) {
        auto [it, added] = nearest_.emplace(group, distance);
        if (!added && distance < it->second) it->second = distance;
    }
    /// One line per group, and one per quantity that differs; returns the number of differing values.
    long report() const {
        long total = 0;
        for (const auto& [group, quantities] : entries_) {
            long values = 0, differ = 0;
            for (const auto& [q, e] : quantities) values += e.values, differ += e.differ;
            std::printf("  %-50s %9ld values, %7ld differ", group.c_str(), values, differ);
            const auto near = nearest_.find(group);
            if (near != nearest_.end()) std::printf(", none nearer the false origin than %.0f km", near->second / 1000);
            std::printf("\n");
            for (const auto& [q, e] : quantities)
                if (e.differ)
                    std::printf("      %-46s %9ld values, %7ld differ, largest difference %.3g (relative %.3g)\n",
                                q.c_str(), e.values, e.differ, e.largest, e.relative);
            total += differ;
        }
        return total;
    }

private:
    struct Entry {
        long values = 0, differ = 0;
        double largest = 0, relative = 0;
    };
    std::map<std::string, std::map<std::string, Entry>> entries_;
    std::map<std::string, double> nearest_;
};

/// Points around a set-up's origin (most of them) and anywhere on the globe (a few).
struct PointSource {
    std::mt19937_64 rng;
    explicit PointSource(uint64_t seed) : rng(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    void geographic(const Setup& s, double span, double& lat, double& lon) {
        if (uniform(0, 1) < 0.1) {
            lat = uniform(-89.9, 89.9);
            lon = uniform(-180, 180);
            return;
        }
        lat = std::fmax(-89.9, std::fmin(89.9, s.lat0 + uniform(-span, span)));
        lon = s.lon0 + uniform(-span, span);
    }
};

/// Every projection set-up, both directions, and the datum, line and Cartesian functions of one
/// build compared with another. Returns the differing values (printed by what).
long compare_terrakit(const Library& older, const Library& newer, const std::vector<Setup>& setups, int points);
long compare_geo(const Library& older, const Library& newer, const std::vector<Setup>& setups, int points);

}  // namespace geo_same_bits
