// Wildcard matching of texts against file-name style patterns and pattern expressions.
//
// This is also the wildcard syntax of message keys: the broker matches every
// field of a publication or subscription key with MultiFileMatch.
//
// Pattern (FileMatch), element by element; the pattern covers the whole text:
//   *        any run of characters, also none
//   ?        exactly one character (never the end of the text)
//   [set]    one character in the set; [!set] one character not in it
//            (the first character after "[" or "[!" is always a member, also "]";
//            "a-z" is an inclusive range compared as signed 8-bit numbers;
//            a "-" first or right before the closing "]" is a member;
//            a backslash inside a set is an ordinary member)
//   \c       the character c itself
//   other    that character, compared exactly (case-sensitive, 8-bit)
// A set without its closing "]" and a pattern ending in a lone "\" never match.
//
// Expression (MultiFileMatch), loosest first: terms separated by "|" (any true),
// factors separated by "&" (all true), a factor is a pattern or "!" and a
// pattern (inverted). Every "|" and "&" splits, also inside brackets and after
// a backslash. An empty term or factor is an empty pattern (matches only "").
//
// Both run in time O(text length x pattern length) whatever the pattern holds
// (no exponential backtracking on several "*"), keep no state and allocate nothing.
#pragma once

#include "basekit/export.hpp"

namespace basekit {

/// 1 when the whole text matches the whole pattern, else 0; a NULL text or pattern gives 0.
BASEKIT_API int FileMatch(const char* text, const char* pattern);

/// 1 when the text satisfies the expression, else 0. A NULL text fails every
/// pattern (so "!a" holds for it); a NULL expression gives 0.
/// Unlike the original, terms and factors have no length limit (nothing is copied).
BASEKIT_API int MultiFileMatch(const char* text, const char* expression);

}  // namespace basekit
