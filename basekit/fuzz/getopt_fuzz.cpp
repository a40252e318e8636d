// Fuzz target: Basekit's option parser on any option letters and arguments (a zero byte separates
// them: the letters first, then the arguments, argument 0 the program name).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts{""};
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    const std::string letters = parts.front();
    std::vector<char*> argv;
    for (size_t i = 1; i < parts.size(); ++i) argv.push_back(parts[i].data());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    basekit::opterr = 0;
    basekit::optind = 0;
    // Every call moves on by at least one character of the arguments, so the scan ends.
    const size_t bound = size + 2;
    size_t calls = 0;
    for (int c = 0; (c = basekit::getopt(argc, argv.data(), letters.c_str())) != -1; ++calls) {
        if (calls > bound) __builtin_trap();
        if (basekit::optind < 0 || basekit::optind > argc) __builtin_trap();
        if (c != '?' && (c == ':' || std::strchr(letters.c_str(), c) == nullptr)) __builtin_trap();
        if (basekit::optarg == nullptr) __builtin_trap();
    }
    if (basekit::optind < 0 || basekit::optind > argc + 1) __builtin_trap();
    // Once over, the scan stays over until it is started again.
    if (basekit::getopt(argc, argv.data(), letters.c_str()) != -1) __builtin_trap();
    return 0;
}
