// Maps the system's program and library names to this platform's file names.
#include "platform/file_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/export.hpp"

namespace orvek::file_names {

namespace {

// Turns a Windows module name into the local file name. The name is lower-cased first, then looked
// up in a fixed table, and only a name that is not there is converted by its ending.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

ORVEK_PLATFORM_API std::string map_module_name(std::string_view windowsName) {
    // The count must match the rows: spare elements would hold null pointers, which the comparison
    // below cannot take. Bare names need care, as "time" means the library but "time.exe" the
    // program, and "px" without its row would become a library name.
    static const std::array<std::pair<const char*, const char*>, 19> known{{
        {"px", kBrokerProgram},
        {"px.exe", kBrokerProgram},
        {"time.exe", kTimeServiceProgram},
        {"benthix", kSonarProgram},
        {"benthix.exe", kSonarProgram},
        {"navlink.exe", kNavlinkProgram},
        {"time", kTimeLibrary},
        {"time.dll", kTimeLibrary},
        {"basekit.dll", kBasekitLibrary},
        {"schemix.dll", kSchemixLibrary},
        {"pxdll.dll", kPxdllLibrary},
        {"geo.dll", kGeoLibrary},
        {"terrakit.dll", kTerrakitLibrary},
        {"ellipsa.dll", kEllipsaLibrary},
        {"msg.dll", kMsgLibrary},
        {"sensor.dll", kSensorLibrary},
        {"sonar.dll", kSonarPlugin},
        {"profiler.dll", kProfilerPlugin},
        {"kembril.dll", kKembrilLibrary},
    }};
    const std::string key = lower(windowsName);
    for (const auto& [from, to] : known) {
        if (key == from) return to;
    }
    if (ends_with(key, ".exe")) return key.substr(0, key.size() - 4);
    std::string stem = ends_with(key, ".dll") ? key.substr(0, key.size() - 4) : key;
    if (ends_with(stem, ".so")) return stem;
    // "Foo.dll" and "foo" both give "libfoo" plus the suffix, while "Tool.EXE" has already left as
    // "tool".
    return "lib" + stem + kSharedLibrarySuffix;
}

}  // namespace orvek::file_names
