// Both geodesy builds loaded into one process: each library's same-named functions stay its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

struct Library {
    void* handle;
    explicit Library(const char* path, int flags) : handle(dlopen(path, flags)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    template <typename F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

void check_both(int flags) {
    Library terrakit(GEO_TERRAKIT_PATH, flags), older(GEO_OLDER_PATH, flags);
    ASSERT_NE(terrakit.handle, nullptr) << dlerror();
    ASSERT_NE(older.handle, nullptr) << dlerror();
    using Version = const char* (*)();
    EXPECT_STREQ(older.get<Version>("geoVersion")(), "1.76.02");
    EXPECT_NE(reinterpret_cast<void*>(older.get<Version>("geoVersion")),
              reinterpret_cast<void*>(terrakit.get<Version>("geoVersion")));
    EXPECT_NE(terrakit.get<Version>("geoVersion")(), older.get<Version>("geoVersion")());

    // Same name, other arguments: Terrakit's set-up checks ranges and returns 1 / 0 with an error
    // number; the older one takes its own 80-byte record and checks nothing.
    unsigned char tk[88] = {};
    const double a = 6378137, rf = 298.257223563;
    std::memcpy(tk + 32, &a, 8);
    std::memcpy(tk + 32 + 24, &rf, 8);
    auto tkInit = terrakit.get<int (*)(int, void*)>("geoInitializeSpheroid");
    EXPECT_EQ(tkInit(3, tk), 1);
    double b;
    std::memcpy(&b, tk + 40, 8);
    EXPECT_NEAR(b, 6356752.314245, 1e-6);

    unsigned char old[80] = {};
    const double f = 1 / rf;
    std::memcpy(old + 32, &a, 8);
    std::memcpy(old + 40, &f, 8);
    auto oldInit = older.get<void (*)(int, void*)>("geoInitializeSpheroid");
    oldInit(2, old);
    double e2;
    std::memcpy(&e2, old + 64, 8);
    EXPECT_NEAR(e2, 0.0066943799901413165, 1e-18);

    // Internal calls bind inside each library: Terrakit's dispatch reaches its own workers.
    auto geogGrid = terrakit.get<int (*)(double*, double*, double*, double*)>("geoGeogGrid");
    double g[2] = {29.5, -91}, x[2], c, k;
    EXPECT_EQ(geogGrid(g, x, &c, &k), 1);
    auto ordinal = older.get<void (*(*)(int))(void)>("geoGetProcByOrdinal");
    EXPECT_EQ(reinterpret_cast<void*>(ordinal(3)), older.get<void*>("geoInitializeSpheroid"));
    EXPECT_EQ(terrakit.get<void*>("geoGetProcByOrdinal"), nullptr);
}

/// The first conversion after loading gives what every later one does (the per-thread set-ups are
/// made on that first call, in a library that was not there when the thread began).
void check_first_conversion(int flags) {
    Library terrakit(GEO_TERRAKIT_PATH, flags);
    ASSERT_NE(terrakit.handle, nullptr) << dlerror();
    unsigned char sph[88] = {}, proj[136] = {};
    const double a = 6378137, rf = 298.257223563, cm = 3, fe = 500000, k0 = 0.9996;
    const int32_t type = 1;
    std::memcpy(sph + 32, &a, 8);
    std::memcpy(sph + 56, &rf, 8);
    std::memcpy(proj + 64, &type, 4);
    std::memcpy(proj + 80, &cm, 8);
    std::memcpy(proj + 88, &fe, 8);
    std::memcpy(proj + 104, &k0, 8);
    ASSERT_EQ(terrakit.get<int (*)(int, void*)>("geoInitializeSpheroid")(3, sph), 1);
    auto tm = terrakit.get<int (*)(int, double*, double*, double*, double*, const void*, const void*)>(
        "geoTransverseMercator");
    double g[2] = {8.9860240578528838, -4.651714379309638}, first[4] = {0, 0, 0, 0}, second[4] = {1, 1, 1, 1};
    ASSERT_EQ(tm(2, g, first, &first[2], &first[3], proj, sph), 1);
    ASSERT_EQ(tm(2, g, second, &second[2], &second[3], proj, sph), 1);
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
    EXPECT_NEAR(first[0], -343466.672, 1e-3);
    EXPECT_NEAR(first[1], 1002143.500, 1e-3);
}

}  // namespace

TEST(SideBySideTest, FirstConversionAfterLoadingIsLikeEveryOther) { check_first_conversion(RTLD_NOW | RTLD_LOCAL); }

TEST(SideBySideTest, BothBuildsLoadLocally) { check_both(RTLD_NOW | RTLD_LOCAL); }

TEST(SideBySideTest, BothBuildsLoadGloballyWithoutBindingAcross) { check_both(RTLD_NOW | RTLD_GLOBAL); }
