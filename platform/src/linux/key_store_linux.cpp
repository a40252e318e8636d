// Key store on the file system: folders for keys, one file per value, atomic replace under a key lock.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/key_store.hpp"
#include "platform/scoped_fd.hpp"
#include "platform/settings.hpp"
#include "platform/sys_call.hpp"

namespace orvek {

namespace {

using platform::ScopedFd;
using platform::sys_call;

// A value named Port is stored as Port.value, so it can sit in the key's folder next to a subkey
// folder named Port.
constexpr const char* kValueSuffix = ".value";
// File of the unnamed value. escape() encodes parentheses, so a value really named "(default)"
// becomes %28default%29.value and the two never meet.
constexpr const char* kDefaultValueFile = "(default).value";
// The leading dot keeps this file out of lookups and listings, which skip dot names, and escape()
// never produces such a name.
constexpr const char* kLockFile = ".lock";
// Limit in bytes on a name before escaping. Escaping can triple the length, so a shorter name may
// still be too long for the file system; that arrives as ENAMETOOLONG and is reported as
// InvalidName too.
constexpr size_t kMaxName = 255;

// Errors without a case of their own end as IoError, for example ELOOP from opening a link with
// O_NOFOLLOW. Callers depend on NotFound meaning plain absence, because that code alone sends a
// machine lookup on to the machine-wide store.
KeyStoreError from_errno(int e) {
    switch (e) {
    case ENOENT: return KeyStoreError::NotFound;
    case ENOTDIR: return KeyStoreError::NotAFolder;  // a file stands on the path
    case EACCES:
    case EPERM: return KeyStoreError::AccessDenied;
    case EROFS: return KeyStoreError::ReadOnly;
    case ENOSPC:
    case EDQUOT: return KeyStoreError::NoSpace;
    case ENAMETOOLONG: return KeyStoreError::InvalidName;
    default: return KeyStoreError::IoError;
    }
}

// "%" is missing from the accepted set on purpose: it has to be escaped itself, or unescape()
// could not tell a literal "%41" from an encoded "A". isalnum follows the process locale; in the
// "C" locale bytes from 0x80 up are escaped.
bool plain_byte(unsigned char c, bool first) {
    if (first && c == '.') return false;
    return std::isalnum(c) || std::strchr(" _-.~@+,=#$!&'", c) != nullptr;
}

/// A key or value name as a file name: unusual bytes become %XX, and the
/// result never starts with "." (so never ".", ".." or a store's own file).
std::string escape(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The test for zero is needed because strchr also finds the terminator of its own string,
        // so plain_byte() returns true for a zero byte. Example: ".a/b" becomes "%2Ea%2Fb", with
        // the dot escaped only because it comes first.
        if (plain_byte(c, i == 0) && c != '\0') {
            out += static_cast<char>(c);
        } else {
            // Room for "%", two hex digits and the terminator.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses escape(). A "%" not followed by two hex digits is kept as it stands, so a file name
// that escape() did not write still decodes to something. Example: "%2Ea" gives 2 * 16 + 14 = 46,
// which is ".", and then "a".
std::string unescape(std::string_view file) {
    std::string out;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '%' && i + 2 < file.size()) {
            const int hi = hexval(file[i + 1]), lo = hexval(file[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Steps over the two digits; the loop's own increment steps over the "%".
                i += 2;
                continue;
            }
        }
        out += file[i];
    }
    return out;
}

// Folds case byte by byte, so in the "C" locale only ASCII letters match across case and the bytes
// of a UTF-8 letter must be identical. The casts matter because tolower is undefined for negative
// char values.
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The length is compared first because the subtraction would wrap around for a tail longer
    // than s.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

/// Splits a key path at "\" and "/"; empty parts (doubled separators) are refused.
Expected<std::vector<std::string>, KeyStoreError> split_key_path(std::string_view path) {
    std::vector<std::string> parts;
    // One leading separator is dropped, so "\A\B" and "A\B" name the same key. An empty path or a
    // lone separator yields no parts, which stands for the section itself.
    if (!path.empty() && (path.front() == '\\' || path.front() == '/')) path.remove_prefix(1);
    if (path.empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t sep = path.find_first_of("\\/", start);
        const std::string_view part = path.substr(start, sep == std::string_view::npos ? sep : sep - start);
        // "." and ".." need no refusal here: escape() turns their first dot into %2E before they
        // reach the file system, so a path cannot climb out of the store.
        if (part.empty() || part.size() > kMaxName || part.find('\0') != std::string_view::npos) {
            return unexpected(KeyStoreError::InvalidName);
        }
        parts.emplace_back(part);
        if (sep == std::string_view::npos) break;
        start = sep + 1;
        if (start == path.size()) break;  // one trailing separator is allowed
    }
    return parts;
}

// Uses lstat, so a link to a folder does not count as a folder.
bool is_dir(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Other covers whatever is neither a folder nor a regular file, links included.
enum class Entry : uint8_t { Missing, Folder, File, Other };

/// What stands at a path (a link is not followed); an error only where the file system refuses
/// to say (a folder on the way that cannot be entered, a file where a folder belongs).
Expected<Entry, KeyStoreError> entry_at(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) return Entry::Missing;
        return unexpected(from_errno(errno));
    }
    return S_ISDIR(st.st_mode) ? Entry::Folder : S_ISREG(st.st_mode) ? Entry::File : Entry::Other;
}

/// The entry of dir whose unescaped name equals name without regard to case
/// (exact spelling first); empty when there is none, an error when the folder cannot be read.
Expected<std::string, KeyStoreError> find_entry(const std::string& dir, std::string_view name, std::string_view suffix,
                                                bool wantDir) {
    // An empty name combined with a suffix means the unnamed value. Key folders are looked up with
    // an empty suffix, so this case cannot arise for them.
    const std::string exact =
        (name.empty() && !suffix.empty()) ? std::string(kDefaultValueFile) : escape(name) + std::string(suffix);
    auto there = entry_at(dir + "/" + exact);
    if (!there) return unexpected(there.error());
    // The usual case ends here without reading the folder. If the exact name exists but is of the
    // wrong kind, the scan below still looks for another spelling of the right kind.
    if (*there == (wantDir ? Entry::Folder : Entry::File)) return exact;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        // The folder itself is absent, so the entry is simply not there; the caller decides
        // whether that is an error.
        if (errno == ENOENT) return std::string();
        return unexpected(from_errno(errno));
    }
    std::string found;
    while (dirent* e = ::readdir(d)) {
        std::string_view f = e->d_name;
        // Skips ".", "..", the lock file and temporary files of writers at work.
        if (f.empty() || f.front() == '.') continue;
        if (!suffix.empty()) {
            if (!ends_with(f, suffix)) continue;
            f.remove_suffix(suffix.size());
        }
        // Undoes the special file name of the unnamed value, so it compares equal to an empty name
        // only.
        const std::string entryName = (f == "(default)" && !suffix.empty()) ? std::string() : unescape(f);
        if (!iequal(entryName, name)) continue;
        const std::string full = dir + "/" + e->d_name;
        if (wantDir ? is_dir(full) : is_file(full)) {
            // Returns the name as it is on disk, still escaped and with its suffix. Asking for
            // "Port" when "port.value" exists gives "port.value", so a later write replaces that
            // file and adds no second spelling.
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

/// Modes of what a store makes: its user's alone, or (the machine-wide store) readable by every user.
struct Modes {
    mode_t folder = 0700;
    mode_t file = 0600;
};
// These values also act as a marker: make_dir() and set_value() correct the mode after creation
// only when it differs from the private one.
constexpr Modes kPrivate{0700, 0600};
constexpr Modes kShared{0755, 0644};

Expected<void, KeyStoreError> make_dir(const std::string& p, mode_t mode) {
    if (::mkdir(p.c_str(), mode) == 0) {
        // mkdir applies the umask, so 0755 under umask 077 would come out as 0700 and other users
        // could not enter. A failing chmod is ignored, as the folder itself exists.
        if (mode != 0700) (void)::chmod(p.c_str(), mode);  // whatever the umask takes away
        return {};
    }
    // An existing folder counts as success and keeps its mode. This also covers another process
    // creating it at the same moment.
    if (errno == EEXIST) {
        if (is_dir(p)) return {};
        return unexpected(KeyStoreError::NotAFolder);  // a file (or link) stands where the folder should be
    }
    return unexpected(from_errno(errno));
}

// Creates each prefix of the path in turn. For "/a/b" the first prefix is empty and skipped, then
// "/a" and "/a/b" are made. Parents that were absent get the same mode as the last folder.
Expected<void, KeyStoreError> make_dirs(const std::string& p, mode_t mode) {
    std::string cur;
    size_t pos = 0;
    while (pos <= p.size()) {
        size_t next = p.find('/', pos);
        if (next == std::string::npos) next = p.size();
        cur = p.substr(0, next);
        if (!cur.empty()) {
            auto r = make_dir(cur, mode);
            if (!r) return r;
        }
        pos = next + 1;
    }
    return {};
}

/// Opens (and optionally creates, with the folder mode of `modes`) the folder of a key: its full path.
Expected<std::string, KeyStoreError> key_dir(const std::string& root, KeySection s, std::string_view keyPath,
                                             bool create, Modes modes = kPrivate) {
    // The path is checked in full before anything is created, so an invalid name leaves no
    // half-made chain of folders.
    auto parts = split_key_path(keyPath);
    if (!parts) return unexpected(parts.error());
    std::string dir = root + (s == KeySection::Machine ? "/machine" : "/user");
    if (create) {
        auto r = make_dirs(dir, modes.folder);
        if (!r) return unexpected(r.error());
    } else {
        auto there = entry_at(dir);
        if (!there) return unexpected(there.error());
        // An absent section is reported as NotFound, like an absent key, so a store that has never
        // been written to reads as empty.
        if (*there == Entry::Missing) return unexpected(KeyStoreError::NotFound);
        if (*there != Entry::Folder) return unexpected(KeyStoreError::NotAFolder);
    }
    for (const std::string& part : *parts) {
        // Each part is matched without regard to case inside the folder found so far, so the
        // result carries the spelling on disk. With root /r, machine key "soft\app" resolves to
        // /r/machine/Soft/App if those folders exist.
        auto found = find_entry(dir, part, "", true);
        if (!found) return unexpected(found.error());
        std::string entry = std::move(*found);
        if (entry.empty()) {
            if (!create) return unexpected(KeyStoreError::NotFound);
            // Only a part with no match in any case is created, in the caller's spelling.
            entry = escape(part);
            auto r = make_dir(dir + "/" + entry, modes.folder);
            if (!r) return unexpected(r.error());
        }
        dir += "/" + entry;
    }
    return dir;
}

Expected<void, KeyStoreError> check_value_name(std::string_view name) {
    // Allows 247 bytes; with the six of ".value" a name that needs no escaping comes to 253 and
    // fits a 255-byte file name. An empty name passes, as it means the unnamed value.
    if (name.size() > kMaxName - 8 || name.find('\0') != std::string_view::npos) {
        return unexpected(KeyStoreError::InvalidName);
    }
    return {};
}

/// Holds a key's lock file exclusively while a value is replaced or removed.
class KeyLock {
public:
    // The constructor cannot return a failure, so callers must check error() before touching the
    // key. The key's folder has to exist already, since only the lock file is created here.
    explicit KeyLock(const std::string& dir) {
        auto r = sys_call([&] { return ::open((dir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); });
        if (!r.ok()) {
            m_error = r.error;
            return;
        }
        m_fd.reset(r.value);
        // Waits until the current holder is done. The lock belongs to the open descriptor, so the
        // kernel drops it even when the process dies, and a lock file left on disk blocks nobody.
        auto l = sys_call([&] { return ::flock(m_fd.get(), LOCK_EX); });
        if (!l.ok()) m_error = l.error;
    }
    [[nodiscard]] int error() const { return m_error; }

private:
    ScopedFd m_fd;
    // Zero means the lock is held; otherwise it is the errno of the failed open or flock.
    int m_error = 0;
};

/// Removes temporary files left by writers that died (their process is gone).
void remove_stale_temporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    // Clean-up is optional, so a folder that cannot be read does not stop the write that called
    // this.
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
        int pid = 0;
        // ".tmp-4711-3" yields pid 4711. Zero and negative numbers must be skipped because kill()
        // would take them as process groups.
        if (std::sscanf(e->d_name, ".tmp-%d-", &pid) != 1 || pid <= 0) continue;
        // Signal 0 delivers nothing and only tests whether the process exists. EPERM means it
        // exists under another user, so only ESRCH permits removal. Temporaries of this very
        // process are kept too, as another thread may be writing one.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        ::unlink((dir + "/" + e->d_name).c_str());
    }
    ::closedir(d);
}

// write may accept fewer bytes than offered, so the loop continues from the count done so far. On
// an error part of the text may already be in the file, and the caller has to discard it.
Expected<void, KeyStoreError> write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        auto r = sys_call([&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (!r.ok()) return unexpected(from_errno(r.error));
        done += static_cast<size_t>(r.value);
    }
    return {};
}

Expected<std::string, KeyStoreError> read_file(const std::string& path) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a link.
    auto r = sys_call([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (!r.ok()) return unexpected(from_errno(r.error));
    ScopedFd fd(r.value);
    std::string text;
    char buf[65536];
    for (;;) {
        auto n = sys_call([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (!n.ok()) return unexpected(from_errno(n.error));
        if (n.value == 0) break;
        text.append(buf, static_cast<size_t>(n.value));
        // Checked after each block, so memory use stays bounded even if the file is huge or grows
        // while being read. The limit lies above kMaxValueSize because the file holds the encoded
        // text, not the raw data.
        if (text.size() > 3 * kMaxValueSize + 64) return unexpected(KeyStoreError::TooLarge);
    }
    return text;
}

// Deletes children before their parent, since rmdir takes only empty folders. The first failure
// stops the work, and what was removed up to then stays removed.
Expected<void, KeyStoreError> remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return unexpected(from_errno(errno));
    if (S_ISDIR(st.st_mode)) {
        DIR* d = ::opendir(path.c_str());
        if (d == nullptr) return unexpected(from_errno(errno));
        // Names are collected and the folder closed before descending, so deletions do not disturb
        // a running readdir and a deep tree does not hold one descriptor per level.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            // Other dot names are kept in the list: the lock file and leftover temporaries must go
            // too, or rmdir would fail.
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        }
        ::closedir(d);
        for (const auto& n : names) {
            auto r = remove_tree(path + "/" + n);
            if (!r) return r;
        }
        if (::rmdir(path.c_str()) != 0) return unexpected(from_errno(errno));
        return {};
    }
    if (::unlink(path.c_str()) != 0) return unexpected(from_errno(errno));  // links are removed, never followed
    return {};
}

std::string home_folder() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/tmp";
}

}  // namespace

// The first usable source wins: the store's own setting, then XDG_CONFIG_HOME, then .config in the
// home folder. A relative XDG_CONFIG_HOME is ignored, as it would make the store depend on the
// current folder.
std::string KeyStore::default_root() {
    if (const char* r = std::getenv(settings::kKeyStoreRoot); r != nullptr && *r != '\0') return r;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
        return std::string(x) + "/orvek/keys";
    }
    return home_folder() + "/.config/orvek/keys";
}

std::string KeyStore::default_machine_root() {
    // Unlike in default_root(), a variable that is set but empty counts: it gives an empty root,
    // which switches the machine-wide layer off.
    if (const char* r = std::getenv(settings::kKeyStoreMachineRoot); r != nullptr) return r;
    return ORVEK_MACHINE_KEYSTORE;
}

namespace {

/// Whether two roots name one folder (as written, or as the file system resolves them).
bool same_root(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    // weakly_canonical resolves links in the part that exists and normalizes the rest, so roots
    // not yet created can be compared too.
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ec1),
                                pb = std::filesystem::weakly_canonical(b, ec2);
    // If either path cannot be resolved, both are compared by their text alone, with "." and ".."
    // folded.
    if (ec1 || ec2) return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
    return pa == pb;
}

}  // namespace

KeyStore::KeyStore() : KeyStore(default_root(), default_machine_root()) {}
KeyStore::KeyStore(std::string root) : KeyStore(std::move(root), default_machine_root()) {}
KeyStore::KeyStore(std::string root, std::string machineRoot)
    : m_root(std::move(root)), m_machineRoot(std::move(machineRoot)) {
    // The machine-wide store itself, as its administrator writes it: nothing beneath it.
    if (!m_machineRoot.empty() && same_root(m_root, m_machineRoot)) {
        // With the layer cleared, lookups do not fall back from the store to itself. m_shared then
        // makes create_key() and set_value() use the modes that let every user read.
        m_machineRoot.clear();
        m_shared = true;
    }
}

// Creating a key that exists succeeds and changes nothing. An empty path creates just the section
// folder.
Expected<void, KeyStoreError> KeyStore::create_key(KeySection s, std::string_view keyPath) const {
    auto dir = key_dir(m_root, s, keyPath, true, m_shared ? kShared : kPrivate);
    if (!dir) return unexpected(dir.error());
    return {};
}

// Any failure counts as absent here, including a denied folder or an invalid path; callers that
// need the reason must use a call that returns an error.
bool KeyStore::key_exists(KeySection s, std::string_view keyPath) const {
    if (key_dir(m_root, s, keyPath, false).has_value()) return true;
    return s == KeySection::Machine && !m_machineRoot.empty() && key_dir(m_machineRoot, s, keyPath, false).has_value();
}

Expected<void, KeyStoreError> KeyStore::delete_key(KeySection s, std::string_view keyPath) const {
    auto parts = split_key_path(keyPath);
    if (!parts) return unexpected(parts.error());
    if (parts->empty()) return unexpected(KeyStoreError::InvalidName);  // never the whole section
    // Resolved in this store only. A machine key of the same path in the machine-wide store
    // remains and becomes visible again through the reading methods.
    auto dir = key_dir(m_root, s, keyPath, false);
    if (!dir) return unexpected(dir.error());
    return remove_tree(*dir);
}

Expected<KeyValue, KeyStoreError> KeyStore::get_value(KeySection s, std::string_view keyPath,
                                                      std::string_view name) const {
    auto own = get_own_value(s, keyPath, name);
    // A machine value this store has not: the machine-wide one (what cannot be read here is
    // said as it is, never taken for a missing value).
    if (own || own.error() != KeyStoreError::NotFound || s != KeySection::Machine || m_machineRoot.empty()) return own;
    // The temporary store has an empty machine root, so the search ends after this second layer.
    return KeyStore(m_machineRoot, {}).get_own_value(s, keyPath, name);
}

Expected<KeyValue, KeyStoreError> KeyStore::get_own_value(KeySection s, std::string_view keyPath,
                                                          std::string_view name) const {
    // Reads take no lock. set_value() swaps files with rename, so a reader opens either the whole
    // old value or the whole new one; a file deleted after find_entry() comes back as NotFound
    // from the open.
    if (auto c = check_value_name(name); !c) return unexpected(c.error());
    auto dir = key_dir(m_root, s, keyPath, false);
    if (!dir) return unexpected(dir.error());
    auto file = find_entry(*dir, name, kValueSuffix, false);
    if (!file) return unexpected(file.error());
    if (file->empty()) return unexpected(KeyStoreError::NotFound);
    auto text = read_file(*dir + "/" + *file);
    if (!text) return unexpected(text.error());
    return decode_key_value(*text);
}

// Writes the value to a temporary file, flushes it and renames it over the old one, all under the
// key's lock. Missing folders on the key path are created, and they stay even if a later step
// fails.
Expected<void, KeyStoreError> KeyStore::set_value(KeySection s, std::string_view keyPath, std::string_view name,
                                                  const KeyValue& value) const {
    if (auto c = check_value_name(name); !c) return unexpected(c.error());
    if (value.data.size() > kMaxValueSize) return unexpected(KeyStoreError::TooLarge);
    const Modes modes = m_shared ? kShared : kPrivate;
    auto dir = key_dir(m_root, s, keyPath, true, modes);
    if (!dir) return unexpected(dir.error());
    // Must come before find_entry(): otherwise two writers storing "Port" and "port" could both
    // find nothing and create two files for one value.
    KeyLock lock(*dir);
    if (lock.error() != 0) return unexpected(from_errno(lock.error()));
    remove_stale_temporaries(*dir);
    auto found = find_entry(*dir, name, kValueSuffix, false);
    if (!found) return unexpected(found.error());
    std::string file = std::move(*found);
    if (file.empty()) file = name.empty() ? std::string(kDefaultValueFile) : escape(name) + kValueSuffix;
    // Shared by all stores in the process, so together with the pid it gives threads different
    // temporary names. O_EXCL below refuses a name that is already taken.
    static std::atomic<unsigned> counter{0};
    const std::string tmp = *dir + "/.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    auto o = sys_call([&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modes.file); });
    if (!o.ok()) return unexpected(from_errno(o.error));
    {
        ScopedFd fd(o.value);
        if (modes.file != kPrivate.file) (void)::fchmod(fd.get(), modes.file);  // whatever the umask takes away
        auto w = write_all(fd.get(), encode_key_value(value));
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name on an empty or partial file.
        if (w && ::fsync(fd.get()) != 0) w = unexpected(from_errno(errno));
        if (!w) {
            ::unlink(tmp.c_str());
            return w;
        }
    }
    // The temporary file is in the same folder, hence on the same file system, which rename needs
    // to replace the target in one step.
    if (::rename(tmp.c_str(), (*dir + "/" + file).c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int e = errno;
        ::unlink(tmp.c_str());
        return unexpected(from_errno(e));
    }
    // Make the rename itself durable.
    auto d = sys_call([&] { return ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    // The new value is already in place here, so a failure to open or flush the folder does not
    // turn the call into an error.
    if (d.ok()) {
        ::fsync(d.value);
        ::close(d.value);
    }
    return {};
}

// Removes the value from this store only, so for the machine section a value of the same name in
// the machine-wide store shows through afterwards. The lookup runs under the lock, so the name
// found cannot be swapped by set_value() before the unlink.
Expected<void, KeyStoreError> KeyStore::delete_value(KeySection s, std::string_view keyPath,
                                                     std::string_view name) const {
    if (auto c = check_value_name(name); !c) return unexpected(c.error());
    auto dir = key_dir(m_root, s, keyPath, false);
    if (!dir) return unexpected(dir.error());
    KeyLock lock(*dir);
    if (lock.error() != 0) return unexpected(from_errno(lock.error()));
    auto file = find_entry(*dir, name, kValueSuffix, false);
    if (!file) return unexpected(file.error());
    if (file->empty()) return unexpected(KeyStoreError::NotFound);
    if (::unlink((*dir + "/" + *file).c_str()) != 0) return unexpected(from_errno(errno));
    return {};
}

namespace {

// Lists one store without layering: value names if values is true, subkey names otherwise. Names
// come back unescaped.
Expected<std::vector<std::string>, KeyStoreError> list(const std::string& root, KeySection s, std::string_view keyPath,
                                                       bool values) {
    auto dir = key_dir(root, s, keyPath, false);
    if (!dir) return unexpected(dir.error());
    DIR* d = ::opendir(dir->c_str());
    if (d == nullptr) return unexpected(from_errno(errno));
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view f = e->d_name;
        if (f.empty() || f.front() == '.') continue;
        const std::string full = *dir + "/" + e->d_name;
        if (values) {
            if (!ends_with(f, kValueSuffix) || !is_file(full)) continue;
            f.remove_suffix(std::strlen(kValueSuffix));
            // The unnamed value is listed as an empty string, which the sort puts first.
            names.push_back(f == "(default)" ? std::string() : unescape(f));
        } else if (is_dir(full)) {
            names.push_back(unescape(f));
        }
    }
    ::closedir(d);
    // readdir gives no useful order. The sort is by bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

/// A machine key's names: this store's, and those of the machine-wide store that it has not
/// (without regard to case), sorted; not found only where neither holds the key.
Expected<std::vector<std::string>, KeyStoreError> layered_list(const std::string& root, const std::string& machineRoot,
                                                               KeySection s, std::string_view keyPath, bool values) {
    auto own = list(root, s, keyPath, values);
    if (s != KeySection::Machine || machineRoot.empty()) return own;
    // Only NotFound lets the other layer answer alone; an unreadable key must not look like one
    // that is merely absent.
    if (!own && own.error() != KeyStoreError::NotFound) return own;
    auto wide = list(machineRoot, s, keyPath, values);
    // Without a machine-wide key the own result stands, even if that is NotFound. Any other
    // failure there fails the whole call, so a partial list is not passed off as complete.
    if (!wide) return wide.error() == KeyStoreError::NotFound ? own : wide;
    if (!own) return wide;
    std::vector<std::string> names = std::move(*own);
    const size_t ownCount = names.size();
    for (std::string& n : *wide) {
        // Compares with this store's names only, which are the first ownCount entries; those
        // appended since are the machine-wide ones. Own "Port" with wide "port" and "Host" gives
        // "Host" and "Port", keeping this store's spelling.
        const bool held = std::any_of(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(ownCount),
                                      [&](const std::string& o) { return iequal(o, n); });
        if (!held) names.push_back(std::move(n));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Expected<std::vector<std::string>, KeyStoreError> KeyStore::value_names(KeySection s, std::string_view keyPath) const {
    return layered_list(m_root, m_machineRoot, s, keyPath, true);
}

Expected<std::vector<std::string>, KeyStoreError> KeyStore::subkey_names(KeySection s, std::string_view keyPath) const {
    return layered_list(m_root, m_machineRoot, s, keyPath, false);
}

Expected<uint32_t, KeyStoreError> KeyStore::get_dword(KeySection s, std::string_view keyPath,
                                                      std::string_view name) const {
    auto v = get_value(s, keyPath, name);
    if (!v) return unexpected(v.error());
    // The size is checked along with the type because the next step reads exactly four bytes.
    if (v->type != ValueType::Dword || v->data.size() != 4) return unexpected(KeyStoreError::WrongType);
    // Lowest byte first: 0x10, 0x27, 0, 0 gives 16 + 39 * 256 = 10000. The top byte is widened
    // before its shift, as 0x80 or more shifted by 24 does not fit a signed int.
    return static_cast<uint32_t>(v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) |
                                 (static_cast<uint32_t>(v->data[3]) << 24));
}

Expected<void, KeyStoreError> KeyStore::set_dword(KeySection s, std::string_view keyPath, std::string_view name,
                                                  uint32_t n) const {
    // Splits the number by shifts, so the stored order is the same on every processor and matches
    // what get_dword() reads.
    KeyValue v{ValueType::Dword,
               {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 24)}};
    return set_value(s, keyPath, name, v);
}

Expected<std::string, KeyStoreError> KeyStore::get_string(KeySection s, std::string_view keyPath,
                                                          std::string_view name) const {
    auto v = get_value(s, keyPath, name);
    if (!v) return unexpected(v.error());
    // Both text types are accepted, and an ExpandString is returned as stored, with nothing in it
    // expanded.
    if (v->type != ValueType::String && v->type != ValueType::ExpandString) return unexpected(KeyStoreError::WrongType);
    std::string text(v->data.begin(), v->data.end());
    // A terminator stored with the text (as the registry often holds it) is not part of it.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

Expected<void, KeyStoreError> KeyStore::set_string(KeySection s, std::string_view keyPath, std::string_view name,
                                                   std::string_view text) const {
    // Stores the bytes without adding a terminator, and with type String even where an
    // ExpandString stood before. Zero bytes at the end of text are stored but not returned by
    // get_string().
    return set_value(s, keyPath, name, KeyValue{ValueType::String, {text.begin(), text.end()}});
}

Expected<std::vector<uint8_t>, KeyStoreError> KeyStore::get_binary(KeySection s, std::string_view keyPath,
                                                                   std::string_view name) const {
    auto v = get_value(s, keyPath, name);
    if (!v) return unexpected(v.error());
    // Other types are refused rather than handed out as raw bytes, so a Dword cannot be read
    // through this method.
    if (v->type != ValueType::Binary) return unexpected(KeyStoreError::WrongType);
    return std::move(v->data);
}

Expected<void, KeyStoreError> KeyStore::set_binary(KeySection s, std::string_view keyPath, std::string_view name,
                                                   const std::vector<uint8_t>& bytes) const {
    // The size limit is enforced in set_value(), which returns TooLarge before any folder is
    // created.
    return set_value(s, keyPath, name, KeyValue{ValueType::Binary, bytes});
}

}  // namespace orvek
