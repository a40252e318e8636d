// Exported functions of a shared-library file, from its section headers and dynamic symbol table.
#include "benthix/elf_exports.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace benthix {

namespace {

/// A copy of a T at `offset` of the image, when it lies wholly inside.
template <typename T>
bool read_at(const unsigned char* base, std::size_t size, uint64_t offset, T& out) noexcept {
    // Written as a subtraction because offset + sizeof(T) could wrap round for a huge offset. With
    // size 100 and a 64-byte T, offset 36 passes and 37 fails.
    if (offset > size || sizeof(T) > size - offset) return false;
    // Copied rather than read through a cast pointer, since an offset taken from the file need not
    // be aligned for T.
    std::memcpy(&out, base + offset, sizeof(T));
    return true;
}

bool range_ok(std::size_t size, uint64_t offset, uint64_t length) noexcept {
    return offset <= size && length <= size - offset;
}

}  // namespace

// Goes through the section headers to each dynamic symbol table and marks in found, which runs
// parallel to names, the functions defined there. The error is set ahead of the checks it belongs
// to, first NotElf and then Malformed, so a bare return reports the right cause. It has meaning
// only while ok is false. An image without such a table still ends with ok true and no name found.
ElfExports elf_exported_functions_image(const void* data, std::size_t size,
                                        const std::vector<std::string>& names) noexcept {
    ElfExports result;
    result.error = ElfExportsError::NotElf;
    const auto* base = static_cast<const unsigned char*>(data);
    Elf64_Ehdr eh{};
    if (!base || !read_at(base, size, 0, eh)) return result;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN || eh.e_machine != EM_X86_64) {
        return result;
    }
    result.error = ElfExportsError::Malformed;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
        !range_ok(size, eh.e_shoff, static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr))) {
        return result;
    }
    try {
        // The function is noexcept, so a failed allocation that escaped from here would end the
        // program.
        result.found.assign(names.size(), false);
    } catch (...) {
        return result;
    }
    for (uint16_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh{};
        if (!read_at(base, size, eh.e_shoff + static_cast<uint64_t>(i) * sizeof(Elf64_Shdr), sh)) return result;
        if (sh.sh_type != SHT_DYNSYM) continue;
        if (sh.sh_entsize != sizeof(Elf64_Sym) || !range_ok(size, sh.sh_offset, sh.sh_size) ||
            sh.sh_link >= eh.e_shnum) {
            return result;
        }
        Elf64_Shdr strtab{};
        // sh_link of a symbol table is the index of the string table that holds its names.
        if (!read_at(base, size, eh.e_shoff + static_cast<uint64_t>(sh.sh_link) * sizeof(Elf64_Shdr), strtab) ||
            strtab.sh_type != SHT_STRTAB || !range_ok(size, strtab.sh_offset, strtab.sh_size)) {
            return result;
        }
        const char* strings = reinterpret_cast<const char*>(base + strtab.sh_offset);
        const uint64_t count = sh.sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is reserved and names nothing, so the walk starts at 1.
        for (uint64_t k = 1; k < count; ++k) {
            Elf64_Sym sym{};
            if (!read_at(base, size, sh.sh_offset + k * sizeof(Elf64_Sym), sym)) return result;
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            const unsigned type = ELF64_ST_TYPE(sym.st_info);
            // Undefined symbols are imports, and local or non-default ones are not offered to a
            // caller. An indirect function counts, as it resolves to a function at load time.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                (type != STT_FUNC && type != STT_GNU_IFUNC) || ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT) {
                continue;
            }
            if (sym.st_name >= strtab.sh_size) continue;
            // The name must end inside the table.
            const std::size_t room = static_cast<std::size_t>(strtab.sh_size - sym.st_name);
            const char* name = strings + sym.st_name;
            const std::size_t len = ::strnlen(name, room);
            if (len == room) continue;
            for (std::size_t n = 0; n < names.size(); ++n) {
                // The search goes on after a match, so a name listed twice is marked in both
                // places.
                if (names[n].size() == len && std::memcmp(names[n].data(), name, len) == 0) result.found[n] = true;
            }
        }
    }
    result.ok = true;
    return result;
}

ElfExports elf_exported_functions(const std::string& path, const std::vector<std::string>& names) noexcept {
    ElfExports result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        // st starts zeroed, so a failed fstat does not look like a regular file and gives
        // CannotOpen. An empty regular file gives NotElf without reaching mmap, which rejects
        // length 0.
        result.error = st.st_size == 0 && S_ISREG(st.st_mode) ? ElfExportsError::NotElf : ElfExportsError::CannotOpen;
        return result;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // A mapping stays valid after its descriptor is closed.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return result;
    // The result holds flags and no pointers into the image, so it can outlive the mapping.
    result = elf_exported_functions_image(map, size, names);
    ::munmap(map, size);
    return result;
}

}  // namespace benthix
