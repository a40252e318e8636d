// A thread's scheduling attributes as sched_getattr(2) and sched_setattr(2) take them (glibc has no wrapper).
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace orvek::platform::detail {

struct SchedAttr {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;  // runtime: the slice asked for, on a normal policy
};

inline constexpr std::uint32_t kPolicyOther = 0;    // SCHED_OTHER
inline constexpr std::uint32_t kPolicyBatch = 3;    // SCHED_BATCH
inline constexpr std::uint64_t kKeepPolicy = 0x08;  // SCHED_FLAG_KEEP_POLICY

/// Thread `tid` (0: the caller); 0 on success, else -1 with errno set.
inline int get_sched_attr(long tid, SchedAttr& a) noexcept {
    return static_cast<int>(::syscall(SYS_sched_getattr, tid, &a, sizeof a, 0U));
}
inline int set_sched_attr(long tid, SchedAttr& a) noexcept {
    a.size = sizeof a;
    return static_cast<int>(::syscall(SYS_sched_setattr, tid, &a, 0U));
}

}  // namespace orvek::platform::detail
