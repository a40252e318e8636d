// Process-wide state of the kernel object layer: the root, the namespace lock, the poke socket.
#pragma once

#include "platform/object_root.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace orvek::platform::detail {

/// The process's object root, or nullptr when it cannot be used.
const ObjectRoot* root_or_null() noexcept;

/// Descriptor of the root's ".lock" file (opened once per process), -1 on failure.
int namespace_lock_fd() noexcept;
/// Excludes this process's own threads from the namespace lock (flock alone
/// does not: they share the descriptor).
std::recursive_mutex& namespace_mutex() noexcept;

/// The process's effective user id, asked of the system once (wake reads compare every
/// datagram's sender with it).
uid_t own_uid() noexcept;

/// Incremented in a forked child: per-thread state made before the fork
/// (wake ports, queues) belongs to the parent and is made again.
std::uint32_t fork_generation() noexcept;

/// Fills a socket address for the root's file `fileName`; uses
/// /proc/self/fd/<root>/<name> when the plain path is too long.
bool socket_address(const ObjectRoot& root, std::string_view fileName, sockaddr_un& addr, socklen_t& len) noexcept;

}  // namespace orvek::platform::detail
