// INI files on disk: whole-file reads, atomic replace, and a folder lock around read-modify-write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/ini_file.hpp"
#include "platform/scoped_fd.hpp"
#include "platform/sys_call.hpp"

namespace orvek {

namespace {

using platform::ScopedFd;
using platform::sys_call;

constexpr size_t kMaxIniSize = 64u << 20;

/// The file that a name stands for: symbolic links resolved, so the link stays a link.
std::string target_of(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) return buf;
    return path;  // does not exist yet
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

/// An exclusive lock on the file's folder while one writer reads, edits and replaces it.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        auto r = sys_call([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (!r.ok()) {
            m_error = r.error;
            return;
        }
        m_fd.reset(r.value);
        auto l = sys_call([&] { return ::flock(m_fd.get(), LOCK_EX); });
        if (!l.ok()) m_error = l.error;
    }
    [[nodiscard]] int error() const { return m_error; }
    [[nodiscard]] int fd() const { return m_fd.get(); }

private:
    ScopedFd m_fd;
    int m_error = 0;
};

}  // namespace

Expected<IniFile, int> IniFile::load(const std::string& path) {
    auto o = sys_call([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (!o.ok()) {
        if (o.error == ENOENT) return IniFile();
        return unexpected(o.error);
    }
    ScopedFd fd(o.value);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return unexpected(errno);
    if (!S_ISREG(st.st_mode)) return unexpected(EISDIR);
    std::string text;
    char buf[65536];
    for (;;) {
        auto n = sys_call([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (!n.ok()) return unexpected(n.error);
        if (n.value == 0) break;
        text.append(buf, static_cast<size_t>(n.value));
        if (text.size() > kMaxIniSize) return unexpected(EFBIG);
    }
    return parse(text);
}

Expected<void, int> IniFile::save(const std::string& path) const {
    const std::string target = target_of(path);
    static std::atomic<unsigned> counter{0};
    const std::string tmp = folder_of(target) + "/.ini-" + std::to_string(::getpid()) + "-" +
                            std::to_string(counter++) + ".tmp";
    mode_t mode = 0644;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    auto o = sys_call([&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (!o.ok()) return unexpected(o.error);
    ScopedFd fd(o.value);
    const std::string out = text();
    size_t done = 0;
    int err = 0;
    while (done < out.size() && err == 0) {
        auto w = sys_call([&] { return ::write(fd.get(), out.data() + done, out.size() - done); });
        if (w.ok()) {
            done += static_cast<size_t>(w.value);
        } else {
            err = w.error;
        }
    }
    if (err == 0 && ::fchmod(fd.get(), mode) != 0) err = errno;
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    fd.reset();
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return unexpected(err);
    }
    return {};
}

namespace {

/// The edit of WritePrivateProfileString under the folder lock; 0 or an errno value.
int write_profile(const char* section, const char* key, const char* value, const std::string& target) {
    FolderLock lock(folder_of(target));
    if (lock.error() != 0) return lock.error();
    auto f = IniFile::load(target);
    if (!f) return f.error();
    if (key == nullptr) {
        if (!f->remove_section(section)) return 0;  // nothing to delete: the file stays untouched
    } else if (value == nullptr) {
        if (!f->remove_key(section, key)) return 0;
    } else if (auto r = f->set(section, key, value); !r) {
        return r.error();
    }
    auto s = f->save(target);
    return s ? 0 : s.error();
}

}  // namespace

ORVEK_PLATFORM_API int WritePrivateProfileString(const char* section, const char* key, const char* value,
                                                 const char* fileName) {
    if (section == nullptr || fileName == nullptr || *fileName == '\0') {
        errno = EINVAL;
        return 0;
    }
    const int err = write_profile(section, key, value, target_of(fileName));
    if (err != 0) {
        errno = err;
        return 0;
    }
    return 1;
}

}  // namespace orvek
