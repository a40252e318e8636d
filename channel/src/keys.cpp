// Message keys: composition with reserved-character checks, and the in-place split.
#include "channel/keys.hpp"

#include <cstdio>
#include <cstring>

namespace orvek::channel {
namespace {

// Which bytes a reserved set holds.
struct ReservedTable {
    bool has[256] = {};
    constexpr explicit ReservedTable(const char* reserved) {
        for (const char* r = reserved; *r != '\0'; ++r) has[static_cast<unsigned char>(*r)] = true;
    }
};

constexpr ReservedTable kExactTable(kExactKeyReserved);
constexpr ReservedTable kWildCardTable(kWildCardKeyReserved);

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
    for (int i = 0; i < 4; ++i) needed += lengths[i] + 1;
    const bool withSubKey = subKey != nullptr && subKey[0] != '\0';
    if (withSubKey) needed += lengths[4] + 1;
    if (out == nullptr || needed > size) return -3;

    char* p = out;
    bool first = true;
    for (int i = 0; i < 4; ++i) {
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

int CombineExactKeyFields(char* out, uint32_t size, const char* host, const char* application, const char* instance,
                          const char* message, const char* subKey) {
    return CombineKeyFields(kExactKeyReserved, out, size, host, application, instance,
                            message != nullptr ? message : "", subKey);
}

int CombineWildCardKeyFields(char* out, uint32_t size, const char* host, const char* application, const char* instance,
                             const char* message, const char* subKey) {
    auto any = [](const char* f) { return f != nullptr ? f : "*"; };
    return CombineKeyFields(kWildCardKeyReserved, out, size, any(host), any(application), any(instance), any(message),
                            subKey);
}

const char* UlongText(uint32_t value) {
    if (value == 0) return nullptr;
    thread_local char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return text;
}

int ExtractKeyFields(char** cursor, char** host, char** application, char** instance, char** message, char** subKey,
                     KeyText mode) {
    if (cursor == nullptr || *cursor == nullptr) return -1;
    const char* separators = mode == KeyText::List ? "\n,:@!" : "\n,:@";
    auto next = [separators](char* from) { return from + std::strcspn(from, separators); };

    char* const start = *cursor;
    char* s1 = next(start);
    if (*s1 != ':') return -1;
    *s1 = '\0';
    if (host != nullptr) *host = start;

    char* app = s1 + 1;
    char* s2 = next(app);
    if (*s2 != ':') return -1;
    *s2 = '\0';

    char* inst = s2 + 1;
    char* end = next(inst);
    char* msg = nullptr;
    char* sub = nullptr;
    if (*end == ':') {
        *end = '\0';
        msg = end + 1;
        end = next(msg);
        if (*end == '@') {
            *end = '\0';
            sub = end + 1;
            end = next(sub);
        }
    }
    if (*end == '\0') {
        *cursor = nullptr;
    } else {
        *end = '\0';
        *cursor = end;
    }
    if (application != nullptr) *application = app;
    if (instance != nullptr) *instance = inst;
    if (message != nullptr) *message = msg;
    if (subKey != nullptr) *subKey = sub;
    return 0;
}

}  // namespace orvek::channel
