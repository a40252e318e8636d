// Release of owned descriptors and mappings.
#include "platform/scoped_fd.hpp"
#include "platform/sys_call.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace orvek::platform {

// Releases owned descriptors and mappings: the result of closing a descriptor is dropped, and
// reset() does the unmapping for both the destructor and move assignment.
void FdTraits::close(int fd) noexcept {
    (void)sys_call_once([&] { return ::close(fd); });
}

ScopedMapping& ScopedMapping::operator=(ScopedMapping&& o) noexcept {
    if (this != &o) {
        reset();
        m_base = std::exchange(o.m_base, nullptr);
        m_size = std::exchange(o.m_size, 0);
    }
    return *this;
}

ScopedMapping::~ScopedMapping() { reset(); }

void ScopedMapping::reset() noexcept {
    if (m_base != nullptr) ::munmap(m_base, m_size);
    // Cleared so that a second reset(), or the destructor after it, unmaps nothing.
    m_base = nullptr;
    m_size = 0;
}

}  // namespace orvek::platform
