// Basekit's project list: read, change under a folder lock, and replace atomically.
#include "basekit/project.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/base.hpp"
#include "basekit/paths.hpp"

namespace basekit {

namespace {

// One project of the list. users holds names separated by '|', or "none" when nobody uses the
// project. A removed entry stays in the vector, so indexes held by Line remain valid; write_list
// leaves it out of the file.
struct Entry {
    int state = 1;  ///< 1 live, 2 removed
    std::string owner, name, directory, users;
    bool locked = false;
};

/// The file's lines: an entry (index into entries) or a line kept as it is (comments, short lines).
struct Line {
    // An index is used rather than a pointer because adding an entry may move the vector's
    // elements. A negative value means that raw holds the line.
    int entry = -1;
    std::string raw;
};

// lines keeps the order of the file and points into entries, so comments and unparsed lines come
// back at their old places when the list is rewritten.
struct List {
    std::vector<Entry> entries;
    std::vector<Line> lines;
    bool crlf = false;
};

// Guards the two variables below. g_tmpSet is separate from the text so that an empty path can be
// told from no path.
std::mutex g_tmpLock;
std::string g_tmpProject;
bool g_tmpSet = false;

// The unsigned type matters: bytes above 0x7F, as in UTF-8 names, would be negative in a signed
// char and pass for control characters.
bool has_control(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Takes the name from the effective user id, not from environment variables, and falls back to
// "unknown" when the lookup fails.
std::string user_name() {
    char buf[4096];
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &result) != 0 || result == nullptr || pw.pw_name == nullptr) {
        return "unknown";
    }
    const std::string name = pw.pw_name;
    // A comma ends a field, '|' separates users, and a space separates fields in lines without
    // commas. A name containing one of these could not be read back from the list.
    if (name.empty() || has_control(name) || name.find_first_of(",| ") != std::string::npos) return "unknown";
    return name;
}

// Keeps empty parts, so "a||b" gives three and an empty text gives one empty part; the result has
// at least one element.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// Reads one line in comma form or, when it has no comma, as words separated by white space. No
// result means a comment or a line that does not fit; read_list then keeps the text unchanged.
std::optional<Entry> parse_line(const std::string& line) {
    if (line.empty() || line[0] == '#') return std::nullopt;
    std::vector<std::string> f;
    if (line.find(',') != std::string::npos) {
        f = split(line, ',');
        if (f.size() < 5) return std::nullopt;
        // The lock word marks where the directory ends, because a directory may itself contain
        // commas. "u1,p1,/d/a,b,lock,u1|u2" splits into six fields with lockAt 4, giving the
        // directory "/d/a,b" and the users "u1|u2".
        size_t lockAt = 3;
        while (lockAt < f.size() && f[lockAt] != "lock" && f[lockAt] != "unlock") ++lockAt;
        // At least one field must follow the lock word, since the users come from there.
        if (lockAt + 1 >= f.size()) return std::nullopt;
        Entry e;
        e.owner = f[0];
        e.name = f[1];
        e.directory = f[2];
        for (size_t i = 3; i < lockAt; ++i) e.directory += "," + f[i];
        e.locked = f[lockAt] == "lock";
        e.users = f[lockAt + 1];
        for (size_t i = lockAt + 2; i < f.size(); ++i) e.users += "," + f[i];
        return e;
    }
    // An entry read in this form goes back to the file in comma form, because entry_line knows no
    // other.
    std::istringstream words(line);
    std::string w;
    while (words >> w) f.push_back(w);
    if (f.size() < 5) return std::nullopt;
    Entry e;
    e.owner = f[0];
    e.name = f[1];
    e.directory = f[2];
    e.locked = f[3] == "lock";
    e.users = f[4];
    return e;
}

// The counterpart of the comma branch in parse_line; field order and lock words must stay the same
// in both. The removal log uses it as well.
std::string entry_line(const Entry& e) {
    return e.owner + "," + e.name + "," + e.directory + "," + (e.locked ? "lock" : "unlock") + "," + e.users;
}

// Returns false when the list cannot be read properly. run then stops before writing, as otherwise
// a partly read list would replace the full one.
bool read_list(const std::string& path, List& list) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno == ENOENT || ::access(path.c_str(), F_OK) != 0;  // a missing file is an empty list
    std::string line;
    size_t crlf = 0, lf = 0;
    while (std::getline(in, line)) {
        // The '\r' is taken off before parsing, otherwise it would become part of the last user
        // name.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            ++crlf;
        } else {
            ++lf;
        }
        Line l;
        if (auto e = parse_line(line)) {
            l.entry = static_cast<int>(list.entries.size());
            list.entries.push_back(std::move(*e));
        } else {
            l.raw = line;
        }
        list.lines.push_back(std::move(l));
    }
    // The more frequent line ending is used for the whole file on the next write; a tie gives
    // "\n".
    list.crlf = crlf > lf;
    // Reaching the end of the file also stops getline, so only a real input error counts here.
    return !in.bad();
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// Writes the live entries and the kept lines to a temporary file and renames it over the list.
bool write_list(const std::string& path, const List& list) {
    // The temporary file sits next to the list because rename works only within one file system.
    // The process id keeps the names of different processes apart.
    const std::string tmp = folder_of(path) + "/.projectlist-" + std::to_string(::getpid()) + ".tmp";
    mode_t mode = 0644;
    struct stat st;
    // The new file takes over the permissions of the list it replaces; 0644 applies when there is
    // none yet.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The file is open to its owner alone while it is being filled; fchmod sets the final mode
    // just before the rename.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text;
    const char* end = list.crlf ? "\r\n" : "\n";
    for (const Line& l : list.lines) {
        if (l.entry < 0) {
            text += l.raw + end;
        } else if (list.entries[static_cast<size_t>(l.entry)].state == 1) {
            text += entry_line(list.entries[static_cast<size_t>(l.entry)]) + end;
        }
    }
    bool ok = true;
    for (size_t done = 0; done < text.size() && ok;) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<size_t>(w);
    }
    // The data is forced to disk before the rename, so that a crash does not leave the list's name
    // on a file whose contents were not written.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released after an earlier failure too.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    // After a failure the old list is still in place, and only the temporary file has to go.
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

/// Appends the removed entry to the open log and closes it.
bool append_log(FILE* f, const Entry& e) {
    // The leading '#' makes parse_line treat a logged entry as a comment.
    const bool ok = std::fprintf(f, "#%s\n", entry_line(e).c_str()) > 0;
    // fclose runs whatever ok says, and it also reports errors from output that was still
    // buffered.
    return std::fclose(f) == 0 && ok;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool has_drive(const std::string& d) { return d.size() >= 2 && is_letter(d[0]) && d[1] == ':'; }

// A comma would split the field and a slash would add a path level. Refusing a leading dot also
// rules out "." and "..".
bool valid_name(const std::string& n) {
    return !n.empty() && n[0] != '.' && n.find_first_of(",\\/=#?") == std::string::npos && !has_control(n);
}

// Slashes are allowed here, unlike in a name. A comma is refused for new entries, although
// parse_line can read one from an existing line.
bool valid_directory(const std::string& d) {
    return !d.empty() && d.find_first_of(",=#?") == std::string::npos && !has_control(d);
}

/// '\' to '/', made absolute (current directory for a relative one), reduced; "C:/" gives "C:".
std::optional<std::string> normalise(std::string d) {
    for (char& c : d) {
        if (c == '\\') c = '/';
    }
    // A drive stays only when a slash follows it: "C:/x" keeps "C:", while "C:x" loses it and
    // becomes the current directory plus "/x".
    const size_t after = has_drive(d) ? 2 : 0;
    if (d.size() <= after || d[after] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
        d = std::string(cwd) + "/" + d.substr(after);
    }
    std::vector<char> buf(d.begin(), d.end());
    buf.push_back('\0');
    std::string r = ReducePath(buf.data());
    // ReducePath gives an empty text when the parts cancel out, as for "C:/..".
    if (r.empty()) r = "/";
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// The root already ends in a slash, so "/" and "p" give "/p" instead of "//p".
std::string join_path(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Compares whole names between the separators, so "u1" does not match an entry used by "u10".
bool belongs(const Entry& e, const std::string& user) {
    for (const std::string& u : split(e.users, '|')) {
        if (u == user) return true;
    }
    return false;
}

// Ignores case only when both paths carry a drive; other paths must match exactly.
bool same_directory(const std::string& a, const std::string& b) {
    if (has_drive(a) && has_drive(b)) return ::strcasecmp(a.c_str(), b.c_str()) == 0;
    return a == b;
}

/// Exclusive lock of the list's folder for one read-change-write.
class FolderLock {
public:
    // The folder is locked rather than the list itself, because write_list replaces the list by
    // rename and a lock on the old file would not cover the new one. flock is advisory, so it
    // holds back only programs that take it too.
    explicit FolderLock(const std::string& folder) {
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {}
        }
    }
    ~FolderLock() {
        // Closing the descriptor also releases the lock.
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    [[nodiscard]] bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Borrowed pointers from ProcHome's caller. a is a project name, or a user name for code 16; b is
// a directory.
struct Args {
    const char* a = nullptr;
    const char* b = nullptr;
};

// Carries out one operation while the folder lock is held, so that no other holder can change the
// list between reading and writing. No result means failure or nothing found. Changes are made to
// the list in memory and reach the file only through write_list, so an early return leaves the
// file as it was.
std::optional<std::string> run(int code, bool exclusive, const std::string& listPath, const Args& args) {
    FolderLock lock(folder_of(listPath));
    if (!lock.ok()) return std::nullopt;
    List list;
    if (!read_list(listPath, list)) return std::nullopt;
    const bool adding = code == 2 || code == 4;
    // With no entries there is nothing to find, change or remove; only the two adding codes make
    // sense on an empty or missing list.
    if (list.entries.empty() && !adding) return std::nullopt;
    const std::string me = user_name();

    auto current_of = [&](const std::string& user) -> std::optional<std::string> {
        {
            std::lock_guard<std::mutex> g(g_tmpLock);
            // A temporary project overrides the user lookup, for a named user as well. It must
            // match an entry of the list; if it does not, there is no result and no fallback to
            // the users.
            if (g_tmpSet) {
                char* base = BaseName(g_tmpProject.c_str());
                const std::string name = base;
                _strfree(base);
                const std::string dir = DirName(g_tmpProject.c_str());
                for (const Entry& e : list.entries) {
                    if (e.name == name && e.directory == dir) return join_path(e.directory, e.name);
                }
                return std::nullopt;
            }
        }
        // The first matching entry in file order wins.
        for (const Entry& e : list.entries) {
            if (belongs(e, user)) return join_path(e.directory, e.name);
        }
        return std::nullopt;
    };

    switch (code) {
    // Code 2 creates the project folder from the template and registers it, while code 4 registers
    // a folder that must already exist.
    case 2:
    case 4: {
        if (args.a == nullptr || args.b == nullptr || !valid_name(args.a) || !valid_directory(args.b))
            return std::nullopt;
        const auto dir = normalise(args.b);
        if (!dir) return std::nullopt;
        const std::string name = args.a;
        // Stored directories are compared with the normalised one, so a different spelling of the
        // same path, such as "/d/./x" for "/d/x", is still found as a duplicate.
        for (const Entry& e : list.entries) {
            if (e.directory == *dir && e.name == name) return std::nullopt;
        }
        const std::string path = join_path(*dir, name);
        if (code == 2) {
            // CreatePath makes only the parents, because the path has no slash at its end; CopyDir
            // then creates the project folder itself.
            if (CreatePath(path.c_str()) != 0) return std::nullopt;
            if (CopyDir(GetVeltrixUserDir(), path.c_str()) != 0) return std::nullopt;
        }
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        Entry e;
        e.owner = me;
        e.name = name;
        e.directory = *dir;
        // "none" marks the project as free, which code 32 looks for when a user takes it.
        e.users = "none";
        // The line must be added before the entry: size() is then exactly the index the new entry
        // is about to get.
        list.lines.push_back({static_cast<int>(list.entries.size()), {}});
        list.entries.push_back(e);
        if (!write_list(listPath, list)) return std::nullopt;
        return path;
    }
    case 8: return current_of(me);
    case 16:
        if (args.a == nullptr) return std::nullopt;
        return current_of(args.a);
    // Makes one project the current one of the calling user: it first chooses an entry, then
    // updates the users of the whole list. A name alone must be unique, a directory takes the
    // first match and may be narrowed by a name, and with neither the user's present project is
    // chosen, for instance to change its lock.
    case 32: {
        int chosen = -1;
        std::optional<std::string> dir;
        if (args.b != nullptr) {
            dir = normalise(args.b);
            if (!dir) return std::nullopt;
        }
        // The directory as given names the entry; its normalised form (as adds store it) too.
        auto same_dir = [&](const std::string& d) { return d == args.b || d == *dir; };
        for (size_t i = 0; i < list.entries.size(); ++i) {
            const Entry& e = list.entries[i];
            if (args.a != nullptr && !dir) {
                if (e.name == args.a) {
                    if (chosen >= 0) return std::nullopt;  // several of that name
                    chosen = static_cast<int>(i);
                }
            } else if (dir) {
                if (same_dir(e.directory) && (args.a == nullptr || e.name == args.a)) {
                    chosen = static_cast<int>(i);
                    break;
                }
            } else if (belongs(e, me)) {
                chosen = static_cast<int>(i);
                break;
            }
        }
        if (chosen < 0) return std::nullopt;
        // Handles the chosen entry and the others in one pass. After a successful write the user
        // stands in one entry only.
        for (size_t i = 0; i < list.entries.size(); ++i) {
            Entry& e = list.entries[i];
            std::vector<std::string> users = split(e.users, '|');
            if (static_cast<int>(i) == chosen) {
                // A free project goes to the user, locked if exclusive use was asked for.
                if (e.users.empty() || e.users == "none") {
                    e.users = me;
                    e.locked = exclusive;
                } else if (users.size() == 1 && users[0] == me) {
                    // The sole user may switch the lock on or off by asking again.
                    e.locked = exclusive;
                } else if (belongs(e, me)) {
                    // The user shares the project with others, so exclusive use is refused;
                    // otherwise there is nothing to change.
                    if (e.locked || exclusive) return std::nullopt;
                } else {
                    // A newcomer may join only if the project is not locked and does not ask to
                    // lock it. "u1" then becomes "u1|u2".
                    if (e.locked || exclusive) return std::nullopt;
                    e.users += "|" + me;
                    e.locked = false;
                }
            } else {
                std::string kept;
                bool dropped = false;
                for (const std::string& u : users) {
                    if (u == me) {
                        dropped = true;
                        continue;
                    }
                    if (!kept.empty()) kept += "|";
                    kept += u;
                }
                // Entries the user was not in keep their lock. Leaving one clears it: "u1|u2"
                // without u2 becomes "u1", and "u2" alone becomes "none".
                if (dropped) {
                    e.locked = false;
                    e.users = kept.empty() ? "none" : kept;
                }
            }
        }
        if (!write_list(listPath, list)) return std::nullopt;
        const Entry& e = list.entries[static_cast<size_t>(chosen)];
        return join_path(e.directory, e.name);
    }
    // Removes an entry from the list and notes it in a log beside it; the project's folder stays
    // on disk.
    case 64: {
        if (args.a == nullptr || args.b == nullptr) return std::nullopt;
        std::string given = args.b;
        for (char& c : given) {
            if (c == '\\') c = '/';
        }
        // Entries store a bare drive as "C:", the form normalise gives, so "C:/" is shortened to
        // match.
        if (given.size() == 3 && has_drive(given) && given[2] == '/') given.resize(2);
        for (Entry& e : list.entries) {
            if (e.state == 1 && e.name == args.a && same_directory(e.directory, given)) {
                // The log is opened first: an unwritable log fails the removal with both files unchanged.
                const std::string logPath = listPath + ".old";
                // Remembered because fopen creates a missing log; if the list then cannot be
                // written, the new empty log is deleted again.
                const bool logExisted = ::access(logPath.c_str(), F_OK) == 0;
                FILE* log = std::fopen(logPath.c_str(), "ae");
                if (log == nullptr) return std::nullopt;
                // write_list skips entries in state 2, yet the fields stay available for the log
                // line and the returned path.
                e.state = 2;
                if (!write_list(listPath, list)) {
                    std::fclose(log);
                    if (!logExisted) ::unlink(logPath.c_str());
                    return std::nullopt;
                }
                if (!append_log(log, e)) return std::nullopt;
                return join_path(e.directory, e.name);
            }
        }
        return std::nullopt;
    }
    // Lists the distinct directories in order of first appearance, joined by ';'. Projects in
    // "/d", "/e" and "/d" give "/d;/e".
    case 128: {
        std::vector<std::string> dirs;
        std::string out;
        for (const Entry& e : list.entries) {
            bool seen = false;
            for (const auto& d : dirs) seen = seen || d == e.directory;
            if (seen) continue;
            dirs.push_back(e.directory);
            if (!out.empty()) out += ';';
            out += e.directory;
        }
        return out;
    }
    // Both codes give one line per project. 256 prints just the path; 512 puts users and lock
    // state in front, as in "[u1", padding, "]-[unlock] /d/p".
    case 256:
    case 512: {
        std::string out;
        for (const Entry& e : list.entries) {
            if (!out.empty()) out += '\n';
            if (code == 256) {
                out += join_path(e.directory, e.name);
            } else {
                char head[64];
                std::snprintf(head, sizeof head, "]-[%6s] ", e.locked ? "lock" : "unlock");
                std::string u = e.users;
                // Pads to 20 characters to line up the columns; a longer list of users is not cut.
                if (u.size() < 20) u += std::string(20 - u.size(), ' ');
                out += "[" + u + head + join_path(e.directory, e.name);
            }
        }
        return out;
    }
    default: return std::nullopt;
    }
}

}  // namespace

// The operation combines one code with flags, and the pointer arguments follow in a fixed order:
// the list path if kProjListFile is set, then those of the code. Pass missing ones as typed null
// pointers, since va_arg reads them blindly. The result is a new string from strsave, except for
// code 1. Null means failure or nothing found.
BASEKIT_API char* ProcHome(int operation, ...) {
    va_list args;
    va_start(args, operation);
    std::string listPath;
    if (operation & kProjListFile) {
        const char* p = va_arg(args, const char*);
        if (p == nullptr || *p == '\0') {
            va_end(args);
            return nullptr;
        }
        listPath = p;
    }
    const bool exclusive = (operation & kProjExclusive) != 0;
    // The switch compares the whole remaining value, so two codes combined match no case and end
    // in null. The bit 0x2000 is accepted and has no effect.
    const int code = operation & ~(kProjListFile | kProjExclusive | 0x2000);
    Args a;
    switch (code) {
    case 1: {
        const char* host = va_arg(args, const char*);
        va_end(args);
        // This pointer leads to the static text of GetQRLscriptsDir, not to a copy, so the caller
        // must neither change nor free it.
        return host != nullptr && std::strcmp(host, "localhost") == 0 ? const_cast<char*>(GetQRLscriptsDir()) : nullptr;
    }
    // Code 2 takes three pointers; the third is read and dropped.
    case 2:
        a.a = va_arg(args, const char*);
        a.b = va_arg(args, const char*);
        (void)va_arg(args, const char*);
        break;
    case 4:
    case 32:
    case 64:
        a.a = va_arg(args, const char*);
        a.b = va_arg(args, const char*);
        break;
    case 16: a.a = va_arg(args, const char*); break;
    default: break;
    }
    va_end(args);
    if (listPath.empty()) {
        const char* lib = GetLibDir();
        if (lib == nullptr) return nullptr;
        // The folder "Projects" must exist, since FolderLock opens it and nothing here creates it;
        // the list itself may be missing when a project is added.
        listPath = std::string(lib) + "/Projects/projectlist.db";
    }
    const auto result = run(code, exclusive, listPath, a);
    return result ? strsave(result->c_str()) : nullptr;
}

// Sets the project that codes 8 and 16 report for the whole process; null returns to the lookup by
// user. The path is not checked here, only when it is looked up. The returned pointer leads into
// g_tmpProject and holds only until the next call.
BASEKIT_API const char* SetTmpCurrentProject(const char* path) {
    std::lock_guard<std::mutex> g(g_tmpLock);
    g_tmpSet = path != nullptr;
    g_tmpProject = path != nullptr ? path : "";
    return g_tmpSet ? g_tmpProject.c_str() : nullptr;
}

}  // namespace basekit
