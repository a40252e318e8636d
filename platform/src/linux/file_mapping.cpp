// Shared files of the object root: pages reserved at creation, mappings guarded against bus errors.
//
// A page of a MAP_SHARED file mapping that lies past the file's end, or that its file system
// cannot supply, raises SIGBUS at the access. Both can happen to the layer's files: tmpfs hands
// out a file's pages only when they are first touched (a full object root would end the
// process there), and any holder of a file can cut it shorter (a client that shrinks its own
// ring under the broker). Creation therefore reserves every page up front, and every mapping is
// guarded: the process's SIGBUS handler looks the faulting address up in a table of guarded
// mappings and, when one holds it, maps zero-filled private pages over the rest of that mapping
// and marks it lost. The access is then made again and succeeds; what the mapping reads from
// then on is zeros (outside input like any other content of a shared file, which every reader
// checks), what it writes reaches nobody. A bus error outside every guarded mapping is passed
// on to the handler that was there before, or ends the process as it would have.
//
// The table is read by the handler without locks: entries are written under a seqlock, chunks
// are never freed, and a mapping is only ever looked up by the thread that faulted on it (which
// is inside it, so it cannot be being unmapped by a correct program).
#include "file_mapping.hpp"

#include "platform/sys_call.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>

namespace orvek::platform::detail {

int reserve_range(int fd, std::size_t offset, std::size_t n) noexcept {
    auto r = sys_call([&] { return ::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(n)); });
    if (r.ok() || r.error == EOPNOTSUPP || r.error == ENOSYS) return 0;  // see reserve_file
    return r.error;
}

int reserve_file(int fd, std::size_t size, std::size_t reserved) noexcept {
    if (reserved == 0 || reserved > size) reserved = size;
    // Sized first, then the pages of its reserved part (the rest stays a hole until reserved).
    auto t = sys_call([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
    if (!t.ok()) return t.error;
    auto r = sys_call([&] { return ::fallocate(fd, 0, 0, static_cast<off_t>(reserved)); });
    if (r.ok()) return 0;
    // A file system that cannot reserve pages: sized only (the guard keeps a later shortage
    // from ending the process).
    if (r.error == EOPNOTSUPP || r.error == ENOSYS) return 0;
    return r.error;
}

namespace {

struct GuardEntry {
    std::atomic<std::uint32_t> seq{0};  // odd while the entry is being written
    std::atomic<std::uint32_t> lost{0};
    std::atomic<std::uintptr_t> begin{0};  // 0: free
    std::atomic<std::uintptr_t> end{0};
};

constexpr std::size_t kChunkEntries = 512;

struct GuardChunk {
    GuardEntry entries[kChunkEntries];
    std::atomic<std::uint32_t> used{0};  // entries ever taken in this chunk
    std::atomic<GuardChunk*> next{nullptr};
};

GuardChunk g_first;
std::mutex g_guardLock;  // writers of the table
bool g_installed = false;
struct sigaction g_previous {};
std::uintptr_t g_pageSize = 4096;

void write_entry(GuardEntry& e, std::uintptr_t begin, std::uintptr_t end) noexcept {
    e.seq.fetch_add(1);
    e.begin.store(begin);
    e.end.store(end);
    e.lost.store(0);
    e.seq.fetch_add(1);
}

// The signal handler's side of the table. A bus error may come in the middle of a race
// detector's own work (an instrumented atomic store into a cut page), where its bookkeeping is
// not to be entered again: the handler reads the table with plain volatile loads (aligned
// words, whole on x86-64 and every other target of the suite; the seqlock orders them) and is
// kept out of the detector's instrumentation, and it calls the system directly.
#define ORVEK_BUS_HANDLER __attribute__((no_sanitize("thread")))

template <typename T>
ORVEK_BUS_HANDLER inline T peek(const std::atomic<T>& a) noexcept {
    const T v = *reinterpret_cast<const volatile T*>(&a);
    asm volatile("" ::: "memory");
    return v;
}

// The guarded mapping that holds `addr`, or nullptr.
ORVEK_BUS_HANDLER GuardEntry* find_entry(std::uintptr_t addr) noexcept {
    for (GuardChunk* c = &g_first; c != nullptr; c = peek(c->next)) {
        const std::uint32_t n = peek(c->used);
        for (std::uint32_t i = 0; i < n && i < kChunkEntries; ++i) {
            GuardEntry& e = c->entries[i];
            for (int attempt = 0; attempt < 8; ++attempt) {
                const std::uint32_t s1 = peek(e.seq);
                if ((s1 & 1u) != 0) continue;
                const std::uintptr_t b = peek(e.begin), en = peek(e.end);
                if (peek(e.seq) != s1) continue;
                if (b != 0 && addr >= b && addr < en) return &e;
                break;
            }
        }
    }
    return nullptr;
}

// A bus error that is not ours goes where it would have gone without us.
ORVEK_BUS_HANDLER void pass_on(int sig, siginfo_t* info, void* context) noexcept {
    const struct sigaction& p = g_previous;
    if ((p.sa_flags & SA_SIGINFO) != 0) {
        if (p.sa_sigaction != nullptr) {
            p.sa_sigaction(sig, info, context);
            return;
        }
    } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
        p.sa_handler(sig);
        return;
    }
    // The default action: the process ends with this very signal. A fault happens again when
    // the handler returns; a signal sent by a process is raised again (taken at the return).
    struct {
        void* handler;
        unsigned long flags;
        void* restorer;
        std::uint64_t mask;
    } dfl{};  // the system's own record of an action: SIG_DFL
    ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    if (info == nullptr || info->si_code <= 0) ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), sig);
}

ORVEK_BUS_HANDLER void on_bus_error(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    if (info != nullptr && info->si_code == BUS_ADRERR) {
        const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
        if (GuardEntry* e = find_entry(addr)) {
            const std::uintptr_t page = addr & ~(g_pageSize - 1);
            const std::uintptr_t end = peek(e->end);
            const long r = ::syscall(SYS_mmap, page, end - page, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (r == static_cast<long>(page)) {
                *reinterpret_cast<volatile std::uint32_t*>(&e->lost) = 1;
                errno = saved;
                return;
            }
        }
    }
    pass_on(sig, info, context);
    errno = saved;
}

void install_locked() noexcept {
    if (g_installed) return;
    g_installed = true;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_pageSize = static_cast<std::uintptr_t>(page);
    // The handler before ours is read first and ours set after, so a bus error in between
    // never finds a half-written record of it.
    if (::sigaction(SIGBUS, nullptr, &g_previous) != 0) return;
    struct sigaction sa {};
    sa.sa_sigaction = &on_bus_error;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    (void)::sigaction(SIGBUS, &sa, nullptr);
}

GuardEntry* guard(void* base, std::size_t size) noexcept {
    const auto b = reinterpret_cast<std::uintptr_t>(base);
    std::lock_guard<std::mutex> g(g_guardLock);
    install_locked();
    GuardChunk* c = &g_first;
    for (;;) {
        const std::uint32_t n = c->used.load();
        for (std::uint32_t i = 0; i < n; ++i) {
            if (c->entries[i].begin.load() == 0) {
                write_entry(c->entries[i], b, b + size);
                return &c->entries[i];
            }
        }
        if (n < kChunkEntries) {
            write_entry(c->entries[n], b, b + size);
            c->used.store(n + 1, std::memory_order_release);
            return &c->entries[n];
        }
        GuardChunk* next = c->next.load();
        if (next == nullptr) {
            next = new (std::nothrow) GuardChunk;
            if (next == nullptr) return nullptr;
            c->next.store(next, std::memory_order_release);
        }
        c = next;
    }
}

void unguard(void* base) noexcept {
    const auto b = reinterpret_cast<std::uintptr_t>(base);
    std::lock_guard<std::mutex> g(g_guardLock);
    for (GuardChunk* c = &g_first; c != nullptr; c = c->next.load()) {
        const std::uint32_t n = c->used.load();
        for (std::uint32_t i = 0; i < n; ++i) {
            if (c->entries[i].begin.load() == b) {
                write_entry(c->entries[i], 0, 0);
                return;
            }
        }
    }
}

}  // namespace

void* map_file(int fd, std::size_t size, int* error, const std::atomic<std::uint32_t>** lost) noexcept {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        if (error != nullptr) *error = errno;
        return nullptr;
    }
    GuardEntry* e = guard(p, size);
    if (lost != nullptr) *lost = e != nullptr ? &e->lost : nullptr;
    return p;
}

void reset_mapping_guard_after_fork() noexcept { new (&g_guardLock) std::mutex(); }

void unmap_file(void* base, std::size_t size) noexcept {
    if (base == nullptr) return;
    unguard(base);
    ::munmap(base, size);
}

}  // namespace orvek::platform::detail
