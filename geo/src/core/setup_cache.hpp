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
/// Taken first in a function, before the values of a key are loaded, the call clobbers none of them.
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
        // Bitwise, two words at a time and without a call (memcmp is one beyond a few words).
        using Words = std::uint64_t __attribute__((vector_size(16)));
        Words differ = {0, 0};
#pragma GCC unroll 8
        for (std::size_t i = 0; i + 1 < N; i += 2) {
            Words a, b;
            std::memcpy(&a, &key_[i], sizeof a);
            std::memcpy(&b, &key[i], sizeof b);
            differ |= a ^ b;
        }
        if constexpr (N % 2 != 0) {
            std::uint64_t a, b;
            std::memcpy(&a, &key_[N - 1], sizeof a);
            std::memcpy(&b, &key[N - 1], sizeof b);
            differ[0] |= a ^ b;
        }
        if (!filled_ || (differ[0] | differ[1]) != 0) {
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
