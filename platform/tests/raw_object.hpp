// The shared first page of a named object, mapped as any holder of the object can map it: what the tests of hostile bytes write into.
#pragma once

#include "../src/linux/kernel_layout.hpp"

#include "platform/named_object.hpp"
#include "platform/object_root.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace orvek::test {

class RawObject {
public:
    explicit RawObject(const std::string& name) {
        auto root = platform::ObjectRoot::current();
        if (!root) return;
        const std::string path = (*root)->path() + "/" + platform::escape_object_name(name);
        m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0) return;
        void* p = ::mmap(nullptr, platform::detail::kHeaderPage, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (p != MAP_FAILED) m_header = static_cast<platform::detail::ObjectHeader*>(p);
    }
    ~RawObject() {
        if (m_header != nullptr) ::munmap(m_header, platform::detail::kHeaderPage);
        if (m_fd >= 0) ::close(m_fd);
    }
    RawObject(const RawObject&) = delete;
    RawObject& operator=(const RawObject&) = delete;
    platform::detail::ObjectHeader* operator->() const { return m_header; }
    [[nodiscard]] bool valid() const { return m_header != nullptr; }

private:
    int m_fd = -1;
    platform::detail::ObjectHeader* m_header = nullptr;
};

}  // namespace orvek::test
