// Basekit's help texts: topics found by wildcard name through an index file beside the text.
//
// A help text holds topics: a line "# name1,name2" starts one, its body runs to
// the next '#' line. The index "<text>.idx" holds, per name, two native 32-bit
// integers (offset of the topic's body in the text, name length with its zero)
// and the name. Unlike the original, the index is created with the umask's
// permissions (not writable by everyone), every record is checked before it is
// used (a damaged index is rebuilt), and a rebuilt index is cut to its new length.
#pragma once

#include "basekit/export.hpp"

namespace basekit {

struct HelpFile;

/// Opens a help text and its index (building the index when it is missing); NULL on failure.
BASEKIT_API HelpFile* InitHelp(const char* path);
/// The first name matching the pattern (FileMatch), rebuilding a stale index first; with NULL,
/// the next name matching the last pattern. The help text is then at that topic's body. NULL
/// with errno ENOENT at the end of the index. The name is a per-thread text.
BASEKIT_API const char* SearchHelp(HelpFile* help, const char* pattern);
/// The next line of the current topic (with its line end) into buffer: 0, or -1 at the next
/// topic, at the end of the text or for a NULL handle.
BASEKIT_API int ReadHelp(HelpFile* help, char* buffer, int size);
/// Closes both files and frees the handle.
BASEKIT_API void ExitHelp(HelpFile* help);

}  // namespace basekit
