// INI files: reader and writer with the semantics of the Windows profile functions.
//
// Kept from the profile functions: sections and keys compare without regard to
// ASCII case; the first of duplicate sections or keys wins; a value is the text
// after "=" with surrounding blanks removed and one pair of matching quotes
// taken off; lines starting with ";" are comments; a missing key gives the
// caller's default; writing updates the key's line in place (or adds it at the
// end of its section, or the section at the end of the file) and keeps every
// other line, comment and line ending as it was; a null value deletes the key,
// a null key the whole section. Texts are 8-bit; any bytes are accepted.
// Differences: a file is replaced atomically (temporary file and rename) under
// a lock on its folder, so readers never see half a file and two writers never
// lose each other's update; a value, key or section holding a line break (which
// could not be read back and would forge other keys) is refused, not written;
// a file name without a folder is taken relative to the current folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/export.hpp"

namespace orvek {

/// An INI file's lines, with lookups and in-place edits. Errors are errno values.
class ORVEK_PLATFORM_API IniFile {
public:
    IniFile() = default;
    /// The lines of a text (LF or CR LF line ends).
    static IniFile parse(std::string_view text);
    /// Reads a file; a missing file is an empty one. Fails for unreadable files and above 64 MiB.
    static Expected<IniFile, int> load(const std::string& path);
    /// Writes the file atomically (temporary file in the same folder, then rename).
    Expected<void, int> save(const std::string& path) const;
    /// The file's text as it would be written.
    [[nodiscard]] std::string text() const;

    /// The value of a key of a section, or nullopt when either is missing.
    [[nodiscard]] std::optional<std::string> get(std::string_view section, std::string_view key) const;
    [[nodiscard]] bool has_section(std::string_view section) const;
    /// Section names in file order (first spelling of each).
    [[nodiscard]] std::vector<std::string> section_names() const;
    /// Key names of a section in file order (first spelling of each).
    [[nodiscard]] std::vector<std::string> key_names(std::string_view section) const;

    /// Sets a key: its line is rewritten in place, or added. EINVAL for names or
    /// values that cannot be stored (line breaks, "=" or a leading "[" or ";" in a key, "]" in a section).
    Expected<void, int> set(std::string_view section, std::string_view key, std::string_view value);
    /// Removes a key's line; false when it was not there.
    bool remove_key(std::string_view section, std::string_view key);
    /// Removes a section with all its lines; false when it was not there.
    bool remove_section(std::string_view section);

private:
    enum class Kind : uint8_t { Other, Section, Key };
    struct Line {
        std::string raw;  ///< the line without its line end
        Kind kind = Kind::Other;
        std::string name;   ///< section or key name, trimmed
        std::string value;  ///< key value, trimmed and unquoted
        bool crlf = false;  ///< this line ended with CR LF
    };
    static Line make_line(std::string raw);
    /// [first, end) of the first section with that name (first is the header line); nullopt when absent.
    [[nodiscard]] std::optional<std::pair<size_t, size_t>> find_section(std::string_view section) const;

    std::vector<Line> m_lines;
    bool m_crlf = false;          ///< most lines end with CR LF: new lines do too
    bool m_finalLineEnd = true;   ///< the last line had a line end
};

// --- Profile functions ------------------------------------------------------
// The Windows calling conventions: buffers, sizes, return values.

/// Copies a value (or the default, trailing blanks removed; NULL default is "")
/// into buf, cut to size - 1 characters; returns the number copied. A NULL
/// section gives every section name, a NULL key every key of the section, each
/// followed by a zero and the list by another zero (cut lists end in two zeros
/// and return size - 2).
ORVEK_PLATFORM_API uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultText,
                                                    char* buf, uint32_t size, const char* fileName);
/// The value read as an integer (blanks, a sign, "0x" hexadecimal or decimal
/// digits up to the first other character); the default when the key is
/// missing or empty.
ORVEK_PLATFORM_API int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                            const char* fileName);
/// Sets a key; a NULL value deletes the key, a NULL key the section. Returns
/// non-zero on success, 0 on failure with errno set.
ORVEK_PLATFORM_API int WritePrivateProfileString(const char* section, const char* key, const char* value,
                                                 const char* fileName);

/// The same as texts: the value or the default.
[[nodiscard]] ORVEK_PLATFORM_API std::string profile_string(const std::string& fileName, std::string_view section,
                                                            std::string_view key, std::string_view defaultText);
/// Reads an integer text the way GetPrivateProfileInt does; defaultValue when the text is empty.
[[nodiscard]] ORVEK_PLATFORM_API int profile_text_to_int(std::string_view text, int defaultValue);

}  // namespace orvek
