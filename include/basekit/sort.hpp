// Basekit's sorts: a stable merge sort, a Shell sort, and the system's quick sort.
//
// The comparison receives two element addresses and returns above 0 when the
// first belongs after the second.
#pragma once

#include <cstddef>
#include <cstdint>

#include "basekit/export.hpp"

namespace basekit {

using SortCompare = int (*)(const void*, const void*);

/// Stable merge sort; a work area of count x size bytes (ends through Fatal when that overflows).
BASEKIT_API void msort(void* base, uint32_t count, uint32_t size, SortCompare compare);
/// Shell sort with the gaps count / 2, count / 4, ... 1 (not stable).
BASEKIT_API void shsort(void* base, int count, uint32_t size, SortCompare compare);
/// The system's quick sort.
BASEKIT_API void qsort(void* base, size_t count, size_t size, SortCompare compare);

}  // namespace basekit
