// The system log: syslog(3), which the journal serves where it runs.
#include "system_log.hpp"

#include "platform/settings.hpp"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvek::timesvc {

namespace {

/// JOURNAL_STREAM names the device and inode of the journal's stream when the service manager
/// connected standard error to it.
bool StderrIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || *stream == '\0') return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

bool SystemLogWanted() {
  if (const char* wanted = std::getenv(settings::kSystemLog); wanted != nullptr && std::strcmp(wanted, "0") == 0)
    return false;
  return !StderrIsTheJournal();
}

void SystemLog(LogSeverity severity, const std::string& line) {
  if (!SystemLogWanted()) return;
  static const bool opened = [] {
    ::openlog("orvek-time", LOG_PID, LOG_USER);
    return true;
  }();
  (void)opened;
  const int priority = severity == LogSeverity::Alarm ? LOG_ERR
                       : severity == LogSeverity::Warning ? LOG_WARNING
                                                          : LOG_INFO;
  ::syslog(priority, "%s", line.c_str());
}

}  // namespace orvek::timesvc
