// Same results to the last bit: a build of Terrakit and Geo compared with another one (for example
// the libraries before a change) over many points of every projection set-up of the reference
// table, both directions (with convergence and scale and without), and the datum, Cartesian,
// geodesic and rhumb-line functions.
//
// usage: geo_same_bits OLD_TERRAKIT OLD_GEO [POINTS]   (the new libraries are this build's)
// Prints, for every kind of result, how many values were compared and how many differ in any bit,
// with the largest difference. Values are compared where both builds answered: a call that one of
// them refuses counts under its result (and error number) alone. Exit 0 when none differ, 1 when some do, 2 when a library is missing.
// GEO_SAME_BITS_SHOW=1 also prints each differing forward projection's input and both results.
#include <cstdlib>

#include "same_bits.hpp"

int main(int argc, char** argv) {
    using namespace geo_same_bits;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OLD_TERRAKIT OLD_GEO [POINTS]\n", argv[0]);
        return 2;
    }
    const int points = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20000;
    // This build's first: the older libraries then find the libraries they need already loaded.
    const Library newTk(GEO_SAME_BITS_TERRAKIT), newGeo(GEO_SAME_BITS_GEO), oldTk(argv[1]), oldGeo(argv[2]);
    for (const Library* l : {&oldTk, &oldGeo, &newTk, &newGeo}) {
        if (!l->handle) {
            std::fprintf(stderr, "cannot load %s: %s\n", l->path.c_str(), l->error.c_str());
            return 2;
        }
    }
    const std::vector<Setup> setups = read_setups(GEO_SAME_BITS_SETUPS);
    if (setups.empty()) {
        std::fprintf(stderr, "no set-ups in %s\n", GEO_SAME_BITS_SETUPS);
        return 2;
    }
    std::printf("%zu projection set-ups, %d points each\n", setups.size(), points);
    const long differ = compare_terrakit(oldTk, newTk, setups, points) + compare_geo(oldGeo, newGeo, setups, points);
    std::printf("%ld values differ\n", differ);
    return differ ? 1 : 0;
}
