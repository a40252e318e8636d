// Geodesy core: a projection's or spheroid's set-up kept for the inputs it was last made from.
//
// A caller converting many points with one projection would otherwise compute the same set-up
// (logarithms, powers, isometric latitudes of the origin and parallels) for every point. Each
// thread keeps the last set-up per kind: inputs equal to the bit give the set-up back as it was
// computed, so results are the same as without the cache; other inputs compute it anew.
#pragma once

#include <cstddef>
#include <cstring>

namespace orvek::geo {

template <typename Value, std::size_t N>
class SetupCache {
public:
    /// The set-up for `key`, made by `make()` when the key differs from the last one.
    template <typename Make>
    const Value& get(const double (&key)[N], Make make) {
        if (!filled_ || std::memcmp(key_, key, sizeof key_) != 0) {
            value_ = make();
            std::memcpy(key_, key, sizeof key_);
            filled_ = true;
        }
        return value_;
    }

private:
    double key_[N] = {};
    Value value_{};
    bool filled_ = false;
};

}  // namespace orvek::geo
