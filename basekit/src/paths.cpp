// Basekit's file-system helpers: path texts, directory trees, file replacement, sizes, listings, environment.
#include "basekit/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "basekit/base.hpp"
#include "basekit/file_match.hpp"

namespace basekit {

namespace {

// Compares plain ASCII ranges, so the answer does not depend on the locale, and a byte above 0x7F
// is not a letter.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads p[1] only after p[0] proved to be a letter, so an empty text stops at its terminator. p
// must not be null.
bool has_drive(const char* p) { return is_letter(p[0]) && p[1] == ':'; }

std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// An empty result stands for failure; AbsPath tests for it before joining.
std::string current_dir() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return {};
    return buf;
}

}  // namespace

BASEKIT_API int IsAbsPath(const char* path) {
    if (path == nullptr) return 0;
    if (path[0] == '\\' || path[0] == '/') return 1;
    // The length test comes first so that path[2] exists. "C:/x" is absolute, while "C:" and "C:x"
    // are not, which is why AbsPath treats them as relative.
    return std::strlen(path) > 2 && has_drive(path) && (path[2] == '\\' || path[2] == '/') ? 1 : 0;
}

// Edits the caller's text in place and returns the same pointer, so nothing new has to be freed.
// NativePath, by contrast, leaves its input alone and returns a copy.
BASEKIT_API char* UnixPath(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
    }
    return text;
}

// The copy comes from strdup, so the caller owns it and releases it with free. Null means a null
// input or no memory.
BASEKIT_API char* NativePath(const char* text) {
    if (text == nullptr) return nullptr;
    char* copy = ::strdup(text);
    if (copy == nullptr) return nullptr;
    for (char* p = copy; *p != '\0'; ++p) {
        if (*p == '/') *p = '\\';
    }
    return copy;
}

// Joins a relative path to the current directory and turns backslashes into slashes. With "/work"
// as current directory, "C:sub" gives "/work/sub", while "C:/sub" stays as it is. "." and ".."
// parts remain; CopyDir runs ReducePath afterwards for that. The result is released with free.
BASEKIT_API char* AbsPath(const char* path) {
    if (path == nullptr) return nullptr;
    std::string out;
    if (IsAbsPath(path)) {
        out = path;
    } else {
        const std::string cwd = current_dir();
        if (cwd.empty()) return nullptr;
        // No drive has a current directory of its own here: "X:rel" is relative to the current one.
        const char* rest = has_drive(path) ? path + 2 : path;
        out = cwd + "/" + rest;
    }
    return ::strdup(slashes(out).c_str());
}

// Resolves ".", ".." and doubled slashes by text alone, without looking at the disk, and writes
// the result back into the caller's buffer. "/a/./b//../c" collects a and b, drops b at "..", adds
// c and gives "/a/c". A relative path can shrink to an empty text, as "a/.." does. Only '/'
// separates parts, so backslashes must be converted beforehand.
BASEKIT_API char* ReducePath(char* path) {
    if (path == nullptr) return nullptr;
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    std::string_view rest = path;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".") {
            if (part == "..") {
                // A ".." that was kept is not a folder name, so a further ".." must not cancel it:
                // "../../x" keeps both. At the root of an absolute path there is nothing above, so
                // "/../x" becomes "/x".
                if (!parts.empty() && parts.back() != "..") {
                    parts.pop_back();
                } else if (!absolute) {
                    parts.emplace_back(part);  // nothing to remove: the ".." stays
                }
            } else {
                parts.emplace_back(part);
            }
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += '/';
        out += parts[i];
    }
    // The views into path are no longer used at this point; parts and out hold their own copies,
    // so the input can be overwritten.
    std::memcpy(path, out.c_str(), out.size() + 1);  // never longer than the input
    return path;
}

// The returned text lives in a buffer of the calling thread and is replaced by that thread's next
// call, so copy it before calling again. "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives
// ".".
BASEKIT_API const char* DirName(const char* path) {
    thread_local std::string result;
    if (path == nullptr) return ".";
    const std::string_view p = path;
    size_t cut = p.rfind('/');
    // A backslash counts only when there is no '/', and a colon only when there is neither: "C:x"
    // gives "C".
    if (cut == std::string_view::npos) cut = p.rfind('\\');
    if (cut == std::string_view::npos) cut = p.rfind(':');
    if (cut == std::string_view::npos) {
        result = ".";
    } else if (cut == 0) {
        result = "/";
    } else {
        result = std::string(p.substr(0, cut));
    }
    return result.c_str();
}

// Strips the folder and then the text from the last dot on: "/a/b.tar.gz" gives "b.tar", and ".x"
// gives an empty text. The result is allocated by strnsave; the project list code hands it back
// through _strfree.
BASEKIT_API char* BaseName(const char* path) {
    if (path == nullptr) return nullptr;
    std::string_view p = path;
    size_t cut = p.rfind('/');
    if (cut == std::string_view::npos) cut = p.rfind('\\');
    if (cut != std::string_view::npos) p.remove_prefix(cut + 1);
    const size_t dot = p.rfind('.');
    if (dot != std::string_view::npos) p = p.substr(0, dot);
    return strnsave(p.data(), static_cast<int>(p.size()));
}

// Creates the folders up to the last slash; whatever follows that slash is taken as a file name
// and is not created. "a/b/c" makes "a" and "a/b", whereas "a/b/c/" makes "a/b/c" too. A path
// without a slash needs no folder and succeeds.
BASEKIT_API int CreatePath(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string p = slashes(path);
    const size_t last = p.rfind('/');
    if (last == std::string::npos) return 0;
    // Starting at 1 skips a leading slash, so the root is not treated as a folder to create; for
    // "/x" the loop does not run at all.
    for (size_t pos = 1; pos <= last; ++pos) {
        if (p[pos] != '/' && pos != last) continue;
        const std::string dir = p.substr(0, pos);
        // A bare drive such as "C:" is a prefix here, not a folder to create.
        if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) continue;
        struct stat st;
        // stat follows links, so a link to a folder is accepted as an existing part of the path.
        if (::stat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            continue;
        }
        // Another process may create the folder between the stat and this call, so EEXIST is not a
        // failure.
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

namespace {

/// Entries of a folder without "." and "..", or false when it cannot be listed.
bool list_dir(const std::string& dir, std::vector<std::string>& out, bool withDots = false) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    while (dirent* e = ::readdir(d)) {
        if (!withDots && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)) continue;
        // The name is copied because a later readdir may reuse the memory behind the entry.
        out.emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
}

// Copies the contents of one regular file. The mode passes through the umask and applies only when
// the target is created; an existing regular target is truncated and keeps its own mode. A failure
// midway leaves a partial target behind.
bool copy_file(const std::string& from, const std::string& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    // Never write through a link that stands at the target: replace it.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A folder at the target is left alone and fails the copy; a link or other special file is
        // unlinked so that open creates a new file in its place.
        if (S_ISDIR(st.st_mode) || ::unlink(to.c_str()) != 0) {
            ::close(in);
            return false;
        }
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file, and a negative count is a read error, so only zero leaves
        // ok true.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than offered. If 40000 of 65536 go out, the next round offers
        // the remaining 25536 from that offset.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // Some file systems report a write error only at close, so its result counts as well.
    if (::close(out) != 0) ok = false;
    return ok;
}

// Merges the source into the target: existing folders are reused and entries found only in the
// target stay. An error does not stop the walk; the rest is still copied and the result is false.
// Sockets, pipes and devices are skipped without counting as errors.
bool copy_tree(const std::string& from, const std::string& to) {
    ::mkdir(to.c_str(), 0777);  // a failure shows when its entries are copied
    // The names are collected and the folder is closed before descending, so a deep tree does not
    // hold one open descriptor per level.
    std::vector<std::string> names;
    if (!list_dir(from, names)) return false;
    bool ok = true;
    for (const std::string& n : names) {
        const std::string src = from + "/" + n, dst = to + "/" + n;
        struct stat st;
        // lstat describes a link itself, so a link to a folder is recreated as a link instead of
        // being walked.
        if (::lstat(src.c_str(), &st) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // The call stands before "&& ok" so that it still runs after an earlier failure.
            ok = copy_tree(src, dst) && ok;
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            // readlink does not terminate its result; one byte of the buffer is held back for the
            // terminator.
            const ssize_t len = ::readlink(src.c_str(), target, sizeof target - 1);
            if (len < 0) {
                ok = false;
                continue;
            }
            target[len] = '\0';
            ::unlink(dst.c_str());
            // symlink fails when the name exists, so the old entry is unlinked first. That result
            // is ignored because a missing entry is the normal case.
            ok = ::symlink(target, dst.c_str()) == 0 && ok;
        } else if (S_ISREG(st.st_mode)) {
            ok = copy_file(src, dst, st.st_mode) && ok;
        }
    }
    return ok;
}

// Works depth first because rmdir accepts only an empty folder. Links are unlinked, not followed,
// so what they point to stays. After an error the other entries are still removed, and the result
// stays false.
bool remove_tree(const std::string& dir) {
    std::vector<std::string> names;
    if (!list_dir(dir, names)) {
        std::fprintf(stderr, "ERROR: Cant remove directory: %s [%d]\n", dir.c_str(), errno);
        return false;
    }
    bool ok = true;
    for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            std::fprintf(stderr, "ERROR: %d\n", errno);
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            ok = remove_tree(p) && ok;
        } else if (::unlink(p.c_str()) != 0) {
            std::fprintf(stderr, "ERROR: Can't remove %s\n", n.c_str());
            ok = false;
        }
    }
    if (::rmdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "ERROR: Cant remove directory: %s [%d]\n", dir.c_str(), errno);
        return false;
    }
    return ok;
}

void cant_find_files() { std::fputs("ERROR: Can't find files.\n", stderr); }

}  // namespace

// Copies the contents of from into to and creates to itself if needed, but not its missing
// parents. lstat makes a path whose last part is a link fail the folder test. After -1, entries
// copied so far remain in the target.
BASEKIT_API int CopyDir(const char* from, const char* to) {
    struct stat st;
    if (from == nullptr || *from == '\0' || ::lstat(from, &st) != 0 || !S_ISDIR(st.st_mode)) {
        cant_find_files();
        return -1;
    }
    if (to == nullptr || *to == '\0') return -1;
    // A target inside the source would copy itself without end.
    char src[PATH_MAX];
    if (::realpath(from, src) == nullptr) {
        cant_find_files();
        return -1;
    }
    if (char* abs = AbsPath(to)) {
        std::string target = abs;
        std::free(abs);
        // ReducePath writes into its argument, so it gets a terminated buffer of its own. The
        // target goes through text reduction rather than realpath because it may not exist yet.
        std::vector<char> buf(target.begin(), target.end());
        buf.push_back('\0');
        target = ReducePath(buf.data());
        const std::string s = src;
        // The slash test keeps siblings apart: with source "/a/b", the target "/a/b/c" is refused,
        // while "/a/bc" is allowed.
        if (target == s ||
            (target.size() > s.size() && target.compare(0, s.size(), s) == 0 && target[s.size()] == '/')) {
            return -1;
        }
    }
    return copy_tree(from, to) ? 0 : -1;
}

BASEKIT_API int UnlinkDir(const char* directory) {
    struct stat st;
    if (directory == nullptr || *directory == '\0' || ::lstat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
        cant_find_files();
        return -1;
    }
    return remove_tree(directory) ? 0 : -1;
}

BASEKIT_API int Rename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    // lstat looks at the target name itself, so an existing folder, link or device is refused with
    // EISDIR. A missing target or a regular file goes on to rename.
    if (::lstat(to, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    // rename(2) replaces the target atomically: on failure the old file stays in place.
    return ::rename(from, to) == 0 ? 0 : -1;
}

// Returns the number of names and hands the array to the caller, who releases it with
// FreeSortedFiles and that same count. "." and ".." are part of the listing. *out is cleared
// first, so it is null after a failure.
BASEKIT_API int GetSortedFilesInDir(const char* directory, char*** out) {
    if (out != nullptr) *out = nullptr;
    if (directory == nullptr || *directory == '\0' || out == nullptr) return -1;
    std::vector<std::string> names;
    if (!list_dir(directory, names, true) || names.empty()) return -1;
    // Orders by unsigned byte value, so the result depends neither on the locale nor on whether
    // char is signed: "B" sorts before "a", and bytes above 0x7F come after ASCII.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    auto** array = static_cast<char**>(Alloc2(names.size() * sizeof(char*), "GetSortedFilesInDir"));
    for (size_t i = 0; i < names.size(); ++i) array[i] = strsave(names[i].c_str());
    *out = array;
    return static_cast<int>(names.size());
}

// The array has no end marker, so count must be the value GetSortedFilesInDir returned.
BASEKIT_API void FreeSortedFiles(char** names, int count) {
    if (names == nullptr) return;
    for (int i = 0; i < count; ++i) _strfree(names[i]);
    _Free(names);
}

// The leading "::" selects the C library's function; without it the name would find this wrapper
// and recurse. The same holds for ftruncate below.
BASEKIT_API int eaccess(const char* path, int mode) { return ::eaccess(path, mode); }

BASEKIT_API int ftruncate(int fd, int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }

namespace {

// The caller must pass at least n arguments of type FILE*, since va_arg can check neither number
// nor type. va_end remains with the caller.
int count_null_streams(int n, va_list args) {
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        if (va_arg(args, FILE*) == nullptr) ++failed;
    }
    return failed;
}

}  // namespace

// Changes no stream, because POSIX streams treat text and binary alike; it just returns how many
// of the n streams are null. SetBinMode does the same.
BASEKIT_API int SetTxtMode(int n, ...) {
    va_list args;
    va_start(args, n);
    const int failed = n < 1 ? 0 : count_null_streams(n, args);
    va_end(args);
    return failed;
}

BASEKIT_API int SetBinMode(int n, ...) {
    va_list args;
    va_start(args, n);
    const int failed = n < 1 ? 0 : count_null_streams(n, args);
    va_end(args);
    return failed;
}

// Rounds up to whole 1024-byte units: 1 gives 1024, 1024 stays, and 1025 gives 2048. Null, empty
// and negative sizes give 0.
BASEKIT_API int64_t fssize(const struct stat* status) {
    if (status == nullptr || status->st_size <= 0) return 0;
    return (static_cast<int64_t>(status->st_size) + 1023) / 1024 * 1024;
}

namespace {

// State of one FileSize walk; the two counters outlive it for the getters. The public functions
// take the lock and walk_size does not, because it recurses and std::mutex cannot be taken twice
// by one thread.
struct SizeWalk {
    std::mutex lock;
    int files = 0;
    int unreadable = 0;
    std::set<std::pair<dev_t, ino_t>> links;  // the original's growable array "fslinks:links"
};
SizeWalk g_walk;

// Adds up the rounded sizes below path. The caller must hold g_walk.lock. An entry that cannot be
// examined adds 0 and counts as unreadable instead of ending the walk.
int64_t walk_size(const std::string& path, const char* expression) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        ++g_walk.unreadable;
        return 0;
    }
    if (S_ISREG(st.st_mode)) {
        // The expression is matched against the whole path as built during the walk, not just the
        // file name.
        if (expression != nullptr && !MultiFileMatch(path.c_str(), expression)) return 0;
        int64_t size = fssize(&st);
        // A file with several hard links adds its size once, at the first name met. Two names of
        // one 3000-byte file add 3072 in total but count as two files.
        if (st.st_nlink > 1 && !g_walk.links.insert({st.st_dev, st.st_ino}).second) size = 0;
        ++g_walk.files;
        if (::access(path.c_str(), R_OK) != 0) ++g_walk.unreadable;
        return size;
    }
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (!list_dir(path, names)) {
            ++g_walk.unreadable;
            return 0;
        }
        int64_t sum = 0;
        for (const std::string& n : names) sum += walk_size(path + "/" + n, expression);
        // With an expression, a folder's own size is added only if something below it contributed,
        // so a tree without matches totals 0.
        if (expression == nullptr || sum != 0) sum += fssize(&st);
        return sum;
    }
    return 0;  // links and everything else
}

}  // namespace

// Counters are reset at the start and kept afterwards for FileSizeNoFiles and FileSizeNonReadable.
// The links are cleared at the end so that the next call counts those files afresh.
BASEKIT_API int64_t FileSize(const char* path, const char* expression) {
    std::lock_guard<std::mutex> guard(g_walk.lock);
    g_walk.files = 0;
    g_walk.unreadable = 0;
    const int64_t total = path != nullptr ? walk_size(path, expression) : 0;
    g_walk.links.clear();
    return total;
}

// The total is a sum of multiples of 1024 from fssize, so the division loses nothing and the
// remainder comes out as 0.
BASEKIT_API int64_t KBFileSize(const char* path, const char* expression, int* remainder) {
    const int64_t total = FileSize(path, expression);
    if (remainder != nullptr) *remainder = static_cast<int>(total % 1024);
    return total / 1024;
}

// Reports on the latest FileSize call in the whole process, so a call from another thread in
// between replaces the figure.
BASEKIT_API int FileSizeNoFiles() {
    std::lock_guard<std::mutex> guard(g_walk.lock);
    return g_walk.files;
}

BASEKIT_API int FileSizeNonReadable() {
    std::lock_guard<std::mutex> guard(g_walk.lock);
    return g_walk.unreadable;
}

// Returns the bytes free for ordinary users, also for a path that does not exist yet:
// "/data/new/x" is tried first, then "/data/new", "/data" and "/". The result is -1 when the query
// fails for another reason.
BASEKIT_API int64_t fsspace(const char* path) {
    std::string p = path != nullptr && *path != '\0' ? slashes(path) : ".";
    // statvfs knows no drives, so the prefix is dropped: "C:/x" becomes "/x", and a bare "C:"
    // becomes ".".
    if (has_drive(p.c_str())) p = p.size() > 2 ? p.substr(2) : ".";
    if (p.empty()) p = ".";
    // The nearest folder that exists.
    for (;;) {
        struct statvfs vfs;
        // f_bavail counts blocks of f_frsize bytes; both are widened first so that the product is
        // computed in 64 bits.
        if (::statvfs(p.c_str(), &vfs) == 0)
            return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos) {
            p = ".";
        } else if (slash == 0) {
            // The root has no parent, so the climb must end here.
            if (p == "/") return -1;
            p = "/";
        } else {
            p = p.substr(0, slash);
        }
    }
}

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return slashes(v != nullptr ? v : fallback);
}

// The variable is read on first use and kept, so later changes to the environment have no effect.
// The text lives as long as the program, which lets the getters below return c_str() pointers that
// callers must not free.
const std::string& orvek_dir() {
    static const std::string dir = env_or("ORVEK", "/opt/orvek");
    return dir;
}

const std::string& proc_type() {
    static const std::string type = env_or("PROCTYPE", "default");
    return type;
}

bool is_directory(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

BASEKIT_API const char* GetOrvekDir() { return orvek_dir().c_str(); }
BASEKIT_API const char* GetVeltrixProcType() { return proc_type().c_str(); }

BASEKIT_API const char* GetVeltrixProcDir() {
    static const std::string dir = orvek_dir() + "/Veltrix/Proc";
    return dir.c_str();
}

// This folder is the template that ProcHome copies when it creates a project.
BASEKIT_API const char* GetVeltrixUserDir() {
    static const std::string dir = orvek_dir() + "/Veltrix/Proc/Template/" + proc_type();
    return dir.c_str();
}

BASEKIT_API const char* GetQRLscriptsDir() {
    static const std::string dir = orvek_dir() + "/Veltrix/Proc/QRLScript/" + proc_type();
    return dir.c_str();
}

BASEKIT_API const char* GetLibDir() {
    static const std::string dir = orvek_dir() + "/Shared/Data";
    return dir.c_str();
}

// Returns 0 when the folders are there, otherwise bits for PrintEnvErr. A missing base folder
// returns 1 or 2 at once, since the folders below it would be missing too; the last two checks can
// combine, giving 12 when both fail.
BASEKIT_API int CheckEnv() {
    const std::string& o = orvek_dir();
    if (!is_directory(o)) return 1;
    if (!is_directory(o + "/Shared")) return 2;
    int bits = 0;
    if (!is_directory(o + "/Shared/Programs")) bits |= 4;
    if (!is_directory(o + "/Shared/Data")) bits |= 8;
    return bits;
}

BASEKIT_API void PrintEnvErr(FILE* stream, int bits) {
    if (stream == nullptr) return;
    if (bits & 1) std::fputs("${ORVEK} env variable not correctly set\n", stream);
    if (bits & 2) std::fprintf(stream, "${ORVEK}/%s does not exist or is NOT a directory.\n", "Shared");
    if (bits & 4) std::fprintf(stream, "${ORVEK}/%s does not exist or is NOT a directory\n", "Shared/Programs");
    if (bits & 8) std::fprintf(stream, "${ORVEK}/%s does not exist or is NOT a directory\n", "Shared/Data");
    // CheckEnv does not set this bit, so the line appears only when a caller passes 16 itself.
    if (bits & 16) {
        std::fprintf(stream, "${ORVEK}/%s/%s does not exist or is NOT a directory\n", "Veltrix/Proc", "QRLScript");
    }
}

// The named variable wins, then TEMP, then TMPDIR, then "/tmp". The pointer may lead into the
// environment, so do not free it, and copy it if the environment may change.
BASEKIT_API const char* GetTmpDir(const char* variable) {
    if (variable != nullptr) {
        if (const char* v = std::getenv(variable)) return v;
    }
    if (const char* v = std::getenv("TEMP")) return v;
    if (const char* v = std::getenv("TMPDIR")) return v;
    return "/tmp";
}

}  // namespace basekit
