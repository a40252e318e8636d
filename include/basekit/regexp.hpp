// Basekit's regular expressions: the classic simple (line-editor) language with '+' and '?',
// matching, cutting texts at a match, and replacing matches.
//
// Language: c, \c, \n (newline), '.', [set] and [^set] (']' first and '-' first or
// last are literal, no escapes inside), '*' (literal first in the pattern or after
// \( or \)), \{m\} \{m,\} \{m,n\} (m, n up to 254; literal '{' after nothing), '^'
// first and '$' last as anchors, \( \) groups (at most 9), \1 to \9 back
// references; '+' means \{1,\} and '?' means \{0,1\}. Leftmost match, greedy repeats.
// Differences from the original, each a fault mended: '+' and '?' inside brackets
// stay literal members of the set; a pattern whose compilation failed is not
// kept for reuse; matching has bounded time and memory for any pattern and text
// (a search that would exceed its step budget fails: 0, with errno set to
// kRegExpStepsExhausted, where a text without a match leaves errno as it was);
// the compiled form and the match bounds are per thread.
#pragma once

#include <cerrno>
#include <cstddef>

#include "basekit/export.hpp"

namespace basekit {

/// errno after a call that returned 0 because its search ran out of its step budget (some
/// patterns with back references on long texts): whether the text matches is not known. A call
/// that found no match leaves errno as it was: set it to 0 before the call to tell them apart.
inline constexpr int kRegExpStepsExhausted = EOVERFLOW;

/// Receives "Regular expression error %d" and the code of a bad pattern.
using RegExpErrorHandler = void (*)(const char* format, int code);
/// The same in the form of Fatal and Error (the code is the one argument after the format).
using RegExpFormatErrorHandler = void (*)(const char* format, ...);

/// 1 when the pattern matches somewhere in the text; start and end receive the offsets of the
/// match's first and last character (end = start - 1 for an empty match) when both are given.
BASEKIT_API int RegExpMatch(const char* text, const char* pattern, int* start, int* end);
/// Cuts the text in place at the first (flag 4: last) match: flag 8 at its start, else after it.
BASEKIT_API int StrTrunc(char* text, const char* pattern, int flags);
/// Points first and last at the match's first and last characters (flags exactly 4: the last match).
BASEKIT_API int StrCut(char* text, const char* pattern, char** first, char** last, int flags);
/// Replaces the first match (4: the last, 0x10: every one; 1: ignoring case) by the replacement,
/// inserted literally. size > 0: dest is a buffer of that size; size 0: dest is the address of a
/// strsave text that is replaced. A result longer than its room is cut (and still counts as done).
BASEKIT_API int StrSubs(void* dest, const char* pattern, const char* replacement, int size, int flags);
/// A pattern in which every letter c outside sets becomes "[cC]" (Alloc2; free with _Free).
BASEKIT_API char* ignoreCaseInERE(const char* pattern);
/// Installs a handler for bad patterns; returns the previous one. The first handler is Fatal;
/// either form may be installed (Fatal or Error themselves too), and the previous handler is
/// given in the form asked for, ready to be installed again. NULL installs Fatal again.
BASEKIT_API RegExpErrorHandler SetRegExpErrorHandler(RegExpErrorHandler handler);
BASEKIT_API RegExpFormatErrorHandler SetRegExpErrorHandler(RegExpFormatErrorHandler handler);
BASEKIT_API RegExpErrorHandler SetRegExpErrorHandler(std::nullptr_t);

}  // namespace basekit
