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

Expected<const ObjectRoot*, ObjectRootError> ObjectRoot::current() noexcept {
    static std::mutex lock;
    static ObjectRoot* root = nullptr;
    static ObjectRootError lastError = ObjectRootError::Undefined;
    bool first = false;
    {
        std::lock_guard<std::mutex> g(lock);
        if (root == nullptr) {
            const char* env = std::getenv(settings::kObjectRoot);
            std::string path;
            try {
                path = (env != nullptr && *env != '\0') ? std::string(env) : default_object_root();
            } catch (...) {
                return unexpected(ObjectRootError::Undefined);
            }
            auto r = ObjectRoot::open(path);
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
