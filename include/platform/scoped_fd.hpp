// Move-only owners of operating-system handles: descriptors and memory mappings.
#pragma once

#include "platform/export.hpp"

#include <cstddef>
#include <utility>

namespace orvek::platform {

/// One owner template for OS handles. Traits give the invalid value and how
/// to release one; the destructor releases quietly and never throws.
template <typename Traits>
class ScopedHandle {
public:
    using value_type = typename Traits::value_type;

    ScopedHandle() noexcept = default;
    explicit ScopedHandle(value_type h) noexcept : m_h(h) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& o) noexcept : m_h(std::exchange(o.m_h, Traits::invalid())) {}
    ScopedHandle& operator=(ScopedHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.m_h, Traits::invalid()));
        return *this;
    }
    ~ScopedHandle() { reset(); }

    [[nodiscard]] value_type get() const noexcept { return m_h; }
    [[nodiscard]] bool valid() const noexcept { return m_h != Traits::invalid(); }
    explicit operator bool() const noexcept { return valid(); }
    /// Gives up ownership without releasing.
    [[nodiscard]] value_type release() noexcept { return std::exchange(m_h, Traits::invalid()); }
    void reset(value_type h = Traits::invalid()) noexcept {
        if (m_h != Traits::invalid()) Traits::close(m_h);
        m_h = h;
    }

private:
    value_type m_h = Traits::invalid();
};

struct FdTraits {
    using value_type = int;
    static constexpr int invalid() noexcept { return -1; }
    /// close() once; an EINTR is not retried (the descriptor is gone anyway).
    ORVEK_PLATFORM_API static void close(int fd) noexcept;
};

/// An owned file descriptor (always opened close-on-exec by this layer).
using ScopedFd = ScopedHandle<FdTraits>;

/// An owned memory mapping (munmap on release).
class ORVEK_PLATFORM_API ScopedMapping {
public:
    ScopedMapping() noexcept = default;
    ScopedMapping(void* base, std::size_t size) noexcept : m_base(base), m_size(size) {}
    ScopedMapping(const ScopedMapping&) = delete;
    ScopedMapping& operator=(const ScopedMapping&) = delete;
    ScopedMapping(ScopedMapping&& o) noexcept
        : m_base(std::exchange(o.m_base, nullptr)), m_size(std::exchange(o.m_size, 0)) {}
    ScopedMapping& operator=(ScopedMapping&& o) noexcept;
    ~ScopedMapping();

    [[nodiscard]] void* data() const noexcept { return m_base; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool valid() const noexcept { return m_base != nullptr; }
    void reset() noexcept;

private:
    void* m_base = nullptr;
    std::size_t m_size = 0;
};

}  // namespace orvek::platform
