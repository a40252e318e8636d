// Runs every reader of the layout library over a definition that passed the checker (shared by the fuzz targets).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "schemix/schemix.hpp"

namespace schemix_fuzz {

inline int countEvents(void* user, msguser*, void*) {
    ++*static_cast<unsigned*>(user);
    return 0;
}

/// Lookups, walks, listings and layout changes of a sound block; record bytes are decoded,
/// printed and encoded again inside a buffer of the record size.
inline void exercise(const msgfmt* b, const uint8_t* data, size_t size) {
    msguser list[256];
    int found = 0;
    if (SchemixGetFields(b, nullptr, list, 256, &found) == 0) {
        for (int i = 0; i < found; ++i) {
            msguser u{};
            SchemixGetField(b, list[i].name[0] ? list[i].name : "x", &u);
            msguser inner[256];
            int n = 0;
            SchemixGetFields(b, &list[i], inner, 256, &n);
        }
    }
    unsigned events = 0;
    SchemixIterate(b, nullptr, countEvents, &events);
    std::vector<char> text(4096);
    SchemixPrintDefinitionN(text.data(), text.size(), b);
    (void)SchemixFixedRecordSize(b);
    msgfmt* copy = SchemixClone(b);
    if (copy) {
        (void)SchemixCompare(copy, b);
        RelayoutDefinition(&copy, 1);
        RelayoutDefinition(&copy, 8);
        SchemixRelease(copy);
    }
    std::vector<uint8_t> record(size_t(b->size) + 1, 0);
    size_t used = 0;
    if (size > 0 && SchemixReadDataMemoryN(data, size, b, record.data(), record.size(), &used) == 0) {
        SchemixPrintAllFieldsExN(text.data(), text.size(), b, record.data(), uint32_t(record.size()), 1, 1);
        std::vector<uint8_t> out(size + 16);
        SchemixWriteDataMemoryN(out.data(), out.size(), b, record.data(), record.size(), &used);
        std::vector<uint8_t> other(record.size(), 0);
        SchemixCopyMatchingN(b, other.data(), other.size(), b, record.data(), record.size());
    }
}

/// A definition holding every kind of field, in memory form (as words) and big-endian form.
struct Sample {
    std::vector<uint16_t> memory;
    std::vector<uint8_t> encoded;
};

inline const Sample& sample() {
    static const Sample s = [] {
        Sample out;
        SchemixStart(4);
        const msgfielddef f[] = {
            {9, 3, 0, "Time", {}}, {5, 30, 0, "n", {}},   {6, 0, 4, "v", {}},      {10, 0, 2, "pos", {}},
            {9, 12, 0, "lat", {}}, {8, 13, 0, "lon", {}}, {11, 0, 0, nullptr, {}}, {15, 0, 0, "mode", {}},
            {14, 0, 0, "OFF", {}}, {14, 0, 1, "ON", {}},  {16, 0, 0, nullptr, {}}, {17, 0, 0, "flags", {}},
            {14, 0, 1, "A", {}},   {14, 0, 2, "B", {}},   {18, 0, 0, nullptr, {}}, {19, 0, 0, "axis", {}},
            {14, 0, 0, "X", {}},   {14, 0, 1, "Y", {}},   {20, 0, 0, nullptr, {}}, {4, 0, 2, "xy", {}},
            {2, 0, 8, "name", {}}, {3, 0, 3, "raw", {}},  {7, 0, 0, "count", {}},  {21, 0, 0, "fn", {}},
            {1, 0, 0, "text", {}},
        };
        SchemixAddFields(f, sizeof f / sizeof f[0]);
        msgfmt* b = nullptr;
        SchemixFinish(0, &b, nullptr);
        out.memory.resize(b->length / 2 + 1);
        std::memcpy(out.memory.data(), b, b->length);
        out.encoded.resize(b->length);
        SchemixWriteMemory(out.encoded.data(), int(out.encoded.size()), b);
        SchemixRelease(b);
        return out;
    }();
    return s;
}

/// The input itself (first byte even), or the input laid over a sound form (first byte odd)
/// so that most inputs stay close to a definition the checker accepts.
inline std::vector<uint8_t> shape(const uint8_t* data, size_t size, const uint8_t* base, size_t baseSize) {
    if (size == 0 || (data[0] & 1) == 0) return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> out(base, base + baseSize);
    for (size_t i = 1; i < size; ++i) {
        if (i - 1 < baseSize) out[i - 1] ^= data[i];
        else out.push_back(data[i]);
    }
    return out;
}

}  // namespace schemix_fuzz
