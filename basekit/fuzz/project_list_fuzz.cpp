// Fuzz target: the project list from any bytes, read by every listing and changed by make-current
// and remove (the list, a zero byte, the project name, a zero byte, its directory).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/base.hpp"
#include "basekit/project.hpp"

namespace {

void put(const std::string& path, const std::string& bytes) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

/// A result of ProcHome: a terminated text, then freed.
std::string take(char* result) {
    if (result == nullptr) return "<none>";
    std::string text = result;
    basekit::_strfree(result);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using basekit::kProjListFile;
    using basekit::ProcHome;
    // The list lives in the target's private folder (with its ".old" log), one per process.
    static const std::string list =
        std::string(std::getenv("TEMP")) + "/projects-" + std::to_string(::getpid()) + ".db";
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
    put(list, input.substr(0, first));
    std::remove((list + ".old").c_str());
    const std::string name =
        first == std::string::npos ? std::string("survey") : input.substr(first + 1, second - first - 1).c_str();
    const std::string dir = second == std::string::npos ? std::string("/data") : input.substr(second + 1).c_str();
    const char* l = list.c_str();

    for (int code : {8, 128, 256, 512}) (void)take(ProcHome(kProjListFile | code, l));
    (void)take(ProcHome(kProjListFile | 16, l, name.c_str()));
    // Made current, a project is the running user's current one.
    const std::string made = take(ProcHome(kProjListFile | 32, l, name.c_str(), dir.c_str()));
    if (made != "<none>" && take(ProcHome(kProjListFile | 8, l)) != made) __builtin_trap();
    (void)take(ProcHome(kProjListFile | basekit::kProjExclusive | 32, l, name.c_str(), nullptr));
    (void)take(ProcHome(kProjListFile | 64, l, name.c_str(), dir.c_str()));
    for (int code : {256, 512}) (void)take(ProcHome(kProjListFile | code, l));
    return 0;
}
