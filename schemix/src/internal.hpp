// Helpers shared by the layout library's sources (not exported).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "schemix/msgfmt.hpp"

namespace schemix {

inline bool isEndType(unsigned t) { return t == 11 || t == 13 || t == 16 || t == 18 || t == 20; }
inline bool isBeginType(unsigned t) { return t == 10 || t == 12 || t == 15 || t == 17 || t == 19; }
inline bool isTimePurpose(unsigned p) { return p >= 1 && p <= 5; }
inline bool isAnglePurpose(unsigned p) { return p >= 10 && p <= 13; }

/// Record extent of a field: count x element size, the element size for a single value.
inline uint32_t extentOf(const msgfield& r) { return r.count ? uint32_t(r.count) * r.size : r.size; }

/// Unaligned loads and stores of the machine's own byte order.
template <typename T>
inline T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

/// Which records of a definition had an alignment filler added before them
/// when it was built (fillers store no record); found from the offsets.
/// Returns 0 or 11 when the offsets cannot be explained by the alignment rules.
int findFillers(const msgfmt* block, std::vector<bool>& fillerBefore);

/// Length of the zero-terminated text at p, looking at no more than max bytes;
/// max when there is no zero byte among them.
inline size_t boundedLength(const char* p, size_t max) {
    const void* z = std::memchr(p, 0, max);
    return z ? size_t(static_cast<const char*>(z) - p) : max;
}

/// snprintf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace schemix
