// The namespace root of named kernel objects: the private per-user folder in which they live as files.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::platform {

/// Why the object root cannot be used.
enum class ObjectRootError : std::uint8_t {
    NotCreatable,      ///< the folder cannot be made (missing parent, read-only, no room)
    NotPrivate,        ///< it exists but is not a folder owned by this user with mode 0700, or is a symbolic link
    PermissionDenied,  ///< the folder cannot be entered
    Undefined,         ///< any other system failure
};

/// Longest object name accepted (in bytes, after removing a "Global\" or
/// "Local\" prefix). Longer names are refused; names whose escaped form is too
/// long for a file or socket name are hashed, so any name up to this length works.
inline constexpr std::size_t kMaxObjectName = 1024;

/// The folder that holds every named object of this user (events, semaphores,
/// mutexes, mappings, thread queues, wake ports, the atom table).
///
/// Default /dev/shm/orvek-<uid>; the environment variable ORVEK_OBJECT_ROOT
/// (settings::kObjectRoot) moves it, so two simulated hosts on one machine use
/// two roots (it is used where it names, and belongs on a memory file system as
/// every root the layer picks itself). The folder is made on first use with
/// mode 0700; an existing one that is not a private folder of this user is
/// refused (never followed through a symbolic link). A default taken by another
/// user is replaced by a private fallback root in memory (see open_default).
/// Unlike Win32 there is no global namespace: the "Global\" and "Local\"
/// prefixes are dropped.
class ORVEK_PLATFORM_API ObjectRoot {
public:
    /// The process-wide root, opened on first use from ORVEK_OBJECT_ROOT or the
    /// default. The result is cached; later changes of the variable are not seen.
    [[nodiscard]] static Expected<const ObjectRoot*, ObjectRootError> current() noexcept;

    /// Opens (making it when missing) a root at an explicit path, for tools
    /// and tests. Prefer current().
    [[nodiscard]] static Expected<ObjectRoot, ObjectRootError> open(const std::string& path) noexcept;

    /// Opens the root of a process without ORVEK_OBJECT_ROOT: a private
    /// fallback root when one exists already (so the user's programs never split
    /// between two roots), else the default root, else, when the default cannot
    /// be used (another user made that folder first, or made it a link), the
    /// first fallback root that can be made (see fallback_object_root). Sets
    /// `notice` to a line that says which root it uses and why whenever it is
    /// not the default, and why nothing could be used when it fails. May throw
    /// std::bad_alloc.
    [[nodiscard]] static Expected<ObjectRoot, ObjectRootError> open_default(std::string* notice);

    ObjectRoot(ObjectRoot&&) noexcept;
    ObjectRoot& operator=(ObjectRoot&&) noexcept;
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;
    ~ObjectRoot();

    /// The folder's path.
    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    /// Descriptor of the folder (O_PATH|O_DIRECTORY|O_CLOEXEC), for openat().
    [[nodiscard]] int dir_fd() const noexcept { return m_dirFd; }

    /// Removes files of objects that no living process holds (left by holders
    /// killed with SIGKILL), queues of ended threads and wake ports nobody
    /// listens on. Only files the layer made go: object files by their names
    /// and the mark in their first page, queues by their names, wake ports
    /// that are sockets; anything else in the folder is left alone. Opening
    /// an object already ignores such leftovers; this only tidies the folder.
    /// current() runs it once when a process first opens the root. Returns
    /// the number of files removed.
    std::size_t sweep() noexcept;

private:
    ObjectRoot(std::string path, int dirFd) noexcept : m_path(std::move(path)), m_dirFd(dirFd) {}
    std::string m_path;
    int m_dirFd = -1;
};

/// Path of the default root for the calling user ("/dev/shm/orvek-<uid>").
[[nodiscard]] ORVEK_PLATFORM_API std::string default_object_root();

/// Path of the private root that takes the default's place when the default
/// cannot be used, the first of: "orvek" in XDG_RUNTIME_DIR, or in
/// /run/user/<uid>, when that folder is a private folder of this user on a
/// memory file system; else, for processes without one (su, cron, service
/// accounts), "/dev/shm/orvek-<uid>.1" (.2 to .16 when another user made the
/// ones before first). Every root the layer picks lies in memory: on a disk,
/// each ring made and removed costs its blocks, and their release can hold the
/// broker for seconds. Empty when there is none.
[[nodiscard]] ORVEK_PLATFORM_API std::string fallback_object_root();

/// The line that says which root the process uses and why, when it is not the
/// one asked for: the fallback root (taken now because the default could not be
/// used, or kept from an earlier move), or why no root could be used at all.
/// Empty when the process uses the default or ORVEK_OBJECT_ROOT (or before
/// current() ran). current() writes it once to the standard error, unless the
/// program said it writes the notice in its own log.
[[nodiscard]] ORVEK_PLATFORM_API std::string object_root_notice();

/// For a program whose log lines carry object_root_notice() (and reach the
/// standard error with its name, or its log file): current() then keeps the
/// notice off the standard error, so that it is said once. Called before the
/// program's first named object.
ORVEK_PLATFORM_API void object_root_notice_in_log() noexcept;

/// Escapes an object name into a file name: letters, digits, '-', '_' and
/// '.' (not leading) stay; every other byte becomes "%XX" (upper-case hex).
/// A "Global\" or "Local\" prefix is dropped first. Names whose escaped form
/// exceeds kMaxEscapedName get the form "#<first 40 escaped chars>~<32 hex
/// digits of a 128-bit FNV-1a hash of the whole name>". The result never holds
/// '/' and never begins with '.', so it cannot leave the folder or clash with
/// the root's own files (which begin with '.').
/// An empty name, or one longer than kMaxObjectName, gives an empty result.
[[nodiscard]] ORVEK_PLATFORM_API std::string escape_object_name(std::string_view name);

/// Longest escaped file name kept unhashed (the room left in a 108-byte socket
/// path is not the limit: wake ports have short names of their own).
inline constexpr std::size_t kMaxEscapedName = 200;

}  // namespace orvek::platform
