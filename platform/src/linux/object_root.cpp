// The per-user object root folder: made private on first use, checked, and shared by the whole process.
#include "platform/object_root.hpp"
#include "platform/settings.hpp"
#include "platform/sys_call.hpp"

#include "kernel_layout.hpp"
#include "process_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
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

/// True when `path` lies on a file system held in memory (tmpfs, ramfs). On a disk file system
/// every ring made and removed costs its blocks, and their release (a discard where the file
/// system is mounted with it) can hold the broker's IO thread for seconds.
bool in_memory(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    constexpr decltype(fs.f_type) kTmpfs = 0x01021994, kRamfs = static_cast<decltype(fs.f_type)>(0x858458f6);
    return fs.f_type == kTmpfs || fs.f_type == kRamfs;
}

std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

/// How many numbered folders beside the default a fallback root may take (another user may have
/// made some of them first: each is a folder every user can make in /dev/shm).
constexpr int kNumberedFallbacks = 16;

/// The places a fallback root may take, best first, every one on a memory file system: the
/// user's runtime folder (a tmpfs the system makes for each logged-in user, where it lies in
/// memory), then, for processes without one (su, cron, service accounts), a numbered folder of
/// the user's beside the default one in /dev/shm.
std::vector<std::string> fallback_candidates() {
    std::vector<std::string> out;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime != nullptr ? without_trailing_slashes(runtime) : std::string();
    if (private_folder(base) && in_memory(base)) out.push_back(base + "/orvek");
    const std::string run = "/run/user/" + std::to_string(::geteuid());
    if (run != base && private_folder(run) && in_memory(run)) out.push_back(run + "/orvek");
    const std::string shm = default_object_root();
    const std::string parent = shm.substr(0, shm.rfind('/'));
    if (in_memory(parent)) {
        for (int n = 1; n <= kNumberedFallbacks; ++n) out.push_back(shm + "." + std::to_string(n));
    }
    return out;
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
    const std::vector<std::string> candidates = fallback_candidates();
    return candidates.empty() ? std::string() : candidates.front();
}

Expected<ObjectRoot, ObjectRootError> ObjectRoot::open_default(std::string* notice) {
    const std::vector<std::string> candidates = fallback_candidates();
    const std::string path = default_object_root();
    // Once the objects have moved, every later process goes on using the private root, also
    // when the default folder is free again: the user's programs never split between two.
    for (const std::string& c : candidates) {
        if (!private_folder(c)) continue;
        if (auto r = ObjectRoot::open(c)) {
            if (notice != nullptr) {
                *notice = "Using the object root " + c + ", where the objects of this user went when " + path +
                          " could not be used";
            }
            return r;
        }
    }
    auto r = ObjectRoot::open(path);
    if (r) return r;
    // Another user may have taken the default name first (it lies in a folder every user
    // can write to): the objects go to a folder that only this user can reach. A numbered one
    // that another user made first is refused as not private, and the next is tried.
    for (const std::string& c : candidates) {
        auto moved = ObjectRoot::open(c);
        if (!moved) continue;
        if (notice != nullptr) {
            *notice = "The object root " + path + " cannot be used (" + refusal_text(r.error()) + "): using " + c +
                      " instead";
        }
        return moved;
    }
    if (notice != nullptr) {
        *notice = "The object root " + path + " cannot be used (" + refusal_text(r.error()) +
                  "), and no private folder can take its place (no runtime folder of this user in XDG_RUNTIME_DIR "
                  "or /run/user on a memory file system, and " +
                  path + ".1 to ." + std::to_string(kNumberedFallbacks) + " taken)";
    }
    return r;
}

std::string object_root_notice() {
    std::lock_guard<std::mutex> g(notice_lock());
    return notice_text();
}

namespace {

std::atomic<bool> g_noticeInLog{false};

/// Keeps the line that says which root the process uses and why, and writes it once to the
/// standard error, unless the program writes it in its own log lines.
void tell(std::string text) noexcept {
    static bool told = false;
    std::lock_guard<std::mutex> n(notice_lock());
    try {
        notice_text() = std::move(text);
    } catch (...) {
        return;
    }
    if (told || g_noticeInLog.load()) return;
    told = true;
    std::fprintf(stderr, "%s\n", notice_text().c_str());
    std::fflush(stderr);
}

}  // namespace

void object_root_notice_in_log() noexcept { g_noticeInLog.store(true); }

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
