// Benchmark: wildcard and regular-expression matching of many-star patterns against growing texts.
// Time per call should grow linearly with the text (wildcards) and stay bounded (regular expressions).
#include <benchmark/benchmark.h>

#include <string>

#include "basekit/file_match.hpp"
#include "basekit/regexp.hpp"

namespace {

// Times matching on inputs that invite backtracking: a text of nothing but 'a' against twenty
// starred pieces and a final 'b' that the text lacks. The text length is also given as the
// complexity N, so the library can fit growth across the sizes. A further benchmark times one
// fixed key against a list of patterns.
std::string stars(int n, const char* unit) {
    std::string p;
    for (int i = 0; i < n; ++i) p += unit;
    return p;
}

void BM_FileMatchManyStarsNoMatch(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    // Yields "*a*a...*a*b". Even the shortest text, 64 long, satisfies all twenty 'a' pieces, so
    // failure comes only at the 'b'.
    const std::string pattern = stars(20, "*a") + "*b";
    for (auto _ : state) benchmark::DoNotOptimize(basekit::FileMatch(text.c_str(), pattern.c_str()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FileMatchManyStarsNoMatch)->RangeMultiplier(4)->Range(64, 16384)->Complexity();

void BM_MultiFileMatchKey(benchmark::State& state) {
    const char* key = "RAW~GyroHeadingFiltered";
    for (auto _ : state) benchmark::DoNotOptimize(basekit::MultiFileMatch(key, "RAW~*&!*Gps*|PRX~*"));
}
BENCHMARK(BM_MultiFileMatchKey);

void BM_RegExpManyStarsNoMatch(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    const std::string pattern = stars(20, "a*") + "b";
    for (auto _ : state)
        benchmark::DoNotOptimize(basekit::RegExpMatch(text.c_str(), pattern.c_str(), nullptr, nullptr));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegExpManyStarsNoMatch)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
