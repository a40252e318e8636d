// Tests of Basekit's sorts: the merge sort is stable and agrees with std::stable_sort, the Shell sort orders.
#include "basekit/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Sorts random records of ten sizes with three sorts under one comparator and checks the results
// against the standard library. Keys fall in 0..9, so larger inputs repeat them, and seq holds the
// input position, which exposes equal records that changed places. Only the merge sort is compared
// on seq; the other two results are checked for key order alone.
struct Rec {
    int key;
    int seq;
};

// Compares instead of subtracting, since x - y can overflow int for keys far apart. Equal keys
// give 0 whatever their seq.
int by_key(const void* a, const void* b) {
    const int x = static_cast<const Rec*>(a)->key, y = static_cast<const Rec*>(b)->key;
    return x > y ? 1 : x < y ? -1 : 0;
}

TEST(SortTest, MergeSortIsStableAndShellSortOrders) {
    std::mt19937 rng(7);
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 16u, 100u, 1000u}) {
        std::vector<Rec> in(n);
        for (uint32_t i = 0; i < n; ++i) in[i] = {static_cast<int>(rng() % 10), static_cast<int>(i)};
        auto expected = in;
        std::stable_sort(expected.begin(), expected.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
        auto m = in;
        basekit::msort(m.data(), n, sizeof(Rec), by_key);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(m[i].key, expected[i].key) << n;
            ASSERT_EQ(m[i].seq, expected[i].seq) << n;
        }
        auto s = in;
        basekit::shsort(s.data(), static_cast<int>(n), sizeof(Rec), by_key);
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; }));
        auto q = in;
        basekit::qsort(q.data(), n, sizeof(Rec), by_key);
        EXPECT_TRUE(std::is_sorted(q.begin(), q.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; }));
    }
}

}  // namespace
