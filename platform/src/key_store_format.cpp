// Key store: the text form of a value file, and the error texts.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/key_store.hpp"

namespace orvek {

namespace {

// Turns a typed value into text and back: the first line names the type, the rest holds the data
// as a decimal number, a quoted string or hexadecimal pairs. Both directions take the header from
// kTypeNames and choose the body by the type, so a change to one side's form has to be matched in
// the other. The decoder accepts more than the encoder writes, such as 0x numbers and unquoted
// text, and reports malformed input as Corrupt. No state is kept between calls.
struct TypeName {
    ValueType type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {ValueType::None, "REG_NONE"},     {ValueType::String, "REG_SZ"},   {ValueType::ExpandString, "REG_EXPAND_SZ"},
    {ValueType::Binary, "REG_BINARY"}, {ValueType::Dword, "REG_DWORD"}, {ValueType::MultiString, "REG_MULTI_SZ"},
    {ValueType::Qword, "REG_QWORD"},
};

bool is_text_type(ValueType t) {
    return t == ValueType::String || t == ValueType::ExpandString || t == ValueType::MultiString;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

/// Decimal or 0x hexadecimal number up to max; false for anything else.
bool parse_number(std::string_view s, uint64_t max, uint64_t& out) {
    s = trim(s);
    int base = 10;
    // A bare "0x" is too short for this branch, stays decimal and then fails on the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        // hex_digit accepts a to f whatever the base, so the test against base is what refuses
        // "12a" as a decimal number.
        if (d < 0 || d >= base) return false;
        // Tested before the multiplication, so v cannot wrap even when max is the largest 64-bit
        // value. With max 4294967295 and v 429496729, a next digit 5 gives the limit 429496729 and
        // passes; 6 gives 429496728 and is refused. max must not be below the largest digit, or
        // the subtraction wraps.
        if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    out = v;
    return true;
}

}  // namespace

// The texts are string literals: they stay valid for the whole program and the caller frees
// nothing.
ORVEK_PLATFORM_API const char* key_store_error_text(KeyStoreError e) noexcept {
    switch (e) {
    case KeyStoreError::InvalidName: return "invalid key or value name";
    case KeyStoreError::NotFound: return "key or value not found";
    case KeyStoreError::WrongType: return "value has another type";
    case KeyStoreError::AccessDenied: return "access denied";
    case KeyStoreError::Corrupt: return "value file is not in the key-store format";
    case KeyStoreError::TooLarge: return "value too large";
    case KeyStoreError::IoError: return "input/output error";
    case KeyStoreError::NotAFolder: return "a file stands where a folder of the key store belongs";
    case KeyStoreError::NoSpace: return "no space left on the device";
    case KeyStoreError::ReadOnly: return "read-only file system";
    }
    return "unknown key-store error";
}

ORVEK_PLATFORM_API std::string encode_key_value(const KeyValue& value) {
    std::string out;
    const char* name = nullptr;
    for (const auto& t : kTypeNames) {
        if (t.type == value.type) name = t.name;
    }
    out += name != nullptr ? name : "REG_BINARY";
    out += '\n';
    const auto& d = value.data;
    if ((value.type == ValueType::Dword && d.size() == 4) || (value.type == ValueType::Qword && d.size() == 8)) {
        uint64_t v = 0;
        // The data is little-endian, so the walk starts at the last byte: 02 01 00 00 becomes 258.
        for (size_t i = d.size(); i-- > 0;) v = (v << 8) | d[i];
        out += std::to_string(v);
        out += '\n';
    } else if (is_text_type(value.type)) {
        // One quoted line: printable ASCII as it is, every other byte as \xHH.
        out += '"';
        for (uint8_t c : d) {
            // The quote and the backslash are escaped as well, because the decoder takes every
            // backslash inside the quotes as the start of an escape.
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                out += static_cast<char>(c);
            } else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", c);
                out += esc;
            }
        }
        out += "\"\n";
    } else {
        // Without the new header, a Dword of three bytes would be written as hexadecimal pairs but
        // read back as a number.
        if (name == nullptr || value.type == ValueType::Dword || value.type == ValueType::Qword) {
            // A number of the wrong size, or an unknown type, is kept as bytes.
            out.replace(0, out.find('\n'), "REG_BINARY");
        }
        static const char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < d.size(); ++i) {
            out += hex[d[i] >> 4];
            out += hex[d[i] & 15];
            // A line holds 32 pairs and the last pair also ends its line, so 33 bytes give two
            // lines. Empty data leaves only the header.
            out += (i % 32 == 31 || i + 1 == d.size()) ? '\n' : ' ';
        }
    }
    return out;
}

ORVEK_PLATFORM_API Expected<KeyValue, KeyStoreError> decode_key_value(std::string_view text) {
    const size_t nl = text.find('\n');
    // Without a line break the whole text is the header and the body is empty. Trimming also drops
    // the carriage return of a CRLF file.
    const std::string_view header = trim(text.substr(0, nl));
    std::string_view body = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    KeyValue v;
    bool known = false;
    for (const auto& t : kTypeNames) {
        if (header == t.name) {
            v.type = t.type;
            known = true;
        }
    }
    if (!known) return unexpected(KeyStoreError::Corrupt);
    if (v.type == ValueType::Dword || v.type == ValueType::Qword) {
        uint64_t n = 0;
        const bool dword = v.type == ValueType::Dword;
        if (!parse_number(body, dword ? 0xFFFFFFFFull : ~0ull, n)) return unexpected(KeyStoreError::Corrupt);
        for (size_t i = 0; i < (dword ? 4u : 8u); ++i) v.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
        return v;
    }
    if (is_text_type(v.type)) {
        const std::string_view t = trim(body);
        // This path works on body, not on the trimmed t, so spaces around unquoted text remain
        // part of the value.
        if (t.empty() || t.front() != '"') {
            // Seeded by hand: the raw bytes, less one final line break.
            if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
            if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
            v.data.assign(body.begin(), body.end());
            return v;
        }
        // A lone quote is front and back at once; the size test refuses it and keeps the length
        // below from wrapping.
        if (t.size() < 2 || t.back() != '"') return unexpected(KeyStoreError::Corrupt);
        const std::string_view q = t.substr(1, t.size() - 2);
        for (size_t i = 0; i < q.size(); ++i) {
            if (q[i] != '\\') {
                v.data.push_back(static_cast<uint8_t>(q[i]));
                continue;
            }
            // An escape takes four characters, and i + 3 is its last digit: in a q of just \x41, i
            // is 0 and 3 is still inside.
            if (i + 3 >= q.size() || q[i + 1] != 'x') return unexpected(KeyStoreError::Corrupt);
            const int hi = hex_digit(q[i + 2]), lo = hex_digit(q[i + 3]);
            if (hi < 0 || lo < 0) return unexpected(KeyStoreError::Corrupt);
            v.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
            i += 3;
        }
        return v;
    }
    // Bytes as hexadecimal pairs; white space between them is ignored.
    int pending = -1;
    for (char c : body) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // White space may separate pairs but not split one: "0a ff" and "0aff" give the same
            // bytes, "0 a" is refused.
            if (pending >= 0) return unexpected(KeyStoreError::Corrupt);
            continue;
        }
        const int d = hex_digit(c);
        if (d < 0) return unexpected(KeyStoreError::Corrupt);
        if (pending < 0) {
            pending = d;
        } else {
            v.data.push_back(static_cast<uint8_t>(pending * 16 + d));
            pending = -1;
        }
    }
    if (pending >= 0) return unexpected(KeyStoreError::Corrupt);
    return v;
}

}  // namespace orvek
