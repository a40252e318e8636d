// Wake bells: a wait set's page of ready bits and the futex word its owner sleeps on, rung by signallers.
#pragma once

#include "platform/named_object.hpp"

#include "kernel_layout.hpp"
#include "wake_port.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvek::platform::detail {

/// A slot word with kBellBit (kernel_layout.hpp) names the bell's id in the bits above
/// kBellIndexBits and the item's index below.
inline constexpr unsigned kBellIndexBits = 20;
inline constexpr std::uint64_t kBellIdMask = (std::uint64_t{1} << 40) - 1;
/// A bell's id carries its owner's process id in its high bits (a process id is below 2^22), so
/// a ringer tells a dead owner from the kernel (a process descriptor), never from the page.
inline constexpr unsigned kBellOwnerShift = 18;
/// Items one bell can name: one bit each, and one summary bit per word of them.
inline constexpr std::size_t kBellItems = 65536;
inline constexpr std::size_t kBellWords = kBellItems / 64;
inline constexpr std::size_t kBellSummaryWords = kBellWords / 64;
/// Items whose ready words one summary word covers.
inline constexpr std::size_t kBellItemsPerSummary = 64 * 64;
/// The item a set keeps for itself: its descriptors' watcher rings it.
inline constexpr std::uint32_t kBellOwnIndex = 0;

/// Kind byte of a bell's object file.
inline constexpr std::uint8_t kKindBell = 0x41;

/// The shared page of a bell. Its owner (the wait set) alone sleeps on it; any holder may ring,
/// and any holder may write any word of it: nothing here is trusted by a ringer, and the owner
/// checks each bit against the object it names. A ring sets its bits, raises `rung` and wakes
/// whoever sleeps on `rung`, each ringer for itself: a ringer that stops anywhere costs only its
/// own ring.
struct BellPage {
    /// Raised by every ring; the owner sleeps on it (a futex word) while it holds its last value.
    alignas(64) std::atomic<std::uint32_t> rung;
    /// Bit j of summary word k: ready word 64 k + j may hold bits.
    alignas(64) std::atomic<std::uint64_t> summary[kBellSummaryWords];
    /// One bit per item: rung since the owner last took it.
    alignas(64) std::atomic<std::uint64_t> ready[kBellWords];
};

/// File name of bell `id` in the object root.
std::string bell_file_name(std::uint64_t id);
/// The process that owns bell `id`.
[[nodiscard]] constexpr std::uint32_t bell_owner(std::uint64_t id) noexcept {
    return static_cast<std::uint32_t>(id >> kBellOwnerShift);
}

/// Makes a bell of a fresh id for a wait set of this process; the handle is its owner's. False
/// (errno set) when it cannot be made.
bool make_bell(ObjectHandle& bell, std::uint64_t& id) noexcept;

/// The slot word of item `index` of bell `id` (without the edge and armed bits).
[[nodiscard]] constexpr std::uint64_t bell_word(std::uint64_t id, std::uint32_t index) noexcept {
    return kBellBit | (id & kBellIdMask) << kBellIndexBits | index;
}

/// Takes the ready bits of `page` (the owner only), calling `take(index)` for each item rung,
/// over the first `words` summary words.
template <class Take>
void take_rung(BellPage& page, std::size_t words, Take&& take) noexcept {
    for (std::size_t k = 0; k < words; ++k) {
        if (page.summary[k].load() == 0) continue;
        std::uint64_t s = page.summary[k].exchange(0);
        while (s != 0) {
            const std::size_t j = 64 * k + static_cast<std::size_t>(__builtin_ctzll(s));
            s &= s - 1;
            std::uint64_t w = page.ready[j].exchange(0);
            while (w != 0) {
                take(static_cast<std::uint32_t>(64 * j + static_cast<std::size_t>(__builtin_ctzll(w))));
                w &= w - 1;
            }
        }
    }
}

/// Sets the bit of `index` in `page`, raises its word and wakes its sleeping owner. The number
/// of owners woken (0 or 1), or -1 when the wake failed.
int ring_page(BellPage& page, std::uint32_t index) noexcept;

/// Sleeps on `page` while its word holds `seen`, at most `timeout_ms` (kInfinite: no limit).
/// 0 woken, else the errno (EAGAIN: the word had moved on, ETIMEDOUT, EINTR).
int sleep_on_page(BellPage& page, std::uint32_t seen, std::uint32_t timeout_ms) noexcept;

/// Rings the item that slot word `word` names (kBellBit set). Dead when the bell is gone or its
/// owner has ended (the caller frees the slot).
PokeResult ring_bell(std::uint64_t word) noexcept;

/// Whether the owner of bell `id` has ended (told by the kernel; false when it cannot tell).
bool bell_owner_ended(std::uint64_t id) noexcept;

/// Called in a forked child: the parent's handles of other sets' bells are dropped.
void reset_bell_cache_after_fork() noexcept;

}  // namespace orvek::platform::detail
