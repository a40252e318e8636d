// Fuzz target: version records read from arbitrary ELF images, note blocks and descriptors.
#include <cstddef>
#include <cstdint>

#include "platform/version_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)orvek::read_version_record_image(data, size);
    (void)orvek::find_version_note(data, size);
    auto r = orvek::parse_version_descriptor(data, size);
    if (r) (void)r->query_string("\\StringFileInfo\\040904e4\\ProductName");
    return 0;
}
