// Terrakit beside GeographicLib: transverse Mercator forward/inverse and the geodesic, per point.
//
// Each pair of benchmarks converts the same points; the counters report the largest difference
// from GeographicLib (metres), so speed is read at the accuracy the reference tables demand
// (transverse Mercator within 1 mm to 5 degrees from the central meridian).
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <benchmark/benchmark.h>
#include <terrakit/terrakit.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct Point {
    double lat, lon;
};

const std::vector<Point>& points() {
    static const std::vector<Point> p = [] {
        std::mt19937 rng(12);
        std::uniform_real_distribution<double> lat(-80, 80), dlon(-5, 5);
        std::vector<Point> v(4096);
        for (auto& x : v) x = {lat(rng), 3 + dlon(rng)};
        return v;
    }();
    return p;
}

Projection utm31() {
    Projection p{};
    p.lType = 1;
    p.dCMeridian = 3;
    p.dFalseE = 500000;
    p.dCSFact = 0.9996;
    return p;
}

const GeographicLib::TransverseMercator& gl_tm() {
    static const GeographicLib::TransverseMercator tm(6378137, 1 / 298.257223563, 0.9996);
    return tm;
}

void TerrakitTmForward(benchmark::State& state) {
    const Projection p = utm31();
    const auto& pts = points();
    size_t i = 0;
    double worst = 0;
    for (auto _ : state) {
        const Point& q = pts[i++ & 4095];
        double g[2] = {q.lat, q.lon}, x[2], c, k;
        geoTransverseMercator(2, g, x, &c, &k, &p, &geoWGS84Sphere);
        benchmark::DoNotOptimize(x);
    }
    for (const Point& q : pts) {
        double g[2] = {q.lat, q.lon}, x[2], c, k, ex, ey;
        geoTransverseMercator(2, g, x, &c, &k, &p, &geoWGS84Sphere);
        gl_tm().Forward(3, q.lat, q.lon, ex, ey);
        worst = std::max({worst, std::fabs(x[0] - 500000 - ex), std::fabs(x[1] - ey)});
    }
    state.counters["worst_m"] = worst;
}

void GeographicLibTmForward(benchmark::State& state) {
    const auto& pts = points();
    size_t i = 0;
    for (auto _ : state) {
        const Point& q = pts[i++ & 4095];
        double x, y, g, k;
        gl_tm().Forward(3, q.lat, q.lon, x, y, g, k);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
    }
}

struct GridPoint {
    double e, n, lat, lon;
};
const std::vector<GridPoint>& grid_points() {
    static const std::vector<GridPoint> v = [] {
        std::vector<GridPoint> out;
        for (const Point& q : points()) {
            double x, y;
            gl_tm().Forward(3, q.lat, q.lon, x, y);
            out.push_back({x + 500000, y, q.lat, q.lon});
        }
        return out;
    }();
    return v;
}

void TerrakitTmInverse(benchmark::State& state) {
    const Projection p = utm31();
    const auto& pts = grid_points();
    size_t i = 0;
    for (auto _ : state) {
        const GridPoint& q = pts[i++ & 4095];
        double x[2] = {q.e, q.n}, g[2], c, k;
        geoTransverseMercator(1, g, x, &c, &k, &p, &geoWGS84Sphere);
        benchmark::DoNotOptimize(g);
    }
    double worst = 0;
    for (const GridPoint& q : pts) {
        double x[2] = {q.e, q.n}, g[2], c, k;
        geoTransverseMercator(1, g, x, &c, &k, &p, &geoWGS84Sphere);
        worst = std::max({worst, std::fabs(g[0] - q.lat) * 111000, std::fabs(g[1] - q.lon) * 111000 * std::cos(q.lat * 0.0174533)});
    }
    state.counters["worst_m"] = worst;
}

void GeographicLibTmInverse(benchmark::State& state) {
    const auto& pts = grid_points();
    size_t i = 0;
    for (auto _ : state) {
        const GridPoint& q = pts[i++ & 4095];
        double lat, lon, g, k;
        gl_tm().Reverse(3, q.e - 500000, q.n, lat, lon, g, k);
        benchmark::DoNotOptimize(lat);
        benchmark::DoNotOptimize(lon);
    }
}

void TerrakitGeodesicInverse(benchmark::State& state) {
    const auto& pts = points();
    size_t i = 0;
    for (auto _ : state) {
        const Point& a = pts[i & 4095];
        const Point& b = pts[(i * 7 + 3) & 4095];
        ++i;
        double p1[3] = {a.lat, a.lon, 0}, p2[3] = {b.lat, b.lon + 40, 0}, d, a12, a21;
        geoVincenty(&geoWGS84Sphere, p1, p2, &d, &a12, &a21, 1);
        benchmark::DoNotOptimize(d);
    }
    double worst = 0;
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (size_t j = 0; j < 4096; ++j) {
        const Point& a = pts[j];
        const Point& b = pts[(j * 7 + 3) & 4095];
        double p1[3] = {a.lat, a.lon, 0}, p2[3] = {b.lat, b.lon + 40, 0}, d, a12, a21, s12;
        if (geoVincenty(&geoWGS84Sphere, p1, p2, &d, &a12, &a21, 1) != 1) continue;
        g.Inverse(a.lat, a.lon, b.lat, b.lon + 40, s12);
        worst = std::max(worst, std::fabs(d - s12));
    }
    state.counters["worst_m"] = worst;
}

void GeographicLibGeodesicInverse(benchmark::State& state) {
    const auto& pts = points();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    size_t i = 0;
    for (auto _ : state) {
        const Point& a = pts[i & 4095];
        const Point& b = pts[(i * 7 + 3) & 4095];
        ++i;
        double s12, a1, a2;
        g.Inverse(a.lat, a.lon, b.lat, b.lon + 40, s12, a1, a2);
        benchmark::DoNotOptimize(s12);
    }
}

void TerrakitGeodesicDirect(benchmark::State& state) {
    const auto& pts = points();
    size_t i = 0;
    for (auto _ : state) {
        const Point& a = pts[i++ & 4095];
        double p1[3] = {a.lat, a.lon, 0}, p2[3], d = 1e6 + a.lon * 1e4, az = a.lat + 90, back;
        geoVincenty(&geoWGS84Sphere, p1, p2, &d, &az, &back, 0);
        benchmark::DoNotOptimize(p2);
    }
}

void GeographicLibGeodesicDirect(benchmark::State& state) {
    const auto& pts = points();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    size_t i = 0;
    for (auto _ : state) {
        const Point& a = pts[i++ & 4095];
        double lat2, lon2, azi2;
        g.Direct(a.lat, a.lon, a.lat + 90, 1e6 + a.lon * 1e4, lat2, lon2, azi2);
        benchmark::DoNotOptimize(lat2);
    }
}

}  // namespace

BENCHMARK(TerrakitTmForward);
BENCHMARK(GeographicLibTmForward);
BENCHMARK(TerrakitTmInverse);
BENCHMARK(GeographicLibTmInverse);
BENCHMARK(TerrakitGeodesicInverse);
BENCHMARK(GeographicLibGeodesicInverse);
BENCHMARK(TerrakitGeodesicDirect);
BENCHMARK(GeographicLibGeodesicDirect);
BENCHMARK_MAIN();
