// Which entry points a shared-library file exports, read from its dynamic symbol table without loading it.
//
// Benthix looks at a candidate plug-in this way before it loads it: a file that
// does not export "AllocClass" and "FreeClass" is not a sensor interface library,
// and loading it would run its start-up code for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace benthix {

enum class ElfExportsError : uint8_t {
    CannotOpen,  ///< the file is missing or cannot be read
    NotElf,      ///< not a 64-bit little-endian ELF shared object of this machine
    Malformed,   ///< a table lies outside the file or has a wrong entry size
};

struct ElfExports {
    bool ok = false;
    ElfExportsError error = ElfExportsError::CannotOpen;
    /// For each name asked about: true when the file defines it as an exported function.
    std::vector<bool> found;
};

/// Looks up `names` among the defined, exported (global or weak, default
/// visibility) functions of the dynamic symbol table of the ELF image `data`.
/// Every offset is checked: no input makes it read outside the image.
[[nodiscard]] ElfExports elf_exported_functions_image(const void* data, std::size_t size,
                                                      const std::vector<std::string>& names) noexcept;

/// The same for a file (mapped read-only, never loaded).
[[nodiscard]] ElfExports elf_exported_functions(const std::string& path,
                                                const std::vector<std::string>& names) noexcept;

}  // namespace benthix
