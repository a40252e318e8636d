// Version records of files (read with pread, never loaded) and of loaded modules (their PT_NOTE segments).
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include "platform/version_record.hpp"

namespace orvek {

namespace detail {
// The search gets the file's bytes through read(offset, size, out), which must fill the whole
// range or return false.
Expected<VersionRecord, VersionRecordError> search_elf_file(const std::function<bool(uint64_t, size_t, void*)>& read);
}

namespace {

// State of one dl_iterate_phdr() walk: the caller sets what to look for, visit() fills in the
// rest. An object found without a record leaves NoRecord in result, which callers tell apart from
// no object found at all.
struct PhdrSearch {
    // What to find: the program (first object), a load bias and name, or an address.
    enum class By { Program, LinkMap, Address } by = By::Program;
    ElfW(Addr) bias = 0;
    const char* name = nullptr;
    const void* address = nullptr;
    // What was found.
    bool found = false;
    // Points at the loader's own string, so callers copy it before they return.
    const char* foundName = nullptr;
    Expected<VersionRecord, VersionRecordError> result = unexpected(VersionRecordError::NoRecord);
};

bool holds_address(const dl_phdr_info* info, const void* address) {
    const auto a = reinterpret_cast<ElfW(Addr)>(address);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
        // Subtracting after the first test avoids a sum that could wrap. With start 0x1000 and
        // p_memsz 0x200, 0x11ff is inside and 0x1200 is not.
        if (a >= start && a - start < ph.p_memsz) return true;
    }
    return false;
}

// Called by dl_iterate_phdr() for one loaded object after another: returning 0 goes on to the
// next, 1 ends the walk.
int visit(dl_phdr_info* info, size_t, void* data) {
    auto* s = static_cast<PhdrSearch*>(data);
    switch (s->by) {
    case PhdrSearch::By::Program: break;  // the first object is the program
    case PhdrSearch::By::LinkMap:
        if (info->dlpi_addr != s->bias) return 0;
        // Objects can share a load bias, for instance 0 when linked to fixed addresses, so the
        // names are compared too when both are known.
        if (s->name != nullptr && info->dlpi_name != nullptr && std::strcmp(s->name, info->dlpi_name) != 0) return 0;
        break;
    case PhdrSearch::By::Address:
        if (!holds_address(info, s->address)) return 0;
        break;
    }
    s->found = true;
    s->foundName = info->dlpi_name;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        // p_vaddr is relative to the load bias. A segment that yields no record is passed over,
        // since an object can have several PT_NOTE segments.
        auto r = find_version_note(reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz);
        if (r) {
            s->result = std::move(r);
            break;
        }
    }
    return 1;
}

std::string program_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink() adds no NUL, so the length comes from its result.
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> read_version_record(const std::string& path) noexcept {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unexpected(VersionRecordError::CannotOpen);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    try {
        auto read = [fd](uint64_t offset, size_t n, void* out) {
            if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
            size_t done = 0;
            // pread() may give less than asked: if 64 bytes are wanted and 40 come, the next turn
            // asks for 24 at offset + 40.
            while (done < n) {
                const ssize_t r =
                    ::pread(fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(offset + done));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;  // error or end of file (a directory reads as an error)
                done += static_cast<size_t>(r);
            }
            return true;
        };
        return detail::search_elf_file(read);
    } catch (...) {
        // The function is noexcept, so an exception, even from a failed allocation, has to end
        // here; it is reported as Malformed.
        return unexpected(VersionRecordError::Malformed);
    }
}

ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> module_version_record(void* handle) noexcept {
    PhdrSearch s;
    if (handle != nullptr) {
        link_map* lm = nullptr;
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) {
            return unexpected(VersionRecordError::CannotOpen);
        }
        s.by = PhdrSearch::By::LinkMap;
        s.bias = lm->l_addr;
        s.name = lm->l_name;
    }
    ::dl_iterate_phdr(visit, &s);
    if (!s.found) return unexpected(VersionRecordError::CannotOpen);
    return std::move(s.result);
}

// An address anywhere inside a loaded segment will do, such as that of a function or a static
// variable of the module.
ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> version_record_at(const void* address) noexcept {
    PhdrSearch s;
    s.by = PhdrSearch::By::Address;
    s.address = address;
    ::dl_iterate_phdr(visit, &s);
    if (!s.found) return unexpected(VersionRecordError::CannotOpen);
    return std::move(s.result);
}

ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> program_version_record() noexcept {
    return module_version_record(nullptr);
}

ORVEK_PLATFORM_API std::string module_file_path(void* handle) {
    if (handle == nullptr) return program_path();
    link_map* lm = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr || lm->l_name == nullptr) return {};
    if (lm->l_name[0] == '\0') return program_path();  // the program's own handle, dlopen(nullptr)
    return lm->l_name;
}

ORVEK_PLATFORM_API std::string module_file_path_at(const void* address) {
    PhdrSearch s;
    s.by = PhdrSearch::By::Address;
    s.address = address;
    ::dl_iterate_phdr(visit, &s);
    if (!s.found) return {};
    // The loader lists the program itself under an empty name, so its path comes from /proc
    // instead.
    if (s.foundName == nullptr || s.foundName[0] == '\0') return program_path();
    return s.foundName;
}

}  // namespace orvek
