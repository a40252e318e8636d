// The sonar's settings outside the head record: its keys in the host's profile file, the
// configuration block it writes into archives, and custom palette files.
#pragma once

#include <cstdint>
#include <string>

#include "sonar/export.hpp"

namespace sonar {

/// The host application's profile file ("Benthix.ini" in the current directory unless the
/// host names another).
[[nodiscard]] SONAR_API std::string profile_path();
SONAR_API void set_profile_path(const std::string& path);

/// Version written at the head of the configuration block, and the oldest one read.
inline constexpr uint32_t kConfigVersion = 6;

inline constexpr const char* kTextBadConfigVersion =
    "Invalid or unsupported file version. Cannot read SONAR configuration.";
inline constexpr const char* kTextBadIoVersion =
    "Invalid or unsupported file version. Cannot read SONAR I/O configuration.";
inline constexpr const char* kTextBadGraphicsVersion =
    "Invalid or unsupported file version. Cannot read SONAR graphics configuration.";
inline constexpr const char* kTextBadMarkerVersion =
    "Invalid or unsupported file version. Cannot read SONAR marker configuration.";
inline constexpr const char* kTextBadTrackerBlock = "Invalid Target Tracking Configuration read from file.";

/// Texts read from configuration blocks longer than this are refused (archive error).
inline constexpr uint32_t kMaxConfigText = 4096;

}  // namespace sonar

/// The "Custom" colour scheme from and to a palette file (section "CUSTOMPALETTE",
/// keys "Colour01" to "Colour16", values "red,green,blue").
SONAR_API void LoadCustomPalette(const std::string& fileName);
SONAR_API void SaveCustomPalette(const std::string& fileName);
