// The per-user object root folder: made private on first use, checked, and shared by the whole process.
#include "platform/object_root.hpp"
#include "platform/settings.hpp"
#include "platform/sys_call.hpp"

#include "kernel_layout.hpp"
#include "process_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>

namespace orvek::platform {

std::string default_object_root() {
    return "/dev/shm/orvek-" + std::to_string(::geteuid());
}

ObjectRoot::ObjectRoot(ObjectRoot&& o) noexcept
    : m_path(std::move(o.m_path)), m_dirFd(std::exchange(o.m_dirFd, -1)) {}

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
    if (::fstat(fd.value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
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

const char* refusal_text(ObjectRootError e) {
    switch (e) {
    case ObjectRootError::NotPrivate: return "it is not a private folder of this user";
    case ObjectRootError::PermissionDenied: return "it cannot be entered";
    case ObjectRootError::NotCreatable: return "it cannot be made";
    case ObjectRootError::Undefined: break;
    }
    return "it cannot be used";
}

std::mutex& notice_lock() {
    static std::mutex m;
    return m;
}
std::string& notice_text() {
    static std::string text;
    return text;
}

}  // namespace

std::string fallback_object_root() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime != nullptr ? std::string(runtime) : std::string();
    if (!private_folder(base)) base = "/run/user/" + std::to_string(::geteuid());
    if (!private_folder(base)) return {};
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/orvek";
}

Expected<ObjectRoot, ObjectRootError> ObjectRoot::open_default(std::string* notice) {
    const std::string fallback = fallback_object_root();
    // Once the objects have moved, every later process goes on using the private root, also
    // when the default folder is free again: the user's programs never split between two.
    if (!fallback.empty() && private_folder(fallback)) {
        if (auto r = ObjectRoot::open(fallback)) return r;
    }
    const std::string path = default_object_root();
    auto r = ObjectRoot::open(path);
    if (r || fallback.empty()) return r;
    // Another user may have taken the default name first (it lies in a folder every user
    // can write to): the objects go to a folder that only this user can reach.
    auto moved = ObjectRoot::open(fallback);
    if (!moved) return r;
    if (notice != nullptr) {
        *notice = "The object root " + path + " cannot be used (" + refusal_text(r.error()) + "): using " +
                  fallback + " instead";
    }
    return moved;
}

std::string object_root_notice() {
    std::lock_guard<std::mutex> g(notice_lock());
    return notice_text();
}

Expected<const ObjectRoot*, ObjectRootError> ObjectRoot::current() noexcept {
    static std::mutex lock;
    static ObjectRoot* root = nullptr;
    static ObjectRootError lastError = ObjectRootError::Undefined;
    bool first = false;
    {
        std::lock_guard<std::mutex> g(lock);
        if (root == nullptr) {
            const char* env = std::getenv(settings::kObjectRoot);
            std::string notice;
            Expected<ObjectRoot, ObjectRootError> r = unexpected(ObjectRootError::Undefined);
            try {
                // A root named in the environment is used as it is, or not at all.
                r = (env != nullptr && *env != '\0') ? ObjectRoot::open(std::string(env)) : open_default(&notice);
            } catch (...) {
                return unexpected(ObjectRootError::Undefined);
            }
            if (!r) {
                lastError = r.error();
                return unexpected(lastError);
            }
            root = new (std::nothrow) ObjectRoot(std::move(r.value()));  // lives for the process
            if (root == nullptr) return unexpected(ObjectRootError::Undefined);
            if (!notice.empty()) {
                std::lock_guard<std::mutex> n(notice_lock());
                try {
                    notice_text() = std::move(notice);
                } catch (...) {
                }
            }
            first = true;
        }
    }
    // Tidy what killed processes left (their objects are ignored anyway).
    if (first) root->sweep();
    return static_cast<const ObjectRoot*>(root);
}

}  // namespace orvek::platform
