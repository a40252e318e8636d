// The system log (the journal, or syslog where there is no journal) for log lines that have no
// file to go to, so that an alarm is never lost.
#pragma once

#include <string>

namespace orvek::timesvc {

enum class LogSeverity { Information, Warning, Alarm };

/// Whether lines are to go to the system log: not when ORVEK_SYSLOG is "0", nor when standard
/// error is the journal already (a program started by the service manager), which has them.
bool SystemLogWanted();

/// One line into the system log under the program's name, with its severity (alarms as errors).
/// Nothing happens where no system log listens.
void SystemLog(LogSeverity severity, const std::string& line);

}  // namespace orvek::timesvc
