// The system log (the journal, or syslog where there is no journal) for log lines that have no
// file or window to go to, so that an alarm is never lost.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/export.hpp"

namespace orvek::platform {

enum class LogSeverity : std::uint8_t { Information, Warning, Alarm };

/// Whether lines are to go to the system log: not when ORVEK_SYSLOG is "0", nor when standard
/// error is the journal's stream already (a program started by the service manager), which has them.
[[nodiscard]] ORVEK_PLATFORM_API bool system_log_wanted() noexcept;

/// One line into the system log under the program's name `ident` (taken at the first line of
/// the process), with its severity: alarms as errors, warnings as warnings, the rest as notes.
/// Nothing happens where system_log_wanted() says no or no system log listens.
ORVEK_PLATFORM_API void system_log(const char* ident, LogSeverity severity, std::string_view line) noexcept;

}  // namespace orvek::platform
