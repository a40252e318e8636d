// Basekit's command-line option parser, with its own state (apart from the C library's getopt).
#pragma once

#include "basekit/export.hpp"

namespace basekit {

/// Index of the argument being examined: 0 at the start (the first call looks at argument 1).
/// Setting it back to 0 starts a new scan.
BASEKIT_API extern int optind;
/// Position of the next option character inside argv[optind] (0: go on with the next argument).
BASEKIT_API extern int optopt;
/// The option's argument (the empty text until one is found).
BASEKIT_API extern char* optarg;
/// 1 (default): print messages about unknown options and missing arguments.
BASEKIT_API extern int opterr;

/// The next option character, '?' for one not among the option letters, or -1 at the end of the
/// options ("-" alone or a non-option argument leave optind on it; "--" is passed over). Letters
/// followed by ':' take an argument (the rest of the argument, or the next one; a missing one
/// gives the letter with an empty optarg and "<prog>: Option requires an argument: -<c>").
/// Once -1 has been returned every further call returns -1 until optind is set back to 0.
BASEKIT_API int getopt(int argc, char** argv, const char* letters);

}  // namespace basekit
