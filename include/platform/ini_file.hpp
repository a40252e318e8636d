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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/expected.hpp"
#include "platform/export.hpp"

namespace orvek {

/// An INI file's text, with lookups and in-place edits. Errors are errno values.
///
/// The text is kept as it was read; only section headers and key lines are indexed (seven
/// 32-bit numbers each, pointing into the text), so a file costs little more than its own
/// size however many blank or comment lines it has, and sections are found through a table of
/// their names. An edit changes the text in place and indexes it again. Texts of 4 GiB or more
/// are kept but not indexed (load() refuses files above 64 MiB).
class ORVEK_PLATFORM_API IniFile {
public:
    IniFile() = default;
    /// The lines of a text (LF or CR LF line ends).
    static IniFile parse(std::string_view text);
    /// Reads a file; a missing file is an empty one. Fails for unreadable files and above 64 MiB.
    static Expected<IniFile, int> load(const std::string& path);
    /// The file as last read by this process (a few files are kept), read and parsed again only
    /// when it changed: its device, inode, size, modification or change time differ, or it was
    /// modified so shortly before it was read (3 s) that a later change within the same time
    /// stamp could not be told apart. An unreadable or missing file is an empty one. The profile
    /// functions below read through it, so a file is parsed once per change, not once per lookup,
    /// and other writers' changes are still seen at the next lookup.
    static std::shared_ptr<const IniFile> load_shared(const std::string& path);
    /// Writes the file atomically (temporary file in the same folder, then rename).
    Expected<void, int> save(const std::string& path) const;
    /// The file's text as it would be written.
    [[nodiscard]] const std::string& text() const noexcept { return m_text; }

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
    enum class Kind : uint8_t { Section, Key };
    /// A section header or key line; every other line (blank, comment) is only text.
    struct Entry {
        uint32_t line = 0;    ///< offset of the line in the text
        uint32_t length = 0;  ///< the line without its line end
        uint32_t name = 0;    ///< section or key name, trimmed: offset and length
        uint32_t nameLength = 0;
        uint32_t value = 0;  ///< key value, trimmed and unquoted: offset and length
        uint32_t valueLength = 0;
        Kind kind = Kind::Key;
    };
    /// Indexes the text (entries and the section table).
    void index();
    [[nodiscard]] std::string_view name_of(const Entry& e) const;
    [[nodiscard]] std::string_view value_of(const Entry& e) const;
    /// [first, end) of the entries of the first section with that name (first is the header); nullopt when absent.
    [[nodiscard]] std::optional<std::pair<size_t, size_t>> find_section(std::string_view section) const;
    /// Offset just past the line end of the line starting at `at` (the text's end for its last line).
    [[nodiscard]] size_t after_line(size_t at) const;
    /// The line end new lines get.
    [[nodiscard]] const char* new_line_end() const { return m_crlf ? "\r\n" : "\n"; }

    std::string m_text;
    std::vector<Entry> m_entries;
    /// Lower-case section name -> index of its first header in m_entries.
    std::unordered_map<std::string, uint32_t> m_sections;
    bool m_crlf = false;  ///< most lines of the text read ended with CR LF: new lines do too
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
