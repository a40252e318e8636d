// The reader of a plug-in file's exported entry points on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "benthix/elf_exports.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> names{"AllocClass", "FreeClass", "GetFeatures"};
    const auto r = benthix::elf_exported_functions_image(data, size, names);
    if (r.ok && r.found.size() != names.size()) __builtin_trap();
    return 0;
}
