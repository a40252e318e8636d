// Fuzz target: the big-endian reader of definitions and records, as files and buffers from outside give them.
#include <cstdint>
#include <vector>

#include "exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& base = schemix_fuzz::sample().encoded;
    const std::vector<uint8_t> in = schemix_fuzz::shape(data, size, base.data(), base.size());
    if (in.empty()) return 0;
    msgfmt* b = nullptr;
    if (SchemixReadMemory(in.data(), int(in.size()), &b) != 0) return 0;
    const size_t used = b->length;  // the definition encoding is exactly its block length
    schemix_fuzz::exercise(b, in.data() + used, in.size() - used);
    SchemixRelease(b);
    return 0;
}
