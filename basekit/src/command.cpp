// Basekit's shell commands (with quoted arguments), exit-status texts, the interrupt hold, pseudo terminals, sleeping.
#include "basekit/command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "basekit/base.hpp"

// Builds shell commands from printf-like formats and runs them through one spawn-and-wait routine,
// whose wait status Reason turns into words. SafeExecute and safesystem also make this process
// ignore SIGINT and SIGQUIT meanwhile; Popen hands back a stream instead of waiting. Apart from
// that, a process-wide record delays interrupts between paired HoldInterrupts and
// ReleaseInterrupts calls, and two helpers open a terminal pair and sleep.
extern char** environ;

namespace basekit {

namespace {

constexpr size_t kMaxCommand = 10240;

/// printf of the format, with every %s argument inserted as one quoted shell word.
/// False when a conversion is not understood or the text is too long.
bool format_command(const char* format, va_list args, std::string& out) {
    out.clear();
    if (format == nullptr) return false;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            continue;
        }
        while (*p != '\0' && std::strchr("-+ #0", *p)) ++p;  // flags
        while (*p >= '0' && *p <= '9') ++p;                  // width
        if (*p == '.')
            for (++p; *p >= '0' && *p <= '9'; ++p) {}  // precision
        std::string length;
        while (*p != '\0' && std::strchr("hlLqjzt", *p)) length += *p++;
        // The conversion goes to snprintf as written: for "%-5ld", spec is "%-5ld" and length is
        // "l". A "*" width is not parsed and ends in the refusal below.
        const std::string spec(start, static_cast<size_t>(p - start + 1));
        char buf[128];
        switch (*p) {
        case 's': {
            const char* s = va_arg(args, const char*);
            // Width and precision do not apply: the word goes in whole, and null becomes an empty
            // word. The format must not put its own single quotes round %s, as they would cancel
            // those added here.
            out += ShellQuote(s != nullptr ? s : "");
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c':
            if (length == "l") {
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long));
            } else if (length == "ll" || length == "q" || length == "j") {
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long long));
            } else if (length == "z" || length == "t") {
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, size_t));
            } else {
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, int));
            }
            if (*p == 'c') {
                const char one[2] = {buf[0], '\0'};
                out += ShellQuote(one);
            } else {
                out += buf;
            }
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L") {
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long double));
            } else {
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, double));
            }
            out += buf;
            break;
        case 'p':
            std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, void*));
            out += buf;
            break;
        default: return false;  // %n and unknown conversions are refused
        }
        if (out.size() > kMaxCommand) return false;
    }
    return out.size() <= kMaxCommand;
}

/// Runs argv with posix_spawn and waits; the wait status or -1.
int run_and_wait(const char* const argv[], bool ignoreSignals) {
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    // Set before the spawn, so that a Ctrl-C meant for the command cannot end this process first.
    // The change is process-wide until restored below.
    if (ignoreSignals) {
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &oldInt);
        ::sigaction(SIGQUIT, &ignore, &oldQuit);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals stay ignored across exec, so the child is told to start with both at their
    // default.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    int status = -1;
    if (rc == 0) {
        // A signal may interrupt the wait; giving up then would leave the child unreaped.
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    } else {
        errno = rc;
    }
    if (ignoreSignals) {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGQUIT, &oldQuit, nullptr);
    }
    return status;
}

// An exec with redirections alone changes the shell itself; a redirection added after "a; b" would
// reach only b. Standard output is left as it is.
int run_quiet(const std::string& command, bool safe) {
    // The command reads no input and its error output is discarded, for every part of it.
    const std::string script = "exec </dev/null 2>/dev/null\n" + command;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    return run_and_wait(argv, safe);
}

}  // namespace

// Inside single quotes the shell takes everything literally but the quote itself, which is written
// by closing, escaping and reopening: it's becomes 'it'\''s'. Null gives '', still one word.
BASEKIT_API std::string ShellQuote(const char* text) {
    std::string out = "'";
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '\'') {
            out += "'\\''";
        } else {
            out += *p;
        }
    }
    return out + "'";
}

// Returns the wait status, not the bare exit code: exit(3) comes back as 0x0300. A refused format
// gives -1 with errno E2BIG, whatever the cause.
BASEKIT_API int Execute(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string command;
    const bool ok = format_command(format, args, command);
    va_end(args);
    if (!ok) {
        errno = E2BIG;
        return -1;
    }
    return run_quiet(command, false);
}

BASEKIT_API int SafeExecute(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string command;
    const bool ok = format_command(format, args, command);
    va_end(args);
    if (!ok) {
        errno = E2BIG;
        return -1;
    }
    return run_quiet(command, true);
}

// Takes the text as it is, with no formatting or redirection. Null asks whether the shell can be
// run.
BASEKIT_API int safesystem(const char* command) {
    if (command == nullptr) return ::access("/bin/sh", X_OK) == 0 ? 1 : 0;
    const char* argv[] = {"/bin/sh", "-c", command, nullptr};
    return run_and_wait(argv, true);
}

// The arguments for the format follow mode. The stream must be closed with pclose, which also
// reaps the shell; the "e" keeps its descriptor out of programs started later.
BASEKIT_API FILE* Popen(const char* format, const char* mode, ...) {
    if (mode == nullptr || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "w") != 0)) return nullptr;
    va_list args;
    va_start(args, mode);
    std::string command;
    const bool ok = format_command(format, args, command);
    va_end(args);
    if (!ok) {
        errno = E2BIG;
        return nullptr;
    }
    return ::popen(command.c_str(), mode[0] == 'r' ? "re" : "we");
}

// A status of 0x0300 reads as exit(3), and 0x008B as signal 11 because the core-dump bit is masked
// off. Low bits of 0x7F, as in -1, lead to the hex form.
BASEKIT_API const char* Reason(int status) {
    thread_local char text[64];
    if ((status & 0xFF) == 0) {
        std::snprintf(text, sizeof text, "performed exit(%d)", (status >> 8) & 0xFF);
    } else if ((status & 0x7F) >= 1 && (status & 0x7F) <= 126) {
        std::snprintf(text, sizeof text, "received signal %d", status & 0x7F);
    } else {
        std::snprintf(text, sizeof text, "status = 0x%04X", static_cast<unsigned>(status));
    }
    return text;
}

namespace {

// previous holds the SIGINT handling found by the outermost hold and means something only while
// depth is above 0.
struct Hold {
    int depth = 0;
    struct sigaction previous {};
    volatile sig_atomic_t count = 0;
    // Messages made when the hold starts: the handler only calls write(2).
    std::string messages[3];
};
Hold g_hold;

void holding_handler(int) {
    // The count before this interrupt picks the message: the first gets 0, the second 1, later
    // ones 2.
    const int n = g_hold.count < 1000 ? static_cast<int>(g_hold.count) : 2;
    g_hold.count = g_hold.count + 1;
    const std::string& m = g_hold.messages[n < 2 ? n : 2];
    const ssize_t w = ::write(STDERR_FILENO, m.data(), m.size());
    (void)w;
}

}  // namespace

// Holds nest, and only the outermost call swaps the handler. Its messages and count are ready
// before sigaction, as an interrupt may arrive right after it.
BASEKIT_API int HoldInterrupts() {
    if (g_hold.depth++ == 0) {
        const std::string prefix = ProgName != nullptr ? std::string(ProgName) + ": " : "";
        g_hold.messages[0] = prefix + "Interrupt received, please wait\n";
        g_hold.messages[1] = prefix + "Be patient, I know what you want\n";
        g_hold.messages[2] = prefix + "You're getting on my nerves\n";
        g_hold.count = 0;
        struct sigaction sa {};
        sa.sa_handler = holding_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, &g_hold.previous);
    }
    return g_hold.depth;
}

BASEKIT_API int ReleaseInterrupts() {
    if (g_hold.depth <= 0) Fatal("Release to many !!!!\n");
    if (--g_hold.depth == 0) {
        ::sigaction(SIGINT, &g_hold.previous, nullptr);
        // The old handling is back by now, so it receives the held interrupt; several collapse
        // into one. With the default handling the process ends here.
        if (g_hold.count > 0) {
            g_hold.count = 0;
            ::raise(SIGINT);
        }
    }
    return g_hold.depth;
}

// On success fds[0] is the master and fds[1] the slave, both for the caller to close; the name
// lasts until this thread's next call. On null, fds is untouched.
BASEKIT_API const char* pty(int fds[2]) {
    thread_local char name[64];
    if (fds == nullptr) return nullptr;
    for (const char* c = "0123456789abcdef"; *c != '\0'; ++c) {
        char master[] = "/dev/ptyp?", slave[] = "/dev/ttyp?";
        master[9] = slave[9] = *c;
        const int m = ::open(master, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0) continue;
        const int s = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s < 0) {
            ::close(m);
            continue;
        }
        fds[0] = m;
        fds[1] = s;
        std::snprintf(name, sizeof name, "%s", slave);
        return name;
    }
    // No old-style devices (the usual case): the pty multiplexer.
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return nullptr;
    char slaveName[64];
    // The slave must be granted and unlocked before it is opened.
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, slaveName, sizeof slaveName) != 0) {
        ::close(m);
        return nullptr;
    }
    const int s = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        return nullptr;
    }
    fds[0] = m;
    fds[1] = s;
    std::snprintf(name, sizeof name, "%s", slaveName);
    return name;
}

BASEKIT_API int delay(int milliseconds) {
    if (milliseconds <= 0) return 0;
    // 1500 gives 1 second and 500,000,000 nanoseconds. nanosleep writes the time left back into
    // ts, so after a signal the loop sleeps only the rest.
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
    return 0;
}

}  // namespace basekit
