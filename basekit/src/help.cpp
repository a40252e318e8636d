// Basekit's help texts and their index files.
#include "basekit/help.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "basekit/base.hpp"
#include "basekit/file_match.hpp"

namespace basekit {

// Looks up topics in a help text through a side index of names and offsets. InitHelp opens both
// streams and builds a missing index; SearchHelp rebuilds one that is older than the text or
// damaged, finds the next matching name and leaves the text stream at that topic; ReadHelp then
// returns the topic line by line until the next one begins. The handle keeps the position for a
// continued search, but the pattern is shared by the whole process.
struct HelpFile {
    FILE* text = nullptr;
    FILE* index = nullptr;
    std::string textPath;
    std::string indexPath;
    long next = 0;  ///< index offset of the record after the last match
};

namespace {

constexpr int kLine = 128;  // lines are read 127 characters at a time
constexpr uint32_t kMaxName = 128;

std::string g_pattern;  // the last search's pattern (process-wide, as the original)

// Each name on a # line gets its own record: the offset just after that line, the name's length
// with its terminator, then the name. "# copy,cp" at the start of the file gives 10, 5, copy and
// 10, 3, cp.
bool build_index(HelpFile* h) {
    if (std::fseek(h->text, 0, SEEK_SET) != 0) return false;
    // Start the index anew: a shorter index must not keep the old one's tail.
    if (std::fflush(h->index) != 0 || ::ftruncate(::fileno(h->index), 0) != 0) return false;
    // ftruncate does not move the stream's position; without this the new records would start at
    // the old offset, behind a gap.
    std::rewind(h->index);
    char line[kLine];
    while (std::fgets(line, sizeof line, h->text) != nullptr) {
        if (line[0] != '#') continue;
        const long pos = std::ftell(h->text);
        if (pos < 0 || pos > INT32_MAX) return false;
        std::string names = std::strlen(line) > 2 ? std::string(line + 2) : std::string();
        size_t start = 0;
        for (;;) {
            const size_t end = names.find_first_of(",\r\n", start);
            const std::string name = names.substr(start, end == std::string::npos ? end : end - start);
            // Drops the empty name that a trailing comma or a bare # line leaves at the end.
            if (!(end == std::string::npos && name.empty()) &&
                !(end != std::string::npos && names[end] != ',' && name.empty())) {
                const int32_t rec[2] = {static_cast<int32_t>(pos), static_cast<int32_t>(name.size() + 1)};
                if (std::fwrite(rec, sizeof rec, 1, h->index) != 1 ||
                    std::fwrite(name.c_str(), name.size() + 1, 1, h->index) != 1) {
                    return false;
                }
            }
            if (end == std::string::npos || names[end] != ',') break;
            start = end + 1;
        }
    }
    std::clearerr(h->text);
    return std::fflush(h->index) == 0;
}

bool index_is_stale(const HelpFile* h) {
    struct stat t, i;
    if (::stat(h->textPath.c_str(), &t) != 0 || ::fstat(::fileno(h->index), &i) != 0) return true;
    if (i.st_mtim.tv_sec != t.st_mtim.tv_sec) return i.st_mtim.tv_sec < t.st_mtim.tv_sec;
    return i.st_mtim.tv_nsec < t.st_mtim.tv_nsec;
}

enum class Found { Match, End, Damaged };

/// Walks the index from h->next; every record is checked against the text's size.
Found search_from(HelpFile* h, const std::string& pattern, std::string& name, long& offset) {
    struct stat t;
    if (::fstat(::fileno(h->text), &t) != 0) return Found::Damaged;
    if (std::fseek(h->index, h->next, SEEK_SET) != 0) return Found::Damaged;
    for (;;) {
        int32_t rec[2];
        const size_t got = std::fread(rec, 1, sizeof rec, h->index);
        // Only an end exactly between two records is the normal end; a partial header means
        // damage.
        if (got == 0 && std::feof(h->index)) return Found::End;
        if (got != sizeof rec) return Found::Damaged;
        if (rec[0] < 0 || rec[0] > t.st_size || rec[1] < 1 || static_cast<uint32_t>(rec[1]) > kMaxName) {
            return Found::Damaged;
        }
        char buf[kMaxName];
        // The last byte is checked before strlen, which needs a terminator inside buf.
        if (std::fread(buf, 1, static_cast<size_t>(rec[1]), h->index) != static_cast<size_t>(rec[1]) ||
            buf[rec[1] - 1] != '\0' || std::strlen(buf) != static_cast<size_t>(rec[1] - 1)) {
            return Found::Damaged;
        }
        if (FileMatch(buf, pattern.c_str())) {
            name = buf;
            offset = rec[0];
            h->next = std::ftell(h->index);
            return Found::Match;
        }
    }
}

}  // namespace

BASEKIT_API HelpFile* InitHelp(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    FILE* text = std::fopen(path, "re");
    if (text == nullptr) return nullptr;
    auto* h = new HelpFile;
    h->text = text;
    h->textPath = path;
    h->indexPath = std::string(path) + ".idx";
    h->index = std::fopen(h->indexPath.c_str(), "r+e");
    if (h->index == nullptr) {
        h->index = std::fopen(h->indexPath.c_str(), "w+e");  // the umask decides who may write it
        // ExitHelp also serves this half-built handle, as it skips a stream that is null.
        if (h->index == nullptr || !build_index(h)) {
            ExitHelp(h);
            return nullptr;
        }
    }
    return h;
}

// A pattern starts a new search, null goes on after the last match. The returned name is valid
// until the next call on the same thread; when nothing matches, errno is ENOENT.
BASEKIT_API const char* SearchHelp(HelpFile* h, const char* pattern) {
    thread_local std::string found;
    if (h == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (pattern != nullptr) {
        if (index_is_stale(h) && !build_index(h)) return nullptr;
        g_pattern = pattern;
        h->next = 0;
    } else if (g_pattern.empty() && h->next == 0) {
        errno = ENOENT;
        return nullptr;
    }
    long offset = 0;
    Found r = search_from(h, g_pattern, found, offset);
    if (r == Found::Damaged) {
        // A damaged or foreign index is rebuilt once and searched again from the start.
        const long resume = h->next;
        if (!build_index(h)) return nullptr;
        // Only a new pattern starts at 0; a continued search keeps the index offset it had.
        h->next = pattern != nullptr ? 0 : resume;
        r = search_from(h, g_pattern, found, offset);
        // Still damaged after the rebuild counts as not found, so there is no further attempt.
        if (r == Found::Damaged) r = Found::End;
    }
    if (r == Found::End) {
        errno = ENOENT;
        return nullptr;
    }
    if (std::fseek(h->text, offset, SEEK_SET) != 0) return nullptr;
    return found.c_str();
}

// Returns 0 with a line stored, or -1 at the end of the topic or text. A size below 2 is refused
// because fgets could then store only the terminator and would not advance.
BASEKIT_API int ReadHelp(HelpFile* h, char* buffer, int size) {
    if (h == nullptr || buffer == nullptr || size < 2) return -1;
    const long at = std::ftell(h->text);
    if (std::fgets(buffer, size, h->text) == nullptr) return -1;
    if (buffer[0] == '#') {
        std::fseek(h->text, at, SEEK_SET);  // stay before the next topic
        return -1;
    }
    return 0;
}

BASEKIT_API void ExitHelp(HelpFile* h) {
    if (h == nullptr) return;
    if (h->text != nullptr) std::fclose(h->text);
    if (h->index != nullptr) std::fclose(h->index);
    delete h;
}

}  // namespace basekit
