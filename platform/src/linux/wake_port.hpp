// Wake ports: one Unix datagram socket per waiting thread under the object root, poked by signallers and posters.
#pragma once

#include <cstdint>
#include <string>

namespace orvek::platform::detail {

/// The calling thread's port. Made on first use; removed at thread end.
struct WakePort {
    int fd = -1;
    std::uint64_t id = 0;  // 63-bit, never 0
    std::uint32_t generation = 0;
    bool sliced = false;  // a blocking receive ends after kUnheldLookMs (SO_RCVTIMEO)
    std::string file;
    WakePort() = default;
    WakePort(const WakePort&) = delete;
    WakePort& operator=(const WakePort&) = delete;
    ~WakePort();
    void discard() noexcept;
};

/// The calling thread's port, or nullptr when it cannot be made.
WakePort* this_thread_port() noexcept;

/// Makes a thread's port: bound under the root with a fresh id of 59 bits; the socket reports
/// each sender's user (SO_PASSCRED).
bool make_port(WakePort& port) noexcept;

enum class PokeResult : std::uint8_t { Ok, Dead, Failed };

/// Whether port `id` is gone: nobody listens there (its thread or process has ended), told by a
/// connect, no datagram sent; the stale socket file is removed. False when it cannot tell.
bool port_ended(std::uint64_t id) noexcept;

/// Wakes every thread that sleeps on the futex word `word` of a shared object (a waiter that
/// sleeps on the object's own words, kSleepBit). While a batch is open on the calling thread the
/// wake is held (each word once) and made when it ends.
void wake_word(std::uint32_t* word) noexcept;

/// Sends one wake datagram to port `id` (never blocks; a full port counts as
/// poked, it has wake-ups pending anyway). Dead: nobody listens there (its
/// thread or process is gone); the stale socket file is removed.
PokeResult poke_port(std::uint64_t id) noexcept;

/// Makes a blocking receive on the port end after a slice (kUnheldLookMs) or wait without end;
/// set only when it changes, so a thread that always waits the same way pays it once.
void set_port_slice(WakePort& port, bool sliced) noexcept;

/// Reads every pending datagram (a few per system call); returns true when one came from our
/// own user.
bool drain_port(int fd) noexcept;

enum class ReceiveResult : std::uint8_t { Woken, SliceOver, Failed };
/// Sleeps until a datagram of our own user arrives and takes it (others are dropped), or the
/// port's receive slice (kUnheldLookMs, set on thread ports) passes.
ReceiveResult receive_port(int fd) noexcept;

/// WakeBatch's halves: while a batch is open on the calling thread, poke_port and wake_word hold
/// the wake-ups back (each port and word once; poke_port reports Ok); they go out when the
/// outermost batch ends or is flushed.
void begin_wake_batch() noexcept;
void end_wake_batch() noexcept;
void flush_wake_batch() noexcept;

/// Called in a forked child: the parent's connected poke sockets are dropped.
void reset_poke_cache_after_fork() noexcept;

/// A random number within `mask`, never 0: the id of a port or a bell.
std::uint64_t random_id(std::uint64_t mask) noexcept;
/// File name of port `id` in the object root.
std::string port_file_name(std::uint64_t id);
/// `prefix` and the low `digits` hex digits of `id`, most significant first: a file name of the
/// objects named by number (ports, bells).
std::string hex_file_name(const char* prefix, std::uint64_t id, int digits);

}  // namespace orvek::platform::detail
