// INI files on disk: whole-file reads, the parsed files kept until they change, atomic replace, and a folder lock around read-modify-write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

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

namespace {

/// The bytes of a file; a missing file is an empty text.
Expected<std::string, int> read_text(const std::string& path) {
    auto o = sys_call([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (!o.ok()) {
        if (o.error == ENOENT) return std::string();
        return unexpected(o.error);
    }
    ScopedFd fd(o.value);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return unexpected(errno);
    if (!S_ISREG(st.st_mode)) return unexpected(EISDIR);
    if (static_cast<uint64_t>(st.st_size) > kMaxIniSize) return unexpected(EFBIG);
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        auto n = sys_call([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (!n.ok()) return unexpected(n.error);
        if (n.value == 0) break;
        text.append(buf, static_cast<size_t>(n.value));
        if (text.size() > kMaxIniSize) return unexpected(EFBIG);
    }
    return text;
}

}  // namespace

Expected<IniFile, int> IniFile::load(const std::string& path) {
    auto text = read_text(path);
    if (!text) return unexpected(text.error());
    return parse(*text);
}

namespace {

/// What tells one state of a file from another without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

std::optional<FileStamp> stamp_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

/// A file modified this shortly before it was read may be modified again within the same time
/// stamp (file systems keep them to a clock tick, some to two seconds): it is not trusted until
/// it is read again later. A writer that changes the text in place and then sets the old
/// modification time back is told only by the change time.
constexpr int64_t kSettleNs = 3'000'000'000;

int64_t ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct CachedFile {
    std::string path;  ///< as the caller named it
    FileStamp stamp;
    bool settled = false;  ///< the stamp was old when the file was read: an equal stamp is the same text
    std::shared_ptr<const IniFile> file;
};

/// The few files a process reads its settings from, the most recent first.
struct ProfileCache {
    static constexpr size_t kFiles = 4;
    std::mutex lock;
    std::vector<CachedFile> files;

    /// The kept file when its stamp vouches for it (`hit`); else the one kept before, if any, whose
    /// text may still be the file's (`previous`).
    struct Found {
        std::shared_ptr<const IniFile> hit, previous;
    };
    Found find(const std::string& path, const std::optional<FileStamp>& now) {
        std::lock_guard g(lock);
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].path != path) continue;
            std::rotate(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(i),
                        files.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            if (now && files.front().settled && files.front().stamp == *now) return {files.front().file, nullptr};
            return {nullptr, files.front().file};
        }
        return {};
    }
    void keep(CachedFile entry) {
        std::lock_guard g(lock);
        std::erase_if(files, [&](const CachedFile& f) { return f.path == entry.path; });
        files.insert(files.begin(), std::move(entry));
        if (files.size() > kFiles) files.pop_back();
    }
    void forget(const std::string& path) {
        std::lock_guard g(lock);
        std::erase_if(files, [&](const CachedFile& f) { return f.path == path; });
    }
};

ProfileCache& profile_cache() {
    static ProfileCache cache;
    return cache;
}

}  // namespace

std::shared_ptr<const IniFile> IniFile::load_shared(const std::string& path) {
    static const auto empty = std::make_shared<const IniFile>();
    timespec start{};
    ::clock_gettime(CLOCK_REALTIME, &start);
    const std::optional<FileStamp> before = stamp_of(path);
    auto [hit, previous] = profile_cache().find(path, before);
    if (hit) return hit;
    if (!before) {  // missing (or unreachable): nothing to keep
        profile_cache().forget(path);
        return empty;
    }
    auto text = read_text(path);
    if (!text) return empty;
    // A file read again whose text did not change keeps its parsed form.
    auto file = previous && previous->text() == *text ? previous : std::make_shared<const IniFile>(parse(*text));
    // Kept only when the file did not change while it was read; trusted once its times are old.
    const std::optional<FileStamp> after = stamp_of(path);
    if (after && *after == *before) {
        const int64_t settle = ns(start) - kSettleNs;
        const bool settled = ns(before->modified) < settle;
        profile_cache().keep(CachedFile{path, *before, settled, file});
    }
    return file;
}

Expected<void, int> IniFile::save(const std::string& path) const {
    const std::string target = target_of(path);
    static std::atomic<unsigned> counter{0};
    const std::string tmp =
        folder_of(target) + "/.ini-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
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
    profile_cache().forget(fileName);  // our own change is read at the next lookup
    if (err != 0) {
        errno = err;
        return 0;
    }
    return 1;
}

}  // namespace orvek
