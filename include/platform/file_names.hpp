// The one map from the system's program and library names to this platform's file names.
//
// A name such as "X.DLL" stands for the shared library of X ("libx.so"); the
// programs take names that clash with no system command.
#pragma once

#include <string>
#include <string_view>

namespace orvek::file_names {

// Programs (in bin/).
inline constexpr const char* kBrokerProgram = "orvek-px";         ///< PX, the message broker
inline constexpr const char* kTimeServiceProgram = "orvek-time";  ///< TIME, the time service
inline constexpr const char* kSonarProgram = "benthix";           ///< Benthix, sonar control and display
inline constexpr const char* kNavlinkProgram = "navlink";         ///< the outside navigation program
inline constexpr const char* kHeadSimProgram = "orvek-headsim";   ///< simulated sonar head(s) on a pty (tools/headsim)
inline constexpr const char* kBusDeviceProgram = "orvek-busdev";  ///< simulated multi-drop bus on a pty (tools/busdev)

// Libraries (in lib/).
inline constexpr const char* kBasekitLibrary = "libbasekit.so";
inline constexpr const char* kSchemixLibrary = "libschemix.so";
inline constexpr const char* kPxdllLibrary = "libpxdll.so";
inline constexpr const char* kTimeLibrary = "libtime.so";  ///< "Time", "TIME.DLL"
inline constexpr const char* kGeoLibrary = "libgeo.so";
inline constexpr const char* kTerrakitLibrary = "libterrakit.so";
inline constexpr const char* kEllipsaLibrary = "libellipsa.so";
inline constexpr const char* kMsgLibrary = "libmsg.so";
inline constexpr const char* kSensorLibrary = "libsensor.so";
inline constexpr const char* kSonarPlugin = "libsonar.so";        ///< "SONAR.DLL"
inline constexpr const char* kProfilerPlugin = "libprofiler.so";  ///< "PROFILER.DLL"
inline constexpr const char* kKembrilLibrary = "libkembril.so";   ///< "KEMBRIL.DLL"

/// Suffix that stands for "*.dll" when plug-ins are listed.
inline constexpr const char* kSharedLibrarySuffix = ".so";

/// Maps a Windows module name ("SONAR.DLL", "Time", "TIME.DLL", "navlink.exe")
/// to this platform's file name; names it does not know are lower-cased and
/// given the "lib" prefix and ".so" suffix (libraries) or lose ".exe" (programs).
std::string map_module_name(std::string_view windowsName);

}  // namespace orvek::file_names
