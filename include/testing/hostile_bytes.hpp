// Test support: bytes written over a named object's file, as a buggy process that maps it could write them.
//
// Header only, for test binaries. A named object is a file of the object root: its first page is
// the layer's header (mark, kind, size, an event's or semaphore's state, the waiter table), the
// rest its payload (a mapping's bytes, a mutex, a guard's words). A case writes zeros, ones or
// random bytes over the whole file or over the payload only, through the file (every process that
// maps the object sees them at once).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/object_root.hpp"

namespace orvek::testing {

/// Where the bytes go.
enum class HostileRegion { WholeFile, AfterHeader };
/// What they are.
enum class HostileFill { Zeros, Ones, Random };

inline const char* ToString(HostileRegion r) { return r == HostileRegion::WholeFile ? "whole file" : "after header"; }
inline const char* ToString(HostileFill f) {
    return f == HostileFill::Zeros ? "zeros" : f == HostileFill::Ones ? "ones" : "random bytes";
}

/// The layer's header page at the start of every object file.
inline constexpr off_t kObjectHeaderBytes = 4096;

/// The path of the object `name`'s file in this process's object root ("" when there is none).
inline std::string ObjectFilePath(const std::string& name) {
    auto root = orvek::platform::ObjectRoot::current();
    if (!root) return {};
    return (*root)->path() + "/" + orvek::platform::escape_object_name(name);
}

/// Bytes of the object file `name` (0 when it has none).
inline off_t ObjectFileSize(const std::string& name) {
    struct stat st {};
    return ::stat(ObjectFilePath(name).c_str(), &st) == 0 ? st.st_size : 0;
}

/// Writes `fill` over `region` of the object file `name`; false when the file is missing or the
/// region is empty (an object without a payload, for AfterHeader).
inline bool OverwriteObject(const std::string& name, HostileRegion region, HostileFill fill, std::uint32_t seed = 1) {
    const std::string path = ObjectFilePath(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const off_t from = region == HostileRegion::WholeFile ? 0 : kObjectHeaderBytes;
    bool ok = ::fstat(fd, &st) == 0 && st.st_size > from;
    if (ok) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size - from));
        std::mt19937 random(seed);
        for (auto& b : bytes) {
            b = fill == HostileFill::Zeros  ? 0x00
                : fill == HostileFill::Ones ? 0xFF
                                            : static_cast<unsigned char>(random());
        }
        ok = ::pwrite(fd, bytes.data(), bytes.size(), from) == static_cast<ssize_t>(bytes.size());
    }
    ::close(fd);
    return ok;
}

}  // namespace orvek::testing
