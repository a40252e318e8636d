// Escaping of object names into file names of the object root, with hashing of names too long for a file name.
#include "platform/object_root.hpp"

#include <cstdint>
#include <string>

namespace orvek::platform {

namespace {

// Turns an object name into a file name by writing bytes other than ASCII letters, digits, '-',
// '_' and non-leading dots as '%' and two hex digits. A result that is too long is replaced by its
// beginning and a hash of the name. "a.b/c" becomes "a.b%2Fc"; a leading dot becomes "%2E", so no
// result is a hidden file, "." or "..".
bool keeps(unsigned char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    if (c == '-' || c == '_') return true;
    return c == '.' && !first;
}

// 128-bit FNV-1a of the whole name.
void fnv1a128(std::string_view s, std::uint64_t& hi, std::uint64_t& lo) {
    unsigned __int128 h = (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
    const unsigned __int128 prime =
        (static_cast<unsigned __int128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= prime;
    }
    hi = static_cast<std::uint64_t>(h >> 64);
    lo = static_cast<std::uint64_t>(h);
}

void append_hex(std::string& out, std::uint64_t v, int digits) {
    static const char* hex = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) out.push_back(hex[(v >> (4 * i)) & 0xF]);
}

std::string_view strip_prefix(std::string_view name) {
    for (std::string_view p : {std::string_view("Global\\"), std::string_view("Local\\")}) {
        // One prefix at most is removed, and case matters: "Global\x" and "x" share a file name,
        // while "Global\Local\x" becomes "Local%5Cx".
        if (name.substr(0, p.size()) == p) return name.substr(p.size());
    }
    return name;
}

}  // namespace

std::string escape_object_name(std::string_view name) {
    name = strip_prefix(name);
    if (name.empty() || name.size() > kMaxObjectName) return {};
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() + 8);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (keeps(c, i == 0)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    if (out.size() <= kMaxEscapedName) return out;
    std::uint64_t hi = 0, lo = 0;
    fnv1a128(name, hi, lo);
    std::string hashed = "#";
    // The loop steps back at most two places: with '%' at index 38, keep goes from 40 to 38.
    // Hashed names have at most 74 characters (1 + 40 + 1 + 32), and their '#' cannot begin an
    // escaped name, where it would be "%23".
    std::size_t keep = 40;
    // Do not cut an escape sequence in half.
    while (keep > 0 && (out[keep - 1] == '%' || (keep >= 2 && out[keep - 2] == '%'))) --keep;
    hashed.append(out, 0, keep);
    hashed.push_back('~');
    append_hex(hashed, hi, 16);
    append_hex(hashed, lo, 16);
    return hashed;
}

}  // namespace orvek::platform
