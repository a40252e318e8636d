// Wake bells: made by a wait set, rung by signallers through a small cache of open bells.
#include "wake_bell.hpp"

#include "process_state.hpp"

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <new>

namespace orvek::platform::detail {

namespace {

void init_bell(ObjectHeader*, void* payload, const void*) { new (payload) BellPage{}; }

// A descriptor of process `pid` (-1 when the system has none, or the process is gone: errno ESRCH).
int process_descriptor(std::uint32_t pid) noexcept {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool descriptor_ended(int pidfd) noexcept {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* limit) noexcept {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, limit, nullptr, 0);
}

// Bells rung lately, open (a handle costs no descriptor; the owner's process descriptor is kept
// for the bells of other processes), the least recently used going first. A process rings the
// bells of one or two brokers at a time.
struct BellCache {
    struct Entry {
        std::uint64_t id = 0;
        ObjectHandle bell;
        int owner = -1;  // descriptor of the owner's process; -1: this process, or none to be had
        std::uint64_t used = 0;
        std::uint64_t lookedMs = 0;  // when the owner's descriptor was last looked at
        void clear() noexcept {
            if (owner >= 0) ::close(owner);
            owner = -1;
            bell = ObjectHandle{};
            id = 0;
            used = 0;
        }
    };
    std::mutex lock;
    Entry entries[8];
    std::uint64_t clock = 0;
};
BellCache g_bells;
/// How often a ring that woke nobody looks whether the bell's owner has ended.
constexpr std::uint64_t kOwnerLookMs = 100;

BellPage* page_of(const ObjectHandle& h) noexcept {
    if (!h.valid() || h.payload_size() < sizeof(BellPage)) return nullptr;
    return static_cast<BellPage*>(h.payload());
}

}  // namespace

std::string bell_file_name(std::uint64_t id) { return hex_file_name(".b-", id, 10); }

bool make_bell(ObjectHandle& bell, std::uint64_t& id) noexcept {
    const auto pid = static_cast<std::uint64_t>(::getpid());
    try {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::uint64_t candidate =
                (pid << kBellOwnerShift | random_id((std::uint64_t{1} << kBellOwnerShift) - 1)) & kBellIdMask;
            const std::string file = bell_file_name(candidate);
            OpenRequest req{file, file, kKindBell, OpenMode::CreateOnly, sizeof(BellPage), &init_bell, nullptr};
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

int ring_page(BellPage& page, std::uint32_t index) noexcept {
    page.ready[index / 64].fetch_or(std::uint64_t{1} << (index % 64));
    page.summary[index / kBellItemsPerSummary].fetch_or(std::uint64_t{1} << (index / 64 % 64));
    page.rung.fetch_add(1);
    const long woken = futex(&page.rung, FUTEX_WAKE, 1, nullptr);
    return woken < 0 ? -1 : static_cast<int>(woken);
}

int sleep_on_page(BellPage& page, std::uint32_t seen, std::uint32_t timeout_ms) noexcept {
    timespec limit{};
    if (timeout_ms != kInfinite) {
        limit.tv_sec = static_cast<time_t>(timeout_ms / 1000);
        limit.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
    }
    const long r = futex(&page.rung, FUTEX_WAIT, seen, timeout_ms == kInfinite ? nullptr : &limit);
    return r == 0 ? 0 : errno;
}

bool bell_owner_ended(std::uint64_t id) noexcept {
    const std::uint32_t owner = bell_owner(id);
    if (owner == static_cast<std::uint32_t>(::getpid())) return false;
    const int fd = process_descriptor(owner);
    if (fd < 0) return errno == ESRCH;
    const bool ended = descriptor_ended(fd);
    ::close(fd);
    return ended;
}

PokeResult ring_bell(std::uint64_t word) noexcept {
    const std::uint64_t id = word >> kBellIndexBits & kBellIdMask;
    const auto index = static_cast<std::uint32_t>(word & ((std::uint64_t{1} << kBellIndexBits) - 1));
    if (index >= kBellItems) return PokeResult::Failed;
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
        // By its name and size: whatever a holder wrote into its header, every ringer gets in.
        OpenRequest req{file, file, kKindBell, OpenMode::OpenOnly, sizeof(BellPage), nullptr, nullptr};
        req.byName = true;
        auto h = open_object(req);
        if (!h) {
            // No bell of that name: its set is gone (or a holder made the slot up); nobody waits.
            const ObjectError err = h.error();
            return err == ObjectError::NotFound || err == ObjectError::BadSize ? PokeResult::Dead : PokeResult::Failed;
        }
        int owner = -1;
        if (bell_owner(id) != static_cast<std::uint32_t>(::getpid())) {
            owner = process_descriptor(bell_owner(id));
            if (owner < 0 && errno == ESRCH) return PokeResult::Dead;  // its owner has ended
        }
        victim->clear();
        victim->bell = std::move(*h);
        victim->id = id;
        victim->owner = owner;
        victim->lookedMs = 0;
        e = victim;
    }
    BellPage* page = page_of(e->bell);
    if (page == nullptr) return PokeResult::Failed;
    e->used = ++g_bells.clock;
    const int woken = ring_page(*page, index);
    if (woken < 0) return PokeResult::Failed;
    // Nobody slept there: the owner is awake, or has ended (the kernel tells which, looked at
    // once in kOwnerLookMs: a busy owner's ringers pay no second system call a ring).
    if (woken == 0 && e->owner >= 0) {
        const std::uint64_t now = monotonic_ms();
        if (now - e->lookedMs >= kOwnerLookMs) {
            e->lookedMs = now;
            if (descriptor_ended(e->owner)) {
                e->clear();  // the last holder's close removes its file
                return PokeResult::Dead;
            }
        }
    }
    return PokeResult::Ok;
}

void reset_bell_cache_after_fork() noexcept {
    new (&g_bells.lock) std::mutex();
    // The child's copies never remove the parent's files (ObjectHandle keeps its generation).
    for (auto& e : g_bells.entries) e.clear();
}

}  // namespace orvek::platform::detail
