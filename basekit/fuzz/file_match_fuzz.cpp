// Fuzz target: any text against any pattern expression (the first zero byte splits them).
#include <cstddef>
#include <cstdint>
#include <string>

#include "basekit/file_match.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string text = input.substr(0, zero);
    const std::string expr = zero == std::string::npos ? std::string() : input.substr(zero + 1);
    basekit::FileMatch(text.c_str(), expr.c_str());
    basekit::MultiFileMatch(text.c_str(), expr.c_str());
    basekit::MultiFileMatch(nullptr, expr.c_str());
    return 0;
}
