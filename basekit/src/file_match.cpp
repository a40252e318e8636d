// Wildcard matching of texts against file-name style patterns and pattern expressions.
#include "basekit/file_match.hpp"

#include <string_view>

namespace basekit {

namespace {

enum class Element { Match, Mismatch, Malformed };

/// Tests one text character c (0 at the end of the text) against the one
/// non-star element at p and moves p past it.
Element match_element(const char*& p, const char* end, char c) {
    const char* q = p;
    if (*q == '?') {
        p = q + 1;
        return c != '\0' ? Element::Match : Element::Mismatch;
    }
    if (*q == '\\') {
        if (q + 1 >= end) return Element::Malformed;  // lone "\" at the end
        p = q + 2;
        return c != '\0' && c == q[1] ? Element::Match : Element::Mismatch;
    }
    if (*q != '[') {
        p = q + 1;
        return c != '\0' && c == *q ? Element::Match : Element::Mismatch;
    }
    // A set: the first member is taken whatever it is, then members up to "]".
    ++q;
    bool negate = false;
    if (q < end && *q == '!') {
        negate = true;
        ++q;
    }
    const auto sc = static_cast<signed char>(c);
    bool found = false;
    bool first = true;
    for (;;) {
        if (q >= end) return Element::Malformed;  // no closing "]"
        if (!first && *q == ']') {
            ++q;
            break;
        }
        first = false;
        const auto lo = static_cast<signed char>(*q++);
        if (q + 1 < end && *q == '-' && q[1] != ']') {
            const auto hi = static_cast<signed char>(q[1]);
            q += 2;
            if (lo <= sc && sc <= hi) found = true;
        } else if (lo == sc) {
            found = true;
        }
    }
    p = q;
    if (c == '\0') return Element::Mismatch;
    return found != negate ? Element::Match : Element::Mismatch;
}

/// The whole text against the whole pattern [p, end). Every element but "*"
/// consumes exactly one character, so backtracking to the last "*" alone gives
/// the results of full backtracking in O(text x pattern) steps.
bool match(const char* t, const char* p, const char* end) {
    const char* starPattern = nullptr;  // pattern just after the last "*"
    const char* starText = nullptr;     // text position that "*" last stopped at
    for (;;) {
        if (p == end) {
            if (*t == '\0') return true;
        } else if (*p == '*') {
            starPattern = ++p;
            starText = t;
            continue;
        } else {
            switch (match_element(p, end, *t)) {
            case Element::Match: ++t; continue;
            case Element::Malformed: return false;  // every way through the pattern meets this element
            case Element::Mismatch: break;
            }
        }
        // Mismatch: let the last "*" take one more character, if there is one.
        if (starPattern == nullptr || *starText == '\0') return false;
        t = ++starText;
        p = starPattern;
    }
}

bool match(const char* text, std::string_view pattern) {
    if (text == nullptr) return false;
    return match(text, pattern.data(), pattern.data() + pattern.size());
}

bool term_holds(const char* text, std::string_view term) {
    for (;;) {
        const size_t amp = term.find('&');
        std::string_view factor = term.substr(0, amp);
        bool value;
        if (!factor.empty() && factor.front() == '!') {
            value = !match(text, factor.substr(1));
        } else {
            value = match(text, factor);
        }
        if (!value) return false;
        if (amp == std::string_view::npos) return true;
        term.remove_prefix(amp + 1);
    }
}

}  // namespace

BASEKIT_API int FileMatch(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return 0;
    return match(text, std::string_view(pattern)) ? 1 : 0;
}

BASEKIT_API int MultiFileMatch(const char* text, const char* expression) {
    if (expression == nullptr) return 0;
    std::string_view rest(expression);
    for (;;) {
        const size_t bar = rest.find('|');
        if (term_holds(text, rest.substr(0, bar))) return 1;
        if (bar == std::string_view::npos) return 0;
        rest.remove_prefix(bar + 1);
    }
}

}  // namespace basekit
