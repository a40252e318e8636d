// The fuzz input as a file with a path, in memory (for the geodesy file readers).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// Holds the bytes in an anonymous memory file; `path` names it while the object lives.
struct MemoryFile {
    int fd = -1;
    char path[64] = {};
    MemoryFile(const uint8_t* data, size_t size) {
        fd = memfd_create("geodesy-file", 0);
        if (fd < 0) return;
        if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
            close(fd);
            fd = -1;
            return;
        }
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    ~MemoryFile() {
        if (fd >= 0) close(fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    [[nodiscard]] bool ok() const { return fd >= 0; }
};
