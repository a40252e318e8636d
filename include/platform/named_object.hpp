// What every named kernel object shares: how it is opened, its errors, and the handle that keeps it alive.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::platform {

/// Errors of named kernel objects (events, semaphores, mutexes, mappings, guards).
enum class ObjectError : std::uint8_t {
    InvalidName,       ///< empty, or longer than kMaxObjectName
    InvalidArgument,   ///< a count, maximum or size out of range
    AlreadyExists,     ///< exclusive create found the name taken
    NotFound,          ///< open found no living object of that name
    WrongKind,         ///< the name belongs to an object of another kind
    PermissionDenied,  ///< the object root or the object is not ours
    BadSize,           ///< a mapping smaller than it claims to be, or opened with a larger size
    Corrupt,           ///< the object's file does not hold a valid object
    LimitExceeded,     ///< semaphore release beyond its maximum
    NotOwner,          ///< mutex released by a thread that does not own it
    NoMemory,          ///< out of memory or address space (ENOMEM): the object could not be mapped
    NoSpace,           ///< no room left on the object root's file system (ENOSPC, EDQUOT): its pages cannot be had
    TooManyHandles,    ///< out of file descriptors, of the process or the system (EMFILE, ENFILE)
    Undefined,         ///< any other system failure
};

/// The win_error number for an object error (for the exported functions that
/// report failures through the last error).
[[nodiscard]] ORVEK_PLATFORM_API std::uint32_t error_code(ObjectError e) noexcept;
/// A short English text for an object error, for logs.
[[nodiscard]] ORVEK_PLATFORM_API const char* to_string(ObjectError e) noexcept;

/// How a named object is opened.
enum class OpenMode : std::uint8_t {
    CreateOrOpen,  ///< create it, or open the living object of that name (already_existed() tells which)
    CreateOnly,    ///< create it; AlreadyExists when a living object has the name
    OpenOnly,      ///< open the living object; NotFound when there is none
};

/// Kinds of named object. One name holds one object of one kind, as on the
/// original platform (opening an event under a mutex's name is WrongKind).
enum class ObjectKind : std::uint8_t { Event = 1, Semaphore = 2, Mutex = 3, Mapping = 4, RwGuard = 5 };

/// A number that tells the living object named `name` apart from every other object that had
/// or will have that name while the system runs (for example a broker's "PX-Running" from that
/// of the broker started after it); 0 when no living object has the name, or when the process
/// is out of descriptors to look (which leaves win_error::kTooManyOpenFiles in the last error).
/// Opens no handle, so it never keeps an object alive.
[[nodiscard]] ORVEK_PLATFORM_API std::uint64_t object_identity(std::string_view name) noexcept;

/// Takes the name `name` from its object, for an owner that makes anew an object it finds
/// broken: the object lives on for the processes that hold it, and the next create of the name
/// makes a new one (their own last close then leaves the new one alone). False when no file has
/// the name (or it could not be removed).
ORVEK_PLATFORM_API bool unlink_object(std::string_view name) noexcept;

/// The processes that hold the object `name` open now, for an object whose every holder marks
/// itself (SharedMapping::create_checked): their ids, each once, in order. They are asked of the
/// system: a mark is a lock that the holder's open file keeps on the byte at its process id, so
/// no bytes that any process writes make or take one, and it goes with the holder's last mapping
/// of the object or with the process. A few system calls, whatever else the machine holds.
/// NotFound when nobody holds a mark; Undefined when a lock on the file is no holder's mark (a
/// process took one by hand): then the holders cannot be told.
[[nodiscard]] ORVEK_PLATFORM_API Expected<std::vector<std::uint32_t>, ObjectError> object_holders(
    std::string_view name) noexcept;

/// Whether the program that marked an object still holds it (see hold_for_program of the
/// objects that offer it).
enum class ProgramHold : std::uint8_t {
    Unmarked,  ///< no program marked it (or the mark cannot be looked at: nothing is known)
    Held,      ///< the process that marked it still runs the program that did
    Released,  ///< that program has gone: its process ended or runs another program (exec)
};

namespace detail {
struct ObjectHeader;  // shared layout, private to the library
struct OpenRequest;
class ObjectHandle;

/// What an opener does with a file of the name that holds no valid object (its header was
/// overwritten: not an object's mark, not this layout, a size it cannot have).
/// Made anew in place, every holder keeps the one object: for objects that nobody waits on (a
/// guard, a mapping whose holders check their own bytes).
enum class MakeAnew : std::uint8_t {
    Never,   ///< Corrupt
    Whole,   ///< the header is written anew and the creator's init runs again on the payload
    Header,  ///< the header is written anew; the payload is left to its holders to check
};
/// Opens an object file of the root by its file name (the library's own use).
ORVEK_PLATFORM_API Expected<ObjectHandle, ObjectError> open_object(const OpenRequest& req) noexcept;

/// An open named object: the mapping of its whole file, which holds the shared lock on the
/// file that keeps the object alive (a lock belongs to the open file, which the mapping keeps
/// open), so a handle costs its process no descriptor. Move-only; closing the last holder
/// removes the object's file.
class ORVEK_PLATFORM_API ObjectHandle {
public:
    ObjectHandle() noexcept = default;
    ObjectHandle(ObjectHandle&& o) noexcept;
    ObjectHandle& operator=(ObjectHandle&& o) noexcept;
    ObjectHandle(const ObjectHandle&) = delete;
    ObjectHandle& operator=(const ObjectHandle&) = delete;
    ~ObjectHandle();

    /// Creates or opens the object `name` of `kind`. `payload` is the number of
    /// bytes after the object header (the creator's size; an opener passes 0
    /// to take the size the creator gave, or its own to have it checked).
    /// `init` is called by the creator alone, under the namespace lock, before
    /// anyone else can see the object.
    /// `anew` says what becomes of a file of that name that holds no valid object.
    /// `markHolder`: this holder marks itself on the object's file (object_holders finds it).
    [[nodiscard]] static Expected<ObjectHandle, ObjectError> open(
        std::string_view name, ObjectKind kind, OpenMode mode, std::size_t payload,
        void (*init)(ObjectHeader*, void* payload, const void* arg), const void* arg,
        MakeAnew anew = MakeAnew::Never, bool markHolder = false) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_header != nullptr; }
    [[nodiscard]] bool already_existed() const noexcept { return m_existed; }
    /// True when the open found the file overwritten and made it anew (MakeAnew).
    [[nodiscard]] bool made_anew() const noexcept { return m_madeAnew; }
    /// True while the object's header holds what its creator wrote (its mark, layout, kind and
    /// size): false once some process overwrote it.
    [[nodiscard]] bool header_intact() const noexcept;
    [[nodiscard]] ObjectHeader* header() const noexcept { return m_header; }
    [[nodiscard]] void* payload() const noexcept { return m_payload; }
    [[nodiscard]] std::size_t payload_size() const noexcept { return m_payloadSize; }
    [[nodiscard]] const std::string& name() const noexcept { return m_name; }
    /// False once the object's file was cut shorter under this handle (by another holder): its
    /// pages past the cut are private zero-filled pages of this process since (see SharedMapping).
    [[nodiscard]] bool intact() const noexcept {
        return m_lost == nullptr || m_lost->load(std::memory_order_relaxed) == 0;
    }
    /// Gives the payload bytes [offset, offset + n) their pages now (see reserve_file): an
    /// object made with only part of its pages reserved grows into the rest with this.
    /// NoSpace when the root's file system has no room.
    [[nodiscard]] Expected<void, ObjectError> reserve(std::size_t offset, std::size_t n) noexcept;
    /// Marks the object as held by the program this process runs: a record lock of the process
    /// on the object's file (kept with a descriptor of this handle), which goes when the process
    /// ends, runs another program (exec: the descriptor is close-on-exec), closes this handle or
    /// closes any other descriptor of the file (record locks are the process's, per file); a
    /// forked child does not inherit it. The marking process's id is kept in the object.
    [[nodiscard]] Expected<void, ObjectError> hold_for_program() noexcept;
    /// For every holder: whether the program that marked the object still holds it.
    [[nodiscard]] ProgramHold program_hold() const noexcept;
    /// Closes this holder's handle (the object goes when it was the last one).
    void close() noexcept;

private:
    friend Expected<ObjectHandle, ObjectError> open_object(const OpenRequest& req) noexcept;
    /// A descriptor of the file opened again (the handle keeps none), checked to be this
    /// object's; -1 with errno set when it cannot be had.
    [[nodiscard]] int reopen() const noexcept;
    /// Closes the descriptor that opened the object once it is mapped (see the class).
    void hold_by_mapping() noexcept;
    int m_fd = -1;  ///< while opening, the file; once open, only a program mark's descriptor
    ObjectHeader* m_header = nullptr;
    std::size_t m_mapSize = 0;
    void* m_payload = nullptr;
    std::size_t m_payloadSize = 0;
    const std::atomic<std::uint32_t>* m_lost = nullptr;  // the mapping's guard flag
    std::uint64_t m_device = 0, m_inode = 0;             ///< the file's identity, to tell it from a later one
    bool m_existed = false;
    bool m_madeAnew = false;
    std::uint8_t m_kind = 0;
    std::uint32_t m_generation = 0;  // fork generation that opened it (a forked child's copy never removes)
    std::string m_name;
    std::string m_file;
};
}  // namespace detail

}  // namespace orvek::platform
