// Whether a process has ended but not yet been reaped by its parent (a zombie still has its id).
#include "../library_state.hpp"

#include <cstdio>
#include <cstring>

namespace orvek::time::detail {

bool ProcessIsZombie(std::uint32_t pid) noexcept {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char buffer[512];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // "pid (comm) S ...": the state follows the last ')' (comm may hold brackets and blanks).
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ') return false;
    return close[2] == 'Z' || close[2] == 'X';
}

}  // namespace orvek::time::detail
