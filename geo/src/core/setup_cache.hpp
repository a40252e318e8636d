// Geodesy core: a projection's or spheroid's set-up kept for the inputs it was last made from.
//
// A caller converting many points with one projection would otherwise compute the same set-up
// (logarithms, powers, isometric latitudes of the origin and parallels) for every point. Each
// thread keeps the last set-up per kind: inputs equal to the bit give the set-up back as it was
// computed, so results are the same as without the cache; other inputs compute it anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvek::geo {

/// A thread's own object by an address looked up once. In a shared library every access to a
/// thread_local object is a call into the dynamic linker, which the compiler repeats wherever it
/// needs the address again rather than keep it: the empty asm hides where the address came from.
template <typename T>
inline T& thread_slot(T& slot) {
    T* p = &slot;
    asm("" : "+r"(p));
    return *p;
}

template <typename Value, std::size_t N>
class SetupCache {
public:
    /// The set-up for `key`, made by `make()` when the key differs from the last one.
    template <typename Make>
    const Value& get(const double (&key)[N], Make make) {
        // Bitwise, word by word without a call (memcmp is one beyond a few words).
        std::uint64_t differ = 0;
#pragma GCC unroll 16
        for (std::size_t i = 0; i < N; ++i) {
            std::uint64_t a, b;
            std::memcpy(&a, &key_[i], sizeof a);
            std::memcpy(&b, &key[i], sizeof b);
            differ |= a ^ b;
        }
        if (!filled_ || differ != 0) {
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
