// Fuzz target: layout blocks in memory form from another process go through the checker, then every reader.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& base = schemix_fuzz::sample().memory;
    const size_t baseBytes = reinterpret_cast<const msgfmt*>(base.data())->length;
    const std::vector<uint8_t> in =
        schemix_fuzz::shape(data, size, reinterpret_cast<const uint8_t*>(base.data()), baseBytes);
    // The block (as long as it says it is, within the input), then record bytes for the decoder.
    std::vector<uint16_t> words(in.size() / 2 + 1);
    if (!in.empty()) std::memcpy(words.data(), in.data(), in.size());
    const auto* b = reinterpret_cast<const msgfmt*>(words.data());
    if (SchemixValidate(b, in.size()) != 0) return 0;
    const size_t blockBytes = b->length;
    schemix_fuzz::exercise(b, in.data() + blockBytes, in.size() - blockBytes);
    return 0;
}
