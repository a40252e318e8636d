// System error numbers: errno values, with one named constant for each Windows error code the system names.
//
// The suite's system error numbers are errno values throughout. Where the
// system's texts or callers name a Windows code (2 for a missing file, 1460
// for a time-out), the constant below stands for it; its text is the system's
// own (strerror), never a copied Windows text.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace orvek::system_error {

inline constexpr int kFileNotFound = ENOENT;      ///< stands for Windows code 2
inline constexpr int kPathNotFound = ENOENT;      ///< stands for Windows code 3
inline constexpr int kAccessDenied = EACCES;      ///< stands for Windows code 5
inline constexpr int kNotEnoughMemory = ENOMEM;   ///< stands for Windows code 8
inline constexpr int kInvalidParameter = EINVAL;  ///< stands for Windows code 87
inline constexpr int kAlreadyExists = EEXIST;     ///< stands for Windows code 183
inline constexpr int kBrokenPipe = EPIPE;         ///< stands for Windows code 109
inline constexpr int kTimeout = ETIMEDOUT;        ///< stands for Windows code 1460

/// The system's text of an error number; "System error <n>" for a number it does not know.
inline std::string text(int number) {
    if (const char* t = ::strerrordesc_np(number)) return t;
    char buf[32];
    std::snprintf(buf, sizeof buf, "System error %d", number);
    return buf;
}

}  // namespace orvek::system_error
