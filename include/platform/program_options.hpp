// The options every program of the suite answers before it starts anything: --help and --version.
//
// A program hands its command line and its usage to answer_standard_options first thing in main.
// "--help" (or "-h") prints the usage on standard output and ends the program with 0;
// "--version" prints the suite's version and the program's own version record and ends it with 0
// (with 1 when either cannot be written: a full disk, a closed output);
// any other argument beginning with "-" that is not one of the program's own options (nor, for a
// program with windows, one of Qt's) prints the usage on standard error and ends it with 2. The
// first of these on the command line decides. "--" ends the options ("-" alone is an argument).
// Every other argument keeps the meaning the program gives it (the broker's "l" and "r", file
// names, identifiers, Benthix's remote-control keywords).
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.hpp"

namespace orvek {

/// One option of a program's own, besides --help and --version.
struct ProgramOption {
    const char* name;         ///< as typed: "--link"
    bool takesValue = false;  ///< the next argument is its value
};

struct ProgramUsage {
    const char* program;      ///< the program's file name: "orvek-busdev"
    const char* synopsis;     ///< what follows the name on the usage line: "[--link PATH] ID1 [ID2 ...]"
    const char* description;  ///< the lines after it, each ending in "\n" (may be empty)
    std::span<const ProgramOption> options = {};
    /// The program runs Qt windows: Qt's own options ("-platform NAME", "-display NAME", "-style S",
    /// ...) are left for Qt.
    bool qtOptions = false;
    /// Options only before the first argument: what follows it is all arguments (values such as
    /// "-1" or a title that begins with "-").
    bool optionsFirst = false;
};

/// The suite's version ("1.0.0"), the same for every program and library of one build.
[[nodiscard]] ORVEK_PLATFORM_API const char* suite_version() noexcept;

/// What --version prints: the program's name and version record, then the suite's version.
[[nodiscard]] ORVEK_PLATFORM_API std::string version_text(std::string_view program);

/// Writes "usage: <program> [--help] [--version] <synopsis>" and the description.
ORVEK_PLATFORM_API void print_usage(std::FILE* to, const ProgramUsage& usage);

/// The verdict on the command line: the exit code when the program is to end now (0 after --help
/// or --version, 1 when what they print cannot be written (said on the standard error), 2 after an
/// unknown option or an option without its value), nullopt to go on.
[[nodiscard]] ORVEK_PLATFORM_API std::optional<int> answer_standard_options(int argc, const char* const* argv,
                                                                            const ProgramUsage& usage);
[[nodiscard]] inline std::optional<int> answer_standard_options(int argc, char** argv, const ProgramUsage& usage) {
    return answer_standard_options(argc, const_cast<const char* const*>(argv), usage);
}

/// The arguments that are neither options nor their values, in order ("--" taken out): what
/// the program gives meaning to. For a command line that answer_standard_options let go on.
[[nodiscard]] ORVEK_PLATFORM_API std::vector<std::string> program_arguments(int argc, const char* const* argv,
                                                                            const ProgramUsage& usage);
[[nodiscard]] inline std::vector<std::string> program_arguments(int argc, char** argv, const ProgramUsage& usage) {
    return program_arguments(argc, const_cast<const char* const*>(argv), usage);
}

/// True when `arg` (with the argument after it, for those that take a value) is one of Qt's own
/// options; *consumesNext tells whether the next argument is its value.
[[nodiscard]] ORVEK_PLATFORM_API bool is_qt_option(std::string_view arg, bool* consumesNext) noexcept;

}  // namespace orvek
