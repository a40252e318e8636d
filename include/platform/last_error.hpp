// The calling thread's last error, as the exported functions of the suite report it, and error texts.
#pragma once

#include "platform/export.hpp"

#include <cstdint>
#include <string>

namespace orvek::platform {

/// Error numbers of the original platform that the suite's callers test for
/// or pass on. The platform layer itself returns enum errors; the exported
/// functions that keep the "return 0 and set the last error" convention turn
/// them into these numbers.
namespace win_error {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;      ///< named object does not exist
inline constexpr std::uint32_t kTooManyOpenFiles = 4;  ///< out of file descriptors
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kReqNotAccep = 71;  ///< a server already serves as many clients as it can
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kDiskFull = 112;  ///< no room left on the file system that holds the object
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kAlreadyExists = 183;  ///< create-or-open found the object
inline constexpr std::uint32_t kFilenameExcedRange = 206;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kNotOwner = 288;      ///< mutex released by a non-owner
inline constexpr std::uint32_t kTooManyPosts = 298;  ///< semaphore over its maximum, or queue full
inline constexpr std::uint32_t kInvalidFlags = 1004;
inline constexpr std::uint32_t kProcessAborted = 1067;   ///< a program ended before it was ready
inline constexpr std::uint32_t kInvalidThreadId = 1444;  ///< no such thread, or it has no queue
inline constexpr std::uint32_t kTimeout = 1460;
inline constexpr std::uint32_t kIncorrectSize = 1462;      ///< mapping smaller than it claims to be
inline constexpr std::uint32_t kInvalidHandleType = 1609;  ///< name belongs to an object of another kind
}  // namespace win_error

/// The calling thread's last error (0 when none was set). Thread-local.
[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t last_error() noexcept;
/// Sets the calling thread's last error.
ORVEK_PLATFORM_API void set_last_error(std::uint32_t code) noexcept;

/// Maps an errno value to the nearest win_error number (values without a
/// counterpart map to 31, "a device attached to the system is not functioning").
[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t error_from_errno(int err) noexcept;

/// Text of an error number: the platform's own texts for win_error numbers,
/// texts of registered ranges (below), else "Error <n> (0x<hex>)". Never empty.
[[nodiscard]] ORVEK_PLATFORM_API std::string error_text(std::uint32_t code);

/// A library's own error texts: returns the text of code, or nullptr when it
/// has none. Must be callable from any thread.
using ErrorTextProvider = const char* (*)(std::uint32_t code);

/// Registers the texts of a library's error range [first, last] (for example
/// the broker client's 0x20000200-0x200002FF). Later registrations of an
/// overlapping range win. At most 16 ranges; returns false when full.
ORVEK_PLATFORM_API bool register_error_texts(std::uint32_t first, std::uint32_t last,
                                             ErrorTextProvider provider) noexcept;

}  // namespace orvek::platform
