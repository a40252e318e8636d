// Shared files of the object root as this process maps them: pages reserved at creation, and
// a mapping that outlives its file being cut shorter by another holder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvek::platform::detail {

/// Gives a new file of the root its `size` bytes, the first `reserved` of them (all when 0)
/// with their pages (fallocate): a file system without room says so here (ENOSPC), not with a
/// bus error at the first touch of a page. Where the file system cannot reserve pages the file
/// is only sized. Returns 0 or the errno.
int reserve_file(int fd, std::size_t size, std::size_t reserved = 0) noexcept;

/// Gives the bytes [offset, offset + n) of a file their pages. Returns 0 or the errno.
int reserve_range(int fd, std::size_t offset, std::size_t n) noexcept;

/// Maps `size` bytes of a shared file read/write (MAP_SHARED) and guards the mapping: a bus
/// error on one of its pages (its file was cut shorter under us, or its pages could not be had)
/// puts zero-filled private pages in place of the rest of the mapping and marks it lost, instead
/// of ending the process. Every shared file of another holder is outside input: a client that
/// shrinks its own ring file must not take the broker down. Returns nullptr with the errno in
/// *error when the mapping fails; `lost`, when given, receives the mapping's flag (nullptr when
/// the guard has no room: the mapping then works unguarded).
void* map_file(int fd, std::size_t size, int* error, const std::atomic<std::uint32_t>** lost = nullptr) noexcept;

/// Unmaps a mapping of map_file and forgets its guard.
void unmap_file(void* base, std::size_t size) noexcept;

/// In a forked child: the table's lock may have been held by a thread that the child lacks.
void reset_mapping_guard_after_fork() noexcept;

}  // namespace orvek::platform::detail
