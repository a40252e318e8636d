// Wake bells: made by a wait set, rung by signallers through a small cache of open bells.
#include "wake_bell.hpp"

#include "process_state.hpp"

#include <cerrno>
#include <iterator>
#include <mutex>
#include <new>

namespace orvek::platform::detail {

namespace {

void init_bell(ObjectHeader*, void* payload, const void* arg) {
    auto* page = new (payload) BellPage{};
    page->port = *static_cast<const std::uint64_t*>(arg);
}

// Bells rung lately, open (a handle costs no descriptor), the least recently used going first.
// A process rings the bells of one or two brokers at a time.
struct BellCache {
    struct Entry {
        std::uint64_t id = 0;
        ObjectHandle bell;
        std::uint64_t used = 0;
    };
    std::mutex lock;
    Entry entries[8];
    std::uint64_t clock = 0;
};
BellCache g_bells;

BellPage* page_of(const ObjectHandle& h) noexcept {
    if (!h.valid() || h.payload_size() < sizeof(BellPage)) return nullptr;
    return static_cast<BellPage*>(h.payload());
}

}  // namespace

std::string bell_file_name(std::uint64_t id) { return hex_file_name(".b-", id, 10); }

bool make_bell(ObjectHandle& bell, std::uint64_t& id, std::uint64_t port) noexcept {
    try {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::uint64_t candidate = random_id(kBellIdMask);
            const std::string file = bell_file_name(candidate);
            OpenRequest req{file, file, kKindBell, OpenMode::CreateOnly, sizeof(BellPage), &init_bell, &port};
            auto h = open_object(req);
            if (h) {
                bell = std::move(*h);
                id = candidate;
                return true;
            }
            if (h.error() != ObjectError::AlreadyExists) {
                errno = h.error() == ObjectError::TooManyHandles ? EMFILE : ENOMEM;
                return false;
            }
        }
    } catch (...) {}
    errno = EEXIST;
    return false;
}

PokeResult ring_bell(std::uint64_t word) noexcept {
    const std::uint64_t id = word >> kBellIndexBits & kBellIdMask;
    const auto index = static_cast<std::size_t>(word & ((std::uint64_t{1} << kBellIndexBits) - 1));
    if (index >= kBellItems) return PokeResult::Failed;
    std::uint64_t port = 0;
    {
        std::lock_guard<std::mutex> g(g_bells.lock);
        BellCache::Entry* e = nullptr;
        BellCache::Entry* victim = &g_bells.entries[0];
        for (auto& c : g_bells.entries) {
            if (c.bell.valid() && c.id == id) {
                e = &c;
                break;
            }
            if (victim->bell.valid() && (!c.bell.valid() || c.used < victim->used)) victim = &c;
        }
        if (e == nullptr) {
            std::string file;
            try {
                file = bell_file_name(id);
            } catch (...) {
                return PokeResult::Failed;
            }
            OpenRequest req{file, file, kKindBell, OpenMode::OpenOnly, sizeof(BellPage), nullptr, nullptr};
            auto h = open_object(req);
            if (!h) {
                // No bell of that name (its set is gone), or a file that is none: nobody waits there.
                const ObjectError err = h.error();
                const bool gone = err == ObjectError::NotFound || err == ObjectError::WrongKind ||
                                  err == ObjectError::Corrupt || err == ObjectError::BadSize;
                return gone ? PokeResult::Dead : PokeResult::Failed;
            }
            victim->bell = std::move(*h);
            victim->id = id;
            e = victim;
        }
        BellPage* page = page_of(e->bell);
        if (page == nullptr || page->closed.load() != 0) {
            *e = BellCache::Entry{};  // the last holder's close removes its file
            return PokeResult::Dead;
        }
        e->used = ++g_bells.clock;
        page->ready[index / 64].fetch_or(std::uint64_t{1} << (index % 64));
        page->summary[index / kBellItemsPerSummary].fetch_or(std::uint64_t{1} << (index / 64 % 64));
        if (page->sleeping.load() == 0 || page->sleeping.exchange(0) == 0) return PokeResult::Ok;
        port = page->port;
    }
    // The owner sleeps: its port is poked (outside the cache's lock; a word of shared memory
    // never names another bell there).
    if ((port & kBellBit) != 0 || port == 0) return PokeResult::Failed;
    const PokeResult r = poke_port(port);
    if (r == PokeResult::Dead) {
        // Its owner was killed: the bell goes from the cache (the last holder removes its file).
        std::lock_guard<std::mutex> g(g_bells.lock);
        for (auto& c : g_bells.entries)
            if (c.bell.valid() && c.id == id) c = BellCache::Entry{};
    }
    return r;
}

void reset_bell_cache_after_fork() noexcept {
    new (&g_bells.lock) std::mutex();
    // The child's copies never remove the parent's files (ObjectHandle keeps its generation).
    for (auto& e : g_bells.entries) e = BellCache::Entry{};
}

}  // namespace orvek::platform::detail
