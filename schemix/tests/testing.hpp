// Small helpers shared by the layout library's tests: building definitions and comparing bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "schemix/schemix.hpp"

namespace schemix_test {

struct Field {
    uint8_t type;
    uint8_t purpose;
    uint16_t count;
    const char* name;
};

struct BlockDeleter {
    void operator()(msgfmt* b) const { SchemixRelease(b); }
};
using Block = std::unique_ptr<msgfmt, BlockDeleter>;

struct Built {
    int code = -1;
    Block block;
};

/// Builds a definition; a failing add aborts the builder and reports its code.
inline Built build(unsigned alignment, const std::vector<Field>& fields, uint32_t expected = 0) {
    Built out;
    if (int e = SchemixStart(alignment)) {
        SchemixAbort();
        out.code = e;
        return out;
    }
    for (const Field& f : fields) {
        if (int e = SchemixAddField(f.type, f.purpose, f.count, f.name)) {
            SchemixAbort();
            out.code = e;
            return out;
        }
    }
    msgfmt* b = nullptr;
    out.code = SchemixFinish(expected, &b, nullptr);
    out.block.reset(b);
    return out;
}

inline const msgfield& rec(const Block& b, unsigned i) { return SchemixFieldRecords(b.get())[i]; }

inline std::vector<uint8_t> bytes(const void* p, size_t n) {
    auto* c = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(c, c + n);
}

inline std::string hex(const std::vector<uint8_t>& v) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ' ';
        s += d[v[i] >> 4];
        s += d[v[i] & 15];
    }
    return s;
}

/// A unique file name for this process and test.
inline std::string tempPath(const std::string& tag) { return "/tmp/schemix-" + std::to_string(::getpid()) + "-" + tag; }

}  // namespace schemix_test
