// Registered message ids from one atom table shared by every process of the object root (0xC000-0xFFFF).
#include "platform/thread_message.hpp"

#include "kernel_layout.hpp"

#include <pthread.h>
#include <strings.h>

#include <cstddef>
#include <cstring>
#include <mutex>

namespace orvek::platform {

namespace {

constexpr std::size_t kAtoms = kLastRegisteredMessage - kFirstRegisteredMessage + 1;

struct AtomEntry {
    std::uint8_t length;
    char name[kMaxAtomName];
};

struct AtomTable {
    pthread_mutex_t lock;
    std::uint32_t count;
    AtomEntry entries[kAtoms];
};

void init_table(detail::ObjectHeader*, void* payload, const void* arg) {
    auto* t = static_cast<AtomTable*>(payload);
    *static_cast<bool*>(const_cast<void*>(arg)) = detail::init_robust_mutex(&t->lock, false);
    t->count = 0;
}

}  // namespace

std::uint32_t error_code(AtomError e) noexcept {
    switch (e) {
    case AtomError::InvalidName: return 87;
    case AtomError::TableFull: return 8;
    case AtomError::NoRoot: return 5;
    case AtomError::NoSpace: return 112;
    case AtomError::Undefined: break;
    }
    return 31;
}

Expected<std::uint32_t, AtomError> register_window_message(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxAtomName) return unexpected(AtomError::InvalidName);
    // The table stays open for the life of the process, so its ids stay fixed.
    static std::mutex openLock;
    static detail::ObjectHandle* table = nullptr;
    {
        std::lock_guard<std::mutex> g(openLock);
        if (table == nullptr) {
            bool ok = true;
            // 16384 entries of 256 bytes: pages are reserved as entries are added, not all at once.
            detail::OpenRequest req{
                ".atoms",    ".atoms", detail::kKindAtomTable,      OpenMode::CreateOrOpen, sizeof(AtomTable),
                &init_table, &ok,      offsetof(AtomTable, entries)};
            auto h = detail::open_object(req);
            if (!h) {
                return unexpected(h.error() == ObjectError::PermissionDenied ? AtomError::NoRoot
                                                                             : AtomError::Undefined);
            }
            if (!ok || h->payload_size() < sizeof(AtomTable)) return unexpected(AtomError::Undefined);
            table = new (std::nothrow) detail::ObjectHandle(std::move(h.value()));
            if (table == nullptr) return unexpected(AtomError::Undefined);
        }
    }
    auto* t = static_cast<AtomTable*>(table->payload());
    auto st = detail::lock_robust(&t->lock, kInfinite);
    if (!st) return unexpected(AtomError::Undefined);
    // An abandoned lock leaves at most a half-written entry beyond count: harmless.
    const std::uint32_t count = t->count > kAtoms ? static_cast<std::uint32_t>(kAtoms) : t->count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const AtomEntry& e = t->entries[i];
        if (e.length == name.size() && ::strncasecmp(e.name, name.data(), name.size()) == 0) {
            detail::unlock_robust(&t->lock);
            return kFirstRegisteredMessage + i;
        }
    }
    if (count >= kAtoms) {
        detail::unlock_robust(&t->lock);
        return unexpected(AtomError::TableFull);
    }
    // The entry's pages first: a full object root refuses the name, it never ends the process.
    if (!table->reserve(offsetof(AtomTable, entries) + count * sizeof(AtomEntry), sizeof(AtomEntry))) {
        detail::unlock_robust(&t->lock);
        return unexpected(AtomError::NoSpace);
    }
    AtomEntry& e = t->entries[count];
    std::memcpy(e.name, name.data(), name.size());
    e.length = static_cast<std::uint8_t>(name.size());
    t->count = count + 1;
    detail::unlock_robust(&t->lock);
    return kFirstRegisteredMessage + count;
}

}  // namespace orvek::platform
