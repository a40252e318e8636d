// The one helper through which the platform layer makes system calls: it captures errno and retries on EINTR.
#pragma once

#include <cerrno>
#include <type_traits>
#include <utility>

namespace orvek::platform {

/// Result of one system call: the call's return value and, when it failed
/// (returned -1, or MAP_FAILED for mmap), the errno it left.
template <typename R>
struct SysResult {
    R value{};
    int error = 0;  ///< errno of the failed call; 0 on success
    [[nodiscard]] bool ok() const noexcept { return error == 0; }
};

namespace detail {
template <typename R>
constexpr bool sys_failed(R r) noexcept {
    if constexpr (std::is_pointer_v<R>) {
        return r == reinterpret_cast<R>(-1);  // MAP_FAILED
    } else {
        return r == static_cast<R>(-1);
    }
}
}  // namespace detail

/// Calls f() and retries it while it fails with EINTR. Use for calls that are
/// safe to restart (open, read, write, poll with a recomputed time-out, flock,
/// sendto, recvmsg, ftruncate). Never use it for close(): see sys_call_once.
template <typename F>
[[nodiscard]] auto sys_call(F&& f) noexcept -> SysResult<decltype(f())> {
    using R = decltype(f());
    for (;;) {
        errno = 0;
        R r = f();
        if (!detail::sys_failed(r)) return SysResult<R>{r, 0};
        if (errno != EINTR) return SysResult<R>{r, errno == 0 ? EIO : errno};
    }
}

/// Calls f() exactly once and captures errno: for close(), where a retry
/// after EINTR may close a descriptor another thread has just been given.
template <typename F>
[[nodiscard]] auto sys_call_once(F&& f) noexcept -> SysResult<decltype(f())> {
    using R = decltype(f());
    errno = 0;
    R r = f();
    if (!detail::sys_failed(r)) return SysResult<R>{r, 0};
    return SysResult<R>{r, errno == 0 ? EIO : errno};
}

}  // namespace orvek::platform
