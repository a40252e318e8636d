// Wake bells: a wait set's page of ready bits, rung by signallers, and the one wake-up it asks for while its owner sleeps.
#pragma once

#include "platform/named_object.hpp"

#include "kernel_layout.hpp"
#include "wake_port.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvek::platform::detail {

/// A waiter slot word with this bit set (within the port field) names a wait set's bell and one
/// of its items instead of a wake port: the bell's id in the bits above kBellIndexBits, the
/// item's index below. Wake ports' ids leave the bit clear.
inline constexpr std::uint64_t kBellBit = std::uint64_t{1} << 60;
inline constexpr unsigned kBellIndexBits = 20;
inline constexpr std::uint64_t kBellIdMask = (std::uint64_t{1} << 40) - 1;
/// Items one bell can name: one bit each, and one summary bit per word of them.
inline constexpr std::size_t kBellItems = 65536;
inline constexpr std::size_t kBellWords = kBellItems / 64;
inline constexpr std::size_t kBellSummaryWords = kBellWords / 64;
/// Items whose ready words one summary word covers.
inline constexpr std::size_t kBellItemsPerSummary = 64 * 64;

/// Kind byte of a bell's object file.
inline constexpr std::uint8_t kKindBell = 0x41;

/// The shared page of a bell. Its owner (the wait set) alone sleeps on it; any holder may ring.
/// Every word is outside input to both sides: an index is checked against kBellItems, and the
/// port is only ever poked.
struct BellPage {
    /// Set by the owner as it closes: a signaller that finds it drops its handle and the slot.
    std::atomic<std::uint32_t> closed;
    std::uint32_t reserved0;
    /// The owner's wake port, poked when a ring finds it asleep.
    std::uint64_t port;
    /// 1 while the owner is about to sleep or sleeps: the first ring that takes it (back to 0)
    /// pokes the port, the others find the owner woken already. The owner sets it, looks at the
    /// bits once more and sleeps; every ring sets its bits and then reads it, so either the
    /// owner sees the bits or the ring sees it asleep.
    alignas(64) std::atomic<std::uint32_t> sleeping;
    /// Bit j of summary word k: ready word 64 k + j may hold bits.
    alignas(64) std::atomic<std::uint64_t> summary[kBellSummaryWords];
    /// One bit per item: rung since the owner last took it.
    alignas(64) std::atomic<std::uint64_t> ready[kBellWords];
};

/// File name of bell `id` in the object root.
std::string bell_file_name(std::uint64_t id);

/// Makes a bell of a fresh id for a wait set whose port is `port`; the handle is its owner's.
/// False (errno set) when it cannot be made.
bool make_bell(ObjectHandle& bell, std::uint64_t& id, std::uint64_t port) noexcept;

/// The slot word of item `index` of bell `id` (without the edge and armed bits).
[[nodiscard]] constexpr std::uint64_t bell_word(std::uint64_t id, std::uint32_t index) noexcept {
    return kBellBit | (id & kBellIdMask) << kBellIndexBits | index;
}

/// Takes the ready bits of `page` (the owner only), calling `take(index)` for each item rung,
/// over the first `words` summary words.
template <class Take>
void take_rung(BellPage& page, std::size_t words, Take&& take) noexcept {
    for (std::size_t k = 0; k < words; ++k) {
        if (page.summary[k].load() == 0) continue;  // ordered after the owner's store of `sleeping`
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

/// Rings the item that slot word `word` names (kBellBit set): sets its bit and, when the owner
/// sleeps, pokes its port. Dead when the bell is gone or closed (the caller frees the slot).
PokeResult ring_bell(std::uint64_t word) noexcept;

/// Called in a forked child: the parent's handles of other sets' bells are dropped.
void reset_bell_cache_after_fork() noexcept;

}  // namespace orvek::platform::detail
