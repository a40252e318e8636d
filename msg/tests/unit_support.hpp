// Support of the library's in-process tests: a private object root, no time service start, byte builders.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/settings.hpp"
#include "testing/broker_fixture.hpp"
#include "testing/private_roots.hpp"

namespace msg_test {

// Every test process keeps the named objects of the time library under the private root every
// test process gets, never starts the time service, and a broker started from it stays local.
struct PrivateRoots {
    PrivateRoots() {
        if (std::getenv("PX_E2E_DIR") != nullptr) return;  // a broker test sets its own
        ::setenv(orvek::settings::kTimeAutostart, "0", 1);
        // A key store chosen by the caller is left as it is.
        const std::string& dir = orvek::testing::TestRoots().Folder();
        const char* keys = std::getenv(orvek::settings::kKeyStoreRoot);
        if (!dir.empty() && keys != nullptr && std::string(keys).rfind(dir, 0) == 0)
            orvek::testing::SeedLocalOnly(keys);
    }
};
inline PrivateRoots g_roots;

/// Little-endian bytes built by hand, independent of the archive code.
struct Bytes {
    std::string b;
    Bytes& u8(uint8_t v) {
        b += static_cast<char>(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return raw(&v, 2); }
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& i16(int16_t v) { return raw(&v, 2); }
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f64(double v) { return raw(&v, 8); }
    Bytes& txt(const std::string& s) {
        if (s.size() < 255) {
            u8(static_cast<uint8_t>(s.size()));
        } else if (s.size() < 65534) {
            u8(0xFF).u16(static_cast<uint16_t>(s.size()));
        } else {
            u8(0xFF).u16(0xFFFF).u32(static_cast<uint32_t>(s.size()));
        }
        b += s;
        return *this;
    }
    Bytes& raw(const void* p, size_t n) {
        b.append(static_cast<const char*>(p), n);
        return *this;
    }
    Bytes& add(const Bytes& other) {
        b += other.b;
        return *this;
    }
    /// The base part without dependencies.
    Bytes& base(double time) { return u8(1).f64(time).u32(0); }
};

inline std::string Hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
        out += ' ';
    }
    return out;
}

}  // namespace msg_test
