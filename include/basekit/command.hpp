// Basekit's shell commands, exit-status texts, the interrupt hold, pseudo terminals and sleeping.
//
// Commands run through /bin/sh. Unlike the original, outside text cannot change
// what a command does: every %s argument of the format is inserted as one
// quoted word (write the command's own words, options and operators into the
// format itself; use ShellQuote when building a command by hand). A command text
// over 10240 characters is refused (-1 or NULL), never cut and run.
#pragma once

#include <cstdio>
#include <string>

#include "basekit/export.hpp"

namespace basekit {

/// The text as one shell word: in single quotes, each ' written as '\''.
BASEKIT_API std::string ShellQuote(const char* text);

/// Runs the formatted command with no input and its error output discarded; the wait status
/// (as system() gives it: exit code in bits 8-15), or -1 when it cannot be run.
BASEKIT_API int Execute(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// The same through safesystem.
BASEKIT_API int SafeExecute(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Runs a command text through the shell, the interrupt and quit signals ignored by the caller
/// while it runs; the wait status, or -1.
BASEKIT_API int safesystem(const char* command);
/// A stream to ("w") or from ("r") the formatted command (close it with pclose); NULL on failure.
BASEKIT_API FILE* Popen(const char* format, const char* mode, ...);

/// "performed exit(%d)", "received signal %d" or "status = 0x%04X" of a wait status; a
/// per-thread text.
BASEKIT_API const char* Reason(int status);

/// Defers the interrupt signal: the outermost hold installs a handler that counts interrupts
/// and says so on the standard error stream. Returns the new depth (unlike the original, which
/// returned the old handler from the outermost call).
BASEKIT_API int HoldInterrupts();
/// Ends one hold; the outermost release restores the old handler and raises the interrupt once
/// when any arrived meanwhile. Returns the new depth. Without a hold the program ends through
/// Fatal with "Release to many !!!!\n".
BASEKIT_API int ReleaseInterrupts();

/// Opens a pseudo terminal: fds[0] the master, fds[1] the slave; the slave's name (a per-thread
/// text) or NULL. Tries the old "/dev/ptyp?" devices first, then the system's pty multiplexer.
BASEKIT_API const char* pty(int fds[2]);

/// Sleeps for that many milliseconds; 0.
BASEKIT_API int delay(int milliseconds);

}  // namespace basekit
