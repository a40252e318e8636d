// Fuzz target: any pattern against any text, with matching, cutting and replacing (bounded time for every input).
#include <cstddef>
#include <cstdint>
#include <string>

#include "basekit/base.hpp"
#include "basekit/regexp.hpp"

namespace {
// Takes one pattern and one text, split at the first zero byte, through matching, truncating,
// substituting and case folding, and traps if a reported match lies outside the text. The empty
// handler is installed once per process, ahead of the first pattern.
void keep_going(const char*, int) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = (basekit::SetRegExpErrorHandler(keep_going), true);
    (void)installed;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    std::string pattern = input.substr(0, zero);
    std::string text = zero == std::string::npos ? std::string("abc") : input.substr(zero + 1);
    text = text.c_str();
    int s = 0, e = 0;
    if (basekit::RegExpMatch(text.c_str(), pattern.c_str(), &s, &e)) {
        // The end is inclusive: in "abc" an empty match at 3 may report s 3 and e 2, so e can be s
        // - 1.
        if (s < 0 || static_cast<size_t>(s) > text.size() || e < s - 1 || static_cast<size_t>(e + 1) > text.size()) {
            __builtin_trap();
        }
    }
    std::string t = text;
    basekit::StrTrunc(t.data(), pattern.c_str(), 4);
    char* heap = basekit::strsave(text.c_str());
    basekit::StrSubs(&heap, pattern.c_str(), "<>", 0, 0x10 | 1);
    basekit::_strfree(heap);
    char* folded = basekit::ignoreCaseInERE(pattern.c_str());
    basekit::_Free(folded);
    return 0;
}
