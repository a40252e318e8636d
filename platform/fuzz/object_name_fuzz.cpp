// Fuzz target: any object name escapes into a file name that stays inside the object root.
#include "platform/object_root.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string f = orvek::platform::escape_object_name(name);
    if (f.empty()) return 0;
    if (f.size() > orvek::platform::kMaxEscapedName) std::abort();
    if (f.front() == '.' || f.find('/') != std::string::npos || f.find('\0') != std::string::npos) std::abort();
    for (unsigned char c : f) {
        if (c < 0x21 || c > 0x7E) std::abort();  // printable, no spaces
    }
    return 0;
}
