// Basekit's sorts: stable merge sort and Shell sort over blocks of a given size.
#include "basekit/sort.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "basekit/base.hpp"

namespace basekit {

namespace {

struct Merge {
    unsigned char* work;
    size_t size;
    SortCompare compare;

    unsigned char* at(unsigned char* base, size_t i) const { return base + i * size; }

    void sort(unsigned char* base, size_t count) {
        const size_t first = (count + 1) / 2, second = count - first;
        if (first >= 2) sort(base, first);
        if (second >= 2) sort(at(base, first), second);
        // More than 4 elements already in order: nothing to merge.
        if (count > 4 && compare(at(base, first - 1), at(base, first)) <= 0) return;
        size_t i = 0, j = first, out = 0;
        while (i < first && j < count) {
            // From the second part only when the first part's element belongs after it: stable.
            if (compare(at(base, i), at(base, j)) > 0) {
                std::memcpy(at(work, out++), at(base, j++), size);
            } else {
                std::memcpy(at(work, out++), at(base, i++), size);
            }
        }
        while (i < first) std::memcpy(at(work, out++), at(base, i++), size);
        // The rest of the second part is already in place.
        std::memcpy(base, work, out * size);
    }
};

}  // namespace

BASEKIT_API void msort(void* base, uint32_t count, uint32_t size, SortCompare compare) {
    if (count < 2 || size == 0 || base == nullptr || compare == nullptr) return;
    const size_t bytes = static_cast<size_t>(count) * size;  // 64-bit: cannot wrap
    auto* work = static_cast<unsigned char*>(Alloc2(bytes, "msort:mbuf"));
    Merge m{work, size, compare};
    m.sort(static_cast<unsigned char*>(base), count);
    _Free(work);
}

BASEKIT_API void shsort(void* base, int count, uint32_t size, SortCompare compare) {
    if (count < 2 || size == 0 || base == nullptr || compare == nullptr) return;
    auto* b = static_cast<unsigned char*>(base);
    std::vector<unsigned char> tmp(size);
    for (int gap = count / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < count; ++i) {
            for (int j = i - gap; j >= 0; j -= gap) {
                unsigned char* x = b + static_cast<size_t>(j) * size;
                unsigned char* y = b + static_cast<size_t>(j + gap) * size;
                if (compare(x, y) <= 0) break;
                std::memcpy(tmp.data(), x, size);
                std::memcpy(x, y, size);
                std::memcpy(y, tmp.data(), size);
            }
        }
    }
}

BASEKIT_API void qsort(void* base, size_t count, size_t size, SortCompare compare) {
    if (base == nullptr || compare == nullptr) return;
    std::qsort(base, count, size, compare);
}

}  // namespace basekit
