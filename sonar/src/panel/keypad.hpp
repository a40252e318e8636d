// The keypad's key codes (the platform's virtual-key numbers, which cross the plug-in contract)
// and the texts the value popup shows for them.
#pragma once

#include <functional>
#include <string>

#include "sonar/export.hpp"

namespace orvek::sonar {

namespace vk {
inline constexpr int k1 = 0x31, k2 = 0x32, k3 = 0x33, k4 = 0x34, k5 = 0x35, k6 = 0x36, k7 = 0x37, k8 = 0x38, k9 = 0x39;
inline constexpr int kA = 0x41, kD = 0x44, kF = 0x46, kH = 0x48, kI = 0x49, kO = 0x4F, kP = 0x50, kS = 0x53;
inline constexpr int kU = 0x55, kV = 0x56, kX = 0x58, kZ = 0x5A;
inline constexpr int kF1 = 0x70, kF2 = 0x71, kF3 = 0x72, kF4 = 0x73, kF5 = 0x74, kF6 = 0x75, kF7 = 0x76;
inline constexpr int kF8 = 0x77, kF9 = 0x78, kF10 = 0x79, kF11 = 0x7A, kF12 = 0x7B;
inline constexpr int kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
}  // namespace vk

/// The scan-rate entries of the Surface page, by rate 0 to 3 (the popup's text for "H").
inline constexpr const char* kScanRateTexts[4] = {"SuperFast", "Fast", "Normal", "High Resolution"};

/// How F1 opens the help file "sonar.chm" (tests and hosts may replace it; null restores the
/// built-in one, which opens the file with the desktop's viewer or says it cannot).
SONAR_API void set_help_opener(std::function<void(const std::string&)> opener);
/// Opens a help file through the opener in force.
SONAR_API void g_help_call(const std::string& file);

}  // namespace orvek::sonar
