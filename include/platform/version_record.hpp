// Version records: the file and product versions, flags and texts every binary of the suite carries.
//
// Stands in for the Windows version resource. Each program and library holds an
// allocated ELF note (section ".note.orvek.version", owner "Orvek", type 1)
// written at build time by cmake/Versions.cmake. Its descriptor, little-endian:
//   u32 magic 0x3152564F ("OVR1")
//   u16 file version[4]     major, minor, release, build
//   u16 product version[4]
//   u32 flags mask, u32 flags (bit 0 debug, 1 pre-release, 2 patched, 3 private, 5 special)
//   u32 file type (1 program, 2 library)
//   u16 translation count, u16 string count
//   translations: count x {u16 language, u16 code page}
//   strings: count x three zero-terminated texts {table "llllcccc", name, value}
// The records are read from a file without loading it (the ELF sections or
// program headers are parsed with every offset checked), from a loaded module,
// or from the running program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/export.hpp"

namespace orvek {

enum class VersionRecordError : uint8_t {
    CannotOpen,  ///< the file is missing or cannot be read
    NotElf,      ///< not a 64-bit little-endian ELF file
    Truncated,   ///< a header, table or note lies beyond the end of the file
    NoRecord,    ///< a valid ELF file (or module) without a version record
    Malformed,   ///< a version note whose descriptor does not follow the layout
};

/// Version flag bits, as in the flags mask and flags of the record.
inline constexpr uint32_t kVersionFlagDebug = 0x01;
inline constexpr uint32_t kVersionFlagPrerelease = 0x02;

/// One entry of the translation table: the language and code page under which
/// a string table is kept ("\StringFileInfo\%04x%04x\").
struct VersionTranslation {
    uint16_t language = 0;
    uint16_t codePage = 0;
};

struct VersionString {
    std::string table;  ///< "040904e4": language and code page, four lower-case hex digits each
    std::string name;   ///< "CompanyName", "ProductName", "ProductVersion", "FileVersion", ...
    std::string value;
};

struct VersionRecord {
    std::array<uint16_t, 4> fileVersion{};  ///< major, minor, release, build
    std::array<uint16_t, 4> productVersion{};
    uint32_t flagsMask = 0;
    uint32_t flags = 0;
    uint32_t fileType = 0;  ///< 1 program, 2 library
    std::vector<VersionTranslation> translations;
    std::vector<VersionString> strings;

    /// True when the debug flag is set in both the mask and the flags.
    [[nodiscard]] bool is_debug() const noexcept { return (flagsMask & flags & kVersionFlagDebug) != 0; }
    /// The value of a text in one string table ("040904e4", "ProductName").
    [[nodiscard]] ORVEK_PLATFORM_API std::optional<std::string_view> string_value(std::string_view table,
                                                                                  std::string_view name) const;
    /// The value of a text under its version-resource path,
    /// "\StringFileInfo\040904e4\ProductName"; nullopt when absent.
    [[nodiscard]] ORVEK_PLATFORM_API std::optional<std::string_view> query_string(std::string_view path) const;
    /// The string-table key of a translation entry: "%04x%04x".
    [[nodiscard]] ORVEK_PLATFORM_API static std::string table_key(VersionTranslation t);
    /// "major.minor.release.build" of a version, for messages.
    [[nodiscard]] ORVEK_PLATFORM_API static std::string format(const std::array<uint16_t, 4>& v);
};

/// Parses a record descriptor (the bytes after the note header).
[[nodiscard]] ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> parse_version_descriptor(
    const void* data, size_t size) noexcept;

/// Finds and parses the version note in a block of ELF notes (a note section or PT_NOTE segment).
[[nodiscard]] ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> find_version_note(const void* notes,
                                                                                               size_t size) noexcept;

/// Encodes a record as a descriptor (used by tests and tools that make records by hand).
[[nodiscard]] ORVEK_PLATFORM_API std::vector<uint8_t> encode_version_descriptor(const VersionRecord& record);

/// Reads the record from a file without loading it. A non-ELF, truncated or
/// record-less file gives an error; nothing in the file can make it crash.
[[nodiscard]] ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> read_version_record(
    const std::string& path) noexcept;

/// Reads the record of an ELF image held in memory (a whole file's bytes).
[[nodiscard]] ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> read_version_record_image(
    const void* data, size_t size) noexcept;

/// The record of a module loaded with dlopen (or load_library); nullptr means the program.
[[nodiscard]] ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> module_version_record(
    void* moduleHandle) noexcept;

/// The record of the loaded module that holds an address (a function or variable of it).
[[nodiscard]] ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> version_record_at(
    const void* address) noexcept;

/// The record of the running program's own file.
[[nodiscard]] ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> program_version_record() noexcept;

/// Full path of a loaded module's file (nullptr: the program); empty when unknown.
[[nodiscard]] ORVEK_PLATFORM_API std::string module_file_path(void* moduleHandle);
/// Full path of the file of the module that holds an address; empty when unknown.
[[nodiscard]] ORVEK_PLATFORM_API std::string module_file_path_at(const void* address);

}  // namespace orvek
