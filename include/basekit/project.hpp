// Basekit's project list: the shared file of survey projects, their owners, directories, users and exclusive holds.
//
// The list is "Projects/projectlist.db" under GetLibDir (or a file the caller
// names with flag 0x8000), one line per project: "owner,name,directory,lock|unlock,users"
// (users joined by '|', or "none"); the older form of five blank-separated words
// is read too. Removed entries are appended to the same path + ".old" as
// "#owner,name,directory,lock word,users".
// Unlike the original: every change runs under an exclusive lock of the list's
// folder and replaces the list atomically (a temporary file, then rename), so two
// writers never lose a change and a failure leaves the list as it was; comment
// lines stay in place; lines of any length are read; names, directories and user
// names with control characters are refused (a user name with ',' or '|' counts
// as "unknown"); directories are compared exactly (case-insensitively only when
// they start with a drive letter).
#pragma once

#include "basekit/export.hpp"

namespace basekit {

/// Flags of ProcHome's operation word.
inline constexpr int kProjListFile = 0x8000;   ///< the first further argument is the list file to use
inline constexpr int kProjExclusive = 0x1000;  ///< make-current (32) holds the project exclusively

/// One entry point for the project list. Codes: 1 (host) the scripts directory for "localhost"
/// (shared text, not to be freed); 2 (name, parent, unused) create from the template and add;
/// 4 (name, parent) add an existing directory; 8 the current project of the running user;
/// 16 (user) that user's current project; 32 (name or NULL, parent or NULL) make current;
/// 64 (name, parent) remove; 128 distinct parents joined by ';'; 256 "dir/name" lines;
/// 512 "[users]-[lock] dir/name" lines. Returns a heap text (free with _strfree) or NULL.
BASEKIT_API char* ProcHome(int operation, ...);

/// Sets the process's temporary current project (a path "dir/name[.ext]"), which overrides the
/// list for codes 8 and 16; returns the stored copy (NULL clears it).
BASEKIT_API const char* SetTmpCurrentProject(const char* path);

}  // namespace basekit
