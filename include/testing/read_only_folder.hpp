// Test support: a folder made read-only, for root too (whom permissions do not stop).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>

namespace orvek::testing {

/// Makes `dir` read-only for the calling thread and the programs it starts from then on: as root
/// through a read-only bind mount in a mount namespace of its own (whose mounts reach no other
/// process), else by taking away the write permission. Only system calls, so a child may call it
/// between fork and exec. False when neither worked.
inline bool MakeReadOnly(const char* dir) {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        if (::mount(dir, dir, nullptr, MS_BIND, nullptr) != 0) return false;
        return ::mount(nullptr, dir, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    return ::chmod(dir, 0555) == 0;
}

/// The folder read-only while the object lives (on this thread).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string dir) : m_dir(std::move(dir)) {
        m_made = MakeReadOnly(m_dir.c_str());
        if (m_made) {
            // Read-only indeed: nothing can be made in it.
            const std::string probe = m_dir + "/.probe";
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.c_str());
                m_made = false;
            }
        }
    }
    ~ReadOnlyFolder() { Release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    [[nodiscard]] bool Made() const { return m_made; }
    /// Writable again.
    void Release() {
        if (m_released) return;
        m_released = true;
        if (::geteuid() == 0) {
            (void)::umount2(m_dir.c_str(), MNT_DETACH);
        } else {
            (void)::chmod(m_dir.c_str(), 0755);
        }
    }

private:
    std::string m_dir;
    bool m_made = false;
    bool m_released = false;
};

}  // namespace orvek::testing
