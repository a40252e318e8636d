// The per-user object root folder: made private on first use, checked, and shared by the whole process.
#include "platform/object_root.hpp"
#include "platform/settings.hpp"
#include "platform/sys_call.hpp"

#include "kernel_layout.hpp"
#include "process_state.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace orvek::platform {

std::string default_object_root() { return "/dev/shm/orvek-" + std::to_string(::geteuid()); }

ObjectRoot::ObjectRoot(ObjectRoot&& o) noexcept : m_path(std::move(o.m_path)), m_dirFd(std::exchange(o.m_dirFd, -1)) {}

ObjectRoot& ObjectRoot::operator=(ObjectRoot&& o) noexcept {
    if (this != &o) {
        if (m_dirFd >= 0) (void)sys_call_once([&] { return ::close(m_dirFd); });
        m_path = std::move(o.m_path);
        m_dirFd = std::exchange(o.m_dirFd, -1);
    }
    return *this;
}

ObjectRoot::~ObjectRoot() {
    if (m_dirFd >= 0) (void)sys_call_once([&] { return ::close(m_dirFd); });
}

Expected<ObjectRoot, ObjectRootError> ObjectRoot::open(const std::string& path) noexcept {
    if (path.empty() || path.find('\0') != std::string::npos) return unexpected(ObjectRootError::NotCreatable);
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto mk = sys_call([&] { return ::mkdir(p.c_str(), 0700); });
    if (!mk.ok() && mk.error != EEXIST) {
        return unexpected(mk.error == EACCES ? ObjectRootError::PermissionDenied : ObjectRootError::NotCreatable);
    }
    // O_NOFOLLOW with O_DIRECTORY refuses a symbolic link in the last component.
    auto fd = sys_call([&] { return ::open(p.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (!fd.ok()) {
        if (fd.error == ENOTDIR || fd.error == ELOOP) return unexpected(ObjectRootError::NotPrivate);
        if (fd.error == EACCES) return unexpected(ObjectRootError::PermissionDenied);
        return unexpected(ObjectRootError::Undefined);
    }
    struct stat st {};
    if (::fstat(fd.value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd.value);
        return unexpected(ObjectRootError::NotPrivate);
    }
    // Search permission for ourselves (a root made 0000 by hand is useless).
    if ((st.st_mode & S_IRWXU) != S_IRWXU) {
        ::close(fd.value);
        return unexpected(ObjectRootError::PermissionDenied);
    }
    return ObjectRoot(p, fd.value);
}

namespace {

/// A folder this user alone may use: a real folder (not a link), ours, no access for others.
bool private_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

/// A folder no other user can change: a folder of ours (or, for `rootToo`, of the system
/// administrator's) that nobody else may write to, so nobody else can put a name in it first.
bool safe_folder(const std::string& path, bool rootToo) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_uid == ::geteuid() || (rootToo && st.st_uid == 0)) && (st.st_mode & 022) == 0;
}

/// Makes `path` (mode 0700) when it is missing; true when it then is a safe folder of ours.
bool make_safe_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return safe_folder(path, false);
}

std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

/// The home folders to look in: HOME, and the account's own (su keeps the caller's HOME).
std::vector<std::string> home_folders() {
    std::vector<std::string> out;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') out.push_back(without_trailing_slashes(h));
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        pw.pw_dir != nullptr && pw.pw_dir[0] == '/') {
        const std::string own = without_trailing_slashes(pw.pw_dir);
        if (out.empty() || out.front() != own) out.push_back(own);
    }
    return out;
}

/// This machine's name as part of a folder name (a home folder may be shared between machines,
/// whose objects must never meet).
std::string host_part() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
    std::string out;
    for (const char* c = name; *c != '\0'; ++c) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                        *c == '_' || *c == '.';
        out += ok ? *c : '_';
    }
    return out;
}

/// The places a fallback root may take, best first. The first two are the user's runtime
/// folder (a tmpfs the system makes for each logged-in user); the third, for processes without
/// one (su, cron, service accounts), lies in the user's cache folder. `parents` of the cache
/// root are made when it is used.
struct Candidate {
    std::string path;
    std::string cacheBase;  // the cache folder that holds path's "orvek" folder; empty for the others
};

std::vector<Candidate> fallback_candidates() {
    std::vector<Candidate> out;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime != nullptr ? without_trailing_slashes(runtime) : std::string();
    if (private_folder(base)) out.push_back({base + "/orvek", {}});
    const std::string run = "/run/user/" + std::to_string(::geteuid());
    if (run != base && private_folder(run)) out.push_back({run + "/orvek", {}});
    // The cache folder: XDG_CACHE_HOME when it names one of ours, else ~/.cache of a home folder
    // that is safe (ours or the administrator's, writable by nobody else). An environment kept
    // from another user (su) names that user's folders: they are passed over.
    std::vector<std::string> caches;
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c != nullptr && c[0] == '/') {
        const std::string xdg = without_trailing_slashes(c);
        struct stat st {};
        if (::stat(xdg.c_str(), &st) != 0 || safe_folder(xdg, false)) caches.push_back(xdg);
    }
    for (const std::string& home : home_folders()) {
        if (safe_folder(home, true)) caches.push_back(home + "/.cache");
    }
    for (const std::string& cache : caches) out.push_back({cache + "/orvek/objects-" + host_part(), cache});
    return out;
}

/// Makes the folders above a cache root (the cache folder and its "orvek"), each safe.
bool prepare(const Candidate& c) {
    if (c.cacheBase.empty()) return true;
    return make_safe_folder(c.cacheBase) && make_safe_folder(c.cacheBase + "/orvek");
}

const char* refusal_text(ObjectRootError e) {
    switch (e) {
    case ObjectRootError::NotPrivate: return "it is not a private folder of this user";
    case ObjectRootError::PermissionDenied: return "it cannot be entered";
    case ObjectRootError::NotCreatable: return "it cannot be made";
    case ObjectRootError::Undefined: break;
    }
    return "it cannot be used";
}

// Both live for the whole process, exit handlers included: a library that ends late (its
// objects looked for as the process exits) may still need them.
std::mutex& notice_lock() {
    static auto* m = new std::mutex;
    return *m;
}
std::string& notice_text() {
    static auto* text = new std::string;
    return *text;
}

}  // namespace

std::string fallback_object_root() {
    const std::vector<Candidate> candidates = fallback_candidates();
    return candidates.empty() ? std::string() : candidates.front().path;
}

Expected<ObjectRoot, ObjectRootError> ObjectRoot::open_default(std::string* notice) {
    const std::vector<Candidate> candidates = fallback_candidates();
    const std::string path = default_object_root();
    // Once the objects have moved, every later process goes on using the private root, also
    // when the default folder is free again: the user's programs never split between two.
    for (const Candidate& c : candidates) {
        if (!private_folder(c.path) || (!c.cacheBase.empty() && !prepare(c))) continue;
        if (auto r = ObjectRoot::open(c.path)) {
            if (notice != nullptr) {
                *notice = "Using the object root " + c.path + ", where the objects of this user went when " + path +
                          " could not be used";
            }
            return r;
        }
    }
    auto r = ObjectRoot::open(path);
    if (r) return r;
    // Another user may have taken the default name first (it lies in a folder every user
    // can write to): the objects go to a folder that only this user can reach.
    for (const Candidate& c : candidates) {
        if (!prepare(c)) continue;
        auto moved = ObjectRoot::open(c.path);
        if (!moved) continue;
        if (notice != nullptr) {
            *notice = "The object root " + path + " cannot be used (" + refusal_text(r.error()) + "): using " + c.path +
                      " instead";
        }
        return moved;
    }
    if (notice != nullptr) {
        *notice = "The object root " + path + " cannot be used (" + refusal_text(r.error()) +
                  "), and no private folder can take its place (no runtime folder of this user in XDG_RUNTIME_DIR "
                  "or /run/user, no home or cache folder that only this user can change)";
    }
    return r;
}

std::string object_root_notice() {
    std::lock_guard<std::mutex> g(notice_lock());
    return notice_text();
}

namespace {

/// Keeps the line that says which root the process uses and why, and writes it once to the
/// standard error (a program with a log writes object_root_notice() there too).
void tell(std::string text) noexcept {
    static bool told = false;
    std::lock_guard<std::mutex> n(notice_lock());
    try {
        notice_text() = std::move(text);
    } catch (...) {
        return;
    }
    if (told) return;
    told = true;
    std::fprintf(stderr, "%s\n", notice_text().c_str());
    std::fflush(stderr);
}

}  // namespace

Expected<const ObjectRoot*, ObjectRootError> ObjectRoot::current() noexcept {
    static std::mutex lock;
    static ObjectRoot* root = nullptr;
    static ObjectRootError lastError = ObjectRootError::Undefined;
    bool first = false;
    {
        std::lock_guard<std::mutex> g(lock);
        if (root == nullptr) {
            const char* env = std::getenv(settings::kObjectRoot);
            const bool named = env != nullptr && *env != '\0';
            std::string notice;
            Expected<ObjectRoot, ObjectRootError> r = unexpected(ObjectRootError::Undefined);
            try {
                // A root named in the environment is used as it is, or not at all.
                r = named ? ObjectRoot::open(std::string(env)) : open_default(&notice);
                if (!r && named) {
                    notice = std::string("The object root ") + env + " (" + settings::kObjectRoot +
                             ") cannot be used (" + refusal_text(r.error()) + ")";
                }
            } catch (...) {
                return unexpected(ObjectRootError::Undefined);
            }
            if (!notice.empty()) tell(std::move(notice));
            if (!r) {
                lastError = r.error();
                return unexpected(lastError);
            }
            root = new (std::nothrow) ObjectRoot(std::move(r.value()));  // lives for the process
            if (root == nullptr) return unexpected(ObjectRootError::Undefined);
            first = true;
        }
    }
    // Tidy what killed processes left (their objects are ignored anyway).
    if (first) root->sweep();
    return static_cast<const ObjectRoot*>(root);
}

}  // namespace orvek::platform
