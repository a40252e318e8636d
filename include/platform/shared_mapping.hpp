// Named shared memory between processes, of a size the creator gives.
#pragma once

#include "platform/export.hpp"
#include "platform/expected.hpp"
#include "platform/named_object.hpp"

#include <cstddef>
#include <string_view>

namespace orvek::platform {

/// Largest mapping size accepted (1 GiB).
inline constexpr std::size_t kMaxMappingSize = std::size_t{1} << 30;

/// A named, read/write shared mapping, zero-filled at creation.
///
/// Keeps the original platform's behaviour for named mappings backed by the
/// paging file: the creator fixes the size, openers map all of it, and it
/// lives while some process holds it. Unlike Win32 it lives under the user's
/// object root (a tmpfs file) and an opener checks its real size: a file
/// smaller than the size it records is Corrupt, never read past its end.
/// The creator gets every page at creation ("committed"): a file system without
/// room refuses the creation with NoSpace, it never ends a process later.
/// The data address is page-aligned.
class ORVEK_PLATFORM_API SharedMapping {
public:
    SharedMapping() noexcept = default;

    /// Creates and/or opens the mapping `name`. The creator gives `size`
    /// (1 .. kMaxMappingSize, else InvalidArgument). An opener (CreateOrOpen
    /// finding it, or OpenOnly) passes 0 to take the creator's size, or a size
    /// that must not exceed it (else BadSize). already_existed() and the last
    /// error as for NamedEvent::create.
    [[nodiscard]] static Expected<SharedMapping, ObjectError> create(std::string_view name, OpenMode mode,
                                                                     std::size_t size) noexcept;
    /// As create with CreateOrOpen, for an owner that checks its own bytes: the creator fills
    /// them with `init` (data, size, arg) before any other process can open the mapping, and a
    /// file of that name that holds no valid object (overwritten) is made anew in place, its
    /// bytes left for the caller to check (made_anew() tells). Every holder keeps one mapping,
    /// and marks itself, so that object_holders can name the processes that hold it.
    [[nodiscard]] static Expected<SharedMapping, ObjectError> create_checked(std::string_view name, std::size_t size,
                                                                             void (*init)(void* data, std::size_t size,
                                                                                          const void* arg),
                                                                             const void* arg) noexcept;
    /// True when the open found the file overwritten and made its header anew (create_checked).
    [[nodiscard]] bool made_anew() const noexcept { return m_obj.made_anew(); }
    /// Opens a living mapping with the creator's size.
    [[nodiscard]] static Expected<SharedMapping, ObjectError> open(std::string_view name) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_obj.valid(); }
    [[nodiscard]] bool already_existed() const noexcept { return m_obj.already_existed(); }
    [[nodiscard]] const std::string& name() const noexcept { return m_obj.name(); }

    /// The shared bytes and their number (the creator's size).
    [[nodiscard]] void* data() const noexcept { return m_obj.payload(); }
    [[nodiscard]] std::size_t size() const noexcept { return m_obj.payload_size(); }

    /// False once another holder cut the mapping's file shorter than its size. The process is
    /// not ended by the access that found the cut (a bus error): from the page it touched on,
    /// the mapping holds zero-filled private pages, which read as zeros and whose writes reach
    /// nobody. The mapping is of no further use for sharing; its holder drops it.
    [[nodiscard]] bool intact() const noexcept { return m_obj.intact(); }
    /// True while the mapping's header holds what its creator wrote; false once some process
    /// overwrote it (the bytes are still shared, but a new opener is refused with Corrupt).
    [[nodiscard]] bool header_intact() const noexcept { return m_obj.header_intact(); }

    void close() noexcept { m_obj.close(); }

private:
    explicit SharedMapping(detail::ObjectHandle obj) noexcept : m_obj(std::move(obj)) {}
    detail::ObjectHandle m_obj;
};

}  // namespace orvek::platform
