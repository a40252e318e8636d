// The system log: syslog(3), which the journal serves where it runs.
#include "platform/system_log.hpp"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/settings.hpp"

namespace orvek::platform {

namespace {

/// JOURNAL_STREAM names the device and inode of the journal's stream when the service manager
/// connected standard error to it.
bool stderr_is_the_journal() noexcept {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr || *stream == '\0') return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

bool system_log_wanted() noexcept {
    if (const char* wanted = std::getenv(settings::kSystemLog); wanted != nullptr && std::strcmp(wanted, "0") == 0)
        return false;
    return !stderr_is_the_journal();
}

void system_log(const char* ident, LogSeverity severity, std::string_view line) noexcept {
    if (!system_log_wanted()) return;
    static std::once_flag opened;
    // openlog keeps the pointer: the name must live as long as the process (a literal).
    std::call_once(opened, [ident] { ::openlog(ident, LOG_PID, LOG_USER); });
    const int priority = severity == LogSeverity::Alarm     ? LOG_ERR
                         : severity == LogSeverity::Warning ? LOG_WARNING
                                                            : LOG_INFO;
    ::syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace orvek::platform
