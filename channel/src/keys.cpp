// Message keys: composition with reserved-character checks, and the in-place split.
#include "channel/keys.hpp"

#include <cstdio>
#include <cstring>

namespace orvek::channel {
namespace {

// Which bytes a reserved set holds.
struct ReservedTable {
    // Indexed by the byte as unsigned, so bytes from 0x80 up have places of their own and never
    // become a negative index.
    bool has[256] = {};
    constexpr explicit ReservedTable(const char* reserved) {
        for (const char* r = reserved; *r != '\0'; ++r) has[static_cast<unsigned char>(*r)] = true;
    }
};

constexpr ReservedTable kExactTable(kExactKeyReserved);
constexpr ReservedTable kWildCardTable(kWildCardKeyReserved);

// Returns 0, -1 when one of the first four fields is null, -2 for a reserved character, -3 when
// there is no buffer or it is too small. The checks run in that order and all come before the
// first write, so out is untouched on failure.
int CombineWithTable(const bool* bad, char* out, uint32_t size, const char* host, const char* application,
                     const char* instance, const char* message, const char* subKey) {
    const char* fields[5] = {host, application, instance, message, subKey};
    for (int i = 0; i < 4; ++i) {
        if (fields[i] == nullptr) return -1;
    }
    // One pass over each field measures it and looks for reserved characters in a table.
    size_t lengths[5] = {};
    for (int i = 0; i < 5; ++i) {
        const char* f = fields[i];
        if (f == nullptr) continue;
        size_t n = 0;
        for (unsigned char c; (c = static_cast<unsigned char>(f[n])) != '\0'; ++n) {
            if (bad[c]) return -2;
        }
        lengths[i] = n;
    }
    // Computed in 64 bits: the sum of the field lengths can never wrap.
    uint64_t needed = 0;
    // Each of the four fields counts one byte more than its text, even an empty one, for its colon
    // or the final zero. Fields "a", "b", "", "c" need 2 + 2 + 1 + 2 = 7, though "a:b:c" and its
    // zero fill 6.
    for (int i = 0; i < 4; ++i) needed += lengths[i] + 1;
    const bool withSubKey = subKey != nullptr && subKey[0] != '\0';
    if (withSubKey) needed += lengths[4] + 1;
    if (out == nullptr || needed > size) return -3;

    char* p = out;
    bool first = true;
    for (int i = 0; i < 4; ++i) {
        // An empty field leaves neither text nor colon, so the fields behind it move up one place.
        if (lengths[i] == 0) continue;
        if (!first) *p++ = ':';
        std::memcpy(p, fields[i], lengths[i]);
        p += lengths[i];
        first = false;
    }
    if (withSubKey) {
        *p++ = '@';
        std::memcpy(p, subKey, lengths[4]);
        p += lengths[4];
    }
    *p = '\0';
    return 0;
}

}  // namespace

// The two built-in sets are recognised by address, not by content; an equal text stored elsewhere
// gives the same result through a table built for the call. Null stands for the exact set.
int CombineKeyFields(const char* reserved, char* out, uint32_t size, const char* host, const char* application,
                     const char* instance, const char* message, const char* subKey) {
    if (reserved == nullptr || reserved == kExactKeyReserved)
        return CombineWithTable(kExactTable.has, out, size, host, application, instance, message, subKey);
    if (reserved == kWildCardKeyReserved)
        return CombineWithTable(kWildCardTable.has, out, size, host, application, instance, message, subKey);
    // A set of the caller's own is tabled here, only then: the table is a quarter of a kilobyte.
    const ReservedTable other(reserved);
    return CombineWithTable(other.has, out, size, host, application, instance, message, subKey);
}

// Only a null message is turned into an empty one; a null host, application or instance still ends
// in -1.
int CombineExactKeyFields(char* out, uint32_t size, const char* host, const char* application, const char* instance,
                          const char* message, const char* subKey) {
    return CombineKeyFields(kExactKeyReserved, out, size, host, application, instance,
                            message != nullptr ? message : "", subKey);
}

// A null field becomes "*", while an empty one stays empty and is left out of the key. A null
// subKey is passed on and adds nothing.
int CombineWildCardKeyFields(char* out, uint32_t size, const char* host, const char* application, const char* instance,
                             const char* message, const char* subKey) {
    auto any = [](const char* f) { return f != nullptr ? f : "*"; };
    return CombineKeyFields(kWildCardKeyReserved, out, size, any(host), any(application), any(instance), any(message),
                            subKey);
}

// The text lives in one buffer per thread, so the next nonzero call on that thread overwrites it.
// Zero gives null, which CombineWildCardKeyFields turns into "*".
const char* UlongText(uint32_t value) {
    if (value == 0) return nullptr;
    thread_local char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return text;
}

namespace {

// For each byte: whether it ends a key field, one table for each kind of text (a zero byte
// ends the text).
struct SeparatorTable {
    bool ends[256] = {};
    constexpr explicit SeparatorTable(const char* separators) {
        ends[0] = true;
        for (const char* c = separators; *c != '\0'; ++c) ends[static_cast<unsigned char>(*c)] = true;
    }
};
constexpr SeparatorTable kListSeparators("\n,:@!");
// Here '!' is ordinary field text; in a list it ends the field.
constexpr SeparatorTable kSingleWildCardSeparators("\n,:@");

}  // namespace

// The fields are views into text, valid only as long as it is. "h:a:i:m@s,x" gives h, a, i, m and
// s with end = 9, the comma. A field that was not reached stays unset, unlike one that is present
// but empty.
KeyFields SplitKeyFields(std::string_view text, KeyText mode) {
    const bool* ends = mode == KeyText::List ? kListSeparators.ends : kSingleWildCardSeparators.ends;
    const size_t size = text.size();
    // The next separator at or after `from` (the text's end when there is none).
    auto next = [&](size_t from) {
        while (from < size && !ends[static_cast<unsigned char>(text[from])]) ++from;
        return from;
    };
    auto at = [&](size_t i) { return i < size ? text[i] : '\0'; };
    auto piece = [&](size_t from, size_t to) { return text.substr(from, to - from); };
    KeyFields f;
    const size_t s1 = next(0);
    f.end = s1;
    if (at(s1) != ':') return f;
    f.host = piece(0, s1);
    const size_t s2 = next(s1 + 1);
    f.end = s2;
    if (at(s2) != ':') return f;
    f.application = piece(s1 + 1, s2);
    size_t end = next(s2 + 1);
    f.instance = piece(s2 + 1, end);
    // A sub key is looked for only behind a message: "h:a:i@s" stops with end = 5, at the '@'.
    if (at(end) == ':') {
        const size_t m = end + 1;
        end = next(m);
        f.message = piece(m, end);
        if (at(end) == '@') {
            const size_t k = end + 1;
            end = next(k);
            f.subKey = piece(k, end);
        }
    }
    f.end = end;
    return f;
}

// Splits in place: the results point into the caller's text, whose separators are overwritten. On
// success the cursor is null at the text's end, otherwise it stands on the zeroed separator and
// the caller must step over it before the next call.
int ExtractKeyFields(char** cursor, char** host, char** application, char** instance, char** message, char** subKey,
                     KeyText mode) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    char* const start = *cursor;
    const std::string_view text(start);
    const KeyFields f = SplitKeyFields(text, mode);
    // The fields' places in the caller's text; the separator behind each field present is zeroed.
    auto offset = [&text](std::string_view field) { return static_cast<size_t>(field.data() - text.data()); };
    auto zeroAfter = [&](std::string_view field) { start[offset(field) + field.size()] = '\0'; };
    auto place = [&](const std::optional<std::string_view>& field) -> char* {
        return field ? start + offset(*field) : nullptr;
    };
    if (!f.host) return -1;
    // With "h:a" the colon is zeroed and host is set before the -1 below; the cursor and the other
    // results stay as they were.
    zeroAfter(*f.host);
    if (host != nullptr) *host = start;
    if (!f.application) return -1;
    zeroAfter(*f.application);
    // Without a message, the instance ends at f.end, which is handled below.
    if (f.message) zeroAfter(*f.instance);
    if (f.subKey) zeroAfter(*f.message);
    if (f.end >= text.size()) {
        *cursor = nullptr;
    } else {
        start[f.end] = '\0';
        *cursor = start + f.end;
    }
    if (application != nullptr) *application = place(f.application);
    if (instance != nullptr) *instance = place(f.instance);
    if (message != nullptr) *message = place(f.message);
    if (subKey != nullptr) *subKey = place(f.subKey);
    return 0;
}

}  // namespace orvek::channel
