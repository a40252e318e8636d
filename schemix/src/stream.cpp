// Big-endian encodings of definitions and records over file and memory byte streams.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "internal.hpp"
#include "schemix/iterate.hpp"
#include "schemix/msg_stream.hpp"
#include "schemix/validate.hpp"

using namespace schemix;

namespace {

// Packs definitions and records into big-endian bytes and unpacks them again, on a file or a
// memory buffer. The FILE and Memory entry points wrap their target in a stream and hand it to the
// matching Stream function. Definitions pass as a header, field records and a name pool; records
// are walked by the iterator, which calls writeElement or readElement with a shared DataContext.
// Short transfers raise a flag in the stream, so a run of them can be checked once afterwards.
// kUnbounded stands for a record whose length the caller did not give.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

// Stores the low width bytes of v, highest first, whatever the host's byte order: 0x1234 with
// width 2 gives 0x12 (shift 8), then 0x34 (shift 0).
void putBE(uint8_t* p, uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * (width - 1 - i)));
}
uint64_t getBE(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}

// A callback sets error just before it returns 1, and that code takes precedence over the
// iterator's own result.
struct DataContext {
    MsgStream* stream;
    size_t length;  // bytes of the record
    int error;
};

int writeElement(void* user, msguser* e, void* record) {
    auto* c = static_cast<DataContext*>(user);
    const uint8_t* p = static_cast<const uint8_t*>(record) + e->offset;
    uint8_t buf[8];
    switch (e->type) {
    case FT_STRING: {
        // With length 10 and offset 6, room is 4: a string of 3 characters is written as 4 bytes,
        // while a count of 4 means no terminator came before the record's end. Without a length,
        // the string must be terminated.
        const size_t room = c->length == kUnbounded ? kUnbounded : c->length - e->offset;
        const size_t n = c->length == kUnbounded ? std::strlen(reinterpret_cast<const char*>(p))
                                                 : boundedLength(reinterpret_cast<const char*>(p), room);
        if (n == room) {
            c->error = SCX_OUTSIDE;
            return 1;
        }
        c->stream->Write(p, n + 1);
        break;
    }
    case FT_CHAR: c->stream->Write(p, e->count ? e->count : 1); break;
    case FT_UCHAR: c->stream->Write(p, 1); break;
    case FT_SHORT:
    case FT_USHORT:
        putBE(buf, load<uint16_t>(p), 2);
        c->stream->Write(buf, 2);
        break;
    case FT_LONG:
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS:
    // Floats and doubles share the integer path because only the bit pattern is moved; no numeric
    // conversion takes place.
    case FT_FLOAT:
        putBE(buf, load<uint32_t>(p), 4);
        c->stream->Write(buf, 4);
        break;
    case FT_DOUBLE:
        putBE(buf, load<uint64_t>(p), 8);
        c->stream->Write(buf, 8);
        break;
    default: break;  // structure and array events: nothing
    }
    if (c->stream->WriteError()) {
        c->error = SCX_IO;
        return 1;
    }
    return 0;
}

int readElement(void* user, msguser* e, void* record) {
    auto* c = static_cast<DataContext*>(user);
    uint8_t* p = static_cast<uint8_t*>(record) + e->offset;
    uint8_t buf[8];
    switch (e->type) {
    case FT_STRING: {
        const size_t room = c->length == kUnbounded ? kUnbounded : c->length - e->offset;
        // Copies until a zero byte, the end of input or the end of the record. With room 4 and
        // input abcdef, four bytes are stored, then the last is overwritten, leaving abc
        // terminated and SCX_IO.
        for (size_t k = 0;; ++k) {
            if (k >= room) {
                if (room > 0) p[room - 1] = 0;
                c->error = SCX_IO;
                return 1;
            }
            int b = c->stream->ReadByte();
            if (b < 0) {
                p[k] = 0;
                break;
            }
            p[k] = uint8_t(b);
            if (b == 0) break;
        }
        break;
    }
    case FT_CHAR: c->stream->Read(p, e->count ? e->count : 1); break;
    case FT_UCHAR: c->stream->Read(p, 1); break;
    case FT_SHORT:
    case FT_USHORT:
        // A value is stored only when all its bytes arrived; after a short read the member keeps
        // its old contents.
        if (c->stream->Read(buf, 2) == 2) store<uint16_t>(p, uint16_t(getBE(buf, 2)));
        break;
    case FT_LONG:
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS:
    case FT_FLOAT:
        if (c->stream->Read(buf, 4) == 4) store<uint32_t>(p, uint32_t(getBE(buf, 4)));
        break;
    case FT_DOUBLE:
        if (c->stream->Read(buf, 8) == 8) store<uint64_t>(p, getBE(buf, 8));
        break;
    default: break;
    }
    // The flag goes up when a read comes up short, not when the last byte is consumed, so a record
    // that ends exactly where the input ends succeeds.
    if (c->stream->AtEnd()) {
        c->error = SCX_IO;
        return 1;
    }
    return 0;
}

// Adds up encoded bytes from the definition alone. Padding is not counted: a 2-byte short and an
// 8-byte double give 10. A string or an array reference has no fixed length, so it resets the sum
// to 0 and returns 1.
int fixedElement(void* user, msguser* e, void*) {
    auto* size = static_cast<uint32_t*>(user);
    switch (e->type) {
    case FT_STRING: *size = 0; return 1;
    case FT_CHAR: *size += e->count ? e->count : 1; return 0;
    case FT_UCHAR:
    case FT_SHORT:
    case FT_USHORT:
    case FT_LONG:
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS:
        if (e->purpose == FP_ARRAY_REFERENCE) {
            *size = 0;
            return 1;
        }
        *size += e->size;
        return 0;
    case FT_FLOAT:
    case FT_DOUBLE: *size += e->size; return 0;
    case FT_STRUCT:
    case FT_STRUCT_END:
    case kSchemixEventArrayBegin:
    case kSchemixEventArrayEnd: return 0;
    default: *size = 0; return 1;
    }
}

}  // namespace

// --- Streams --------------------------------------------------------------------

MsgStream::~MsgStream() = default;

long MsgFileStream::Tell() { return std::ftell(m_file); }
int MsgFileStream::Seek(long position) { return position >= 0 && std::fseek(m_file, position, SEEK_SET) == 0; }
size_t MsgFileStream::Read(void* d, size_t n) {
    size_t got = n ? std::fread(d, 1, n, m_file) : 0;
    if (got < n) m_end = true;
    return got;
}
int MsgFileStream::ReadByte() {
    int c = std::fgetc(m_file);
    if (c == EOF) {
        m_end = true;
        return -1;
    }
    return c;
}
size_t MsgFileStream::Write(const void* s, size_t n) {
    size_t put = n ? std::fwrite(s, 1, n, m_file) : 0;
    if (put < n) m_writeError = true;
    return put;
}
int MsgFileStream::WriteByte(int v) {
    if (std::fputc(v, m_file) == EOF) {
        m_writeError = true;
        return -1;
    }
    return v;
}

int MsgMemoryStream::Seek(long position) {
    // A position equal to the size is refused as well: in a 16-byte buffer 15 is the last that
    // works. On refusal the position stays put.
    if (position < 0 || size_t(position) >= m_size) return 0;
    m_position = size_t(position);
    return 1;
}
size_t MsgMemoryStream::Read(void* d, size_t n) {
    size_t got = std::min(n, m_size - m_position);
    if (got) std::memcpy(d, m_buffer + m_position, got);
    m_position += got;
    if (got < n) m_end = true;
    return got;
}
int MsgMemoryStream::ReadByte() {
    if (m_position >= m_size) {
        m_end = true;
        return -1;
    }
    return m_buffer[m_position++];
}
size_t MsgMemoryStream::Write(const void* s, size_t n) {
    // What fits is still written before the error is flagged, so a failed write can leave the
    // start of the data behind. A read-only stream takes nothing.
    size_t put = m_readOnly ? 0 : std::min(n, m_size - m_position);
    if (put) std::memcpy(m_buffer + m_position, s, put);
    m_position += put;
    if (put < n) m_writeError = true;
    return put;
}
int MsgMemoryStream::WriteByte(int v) {
    if (m_readOnly || m_position >= m_size) {
        m_writeError = true;
        return -1;
    }
    m_buffer[m_position++] = uint8_t(v);
    return v;
}

// --- Definitions ----------------------------------------------------------------

int SchemixWriteStream(MsgStream& s, const msgfmt* b) {
    if (!b) return SCX_INVALID_ARGUMENT;
    if (b->version != kSchemixFormatVersion) return SCX_BAD_VERSION;
    // The layout is version 1, alignment 1, size 2, user version 8, length 2 and count 2 bytes, 16
    // in all. SchemixReadStream uses the same offsets, so both must change together.
    uint8_t head[16];
    head[0] = b->version;
    head[1] = b->alignment;
    putBE(head + 2, b->size, 2);
    std::memcpy(head + 4, b->userVersion, 8);
    putBE(head + 12, b->length, 2);
    putBE(head + 14, b->count, 2);
    s.Write(head, sizeof head);
    const msgfield* r = SchemixFieldRecords(b);
    for (unsigned i = 0; i < b->count; ++i) {
        // Two single bytes and four 2-byte values make 10 bytes, so 3 fields and a 20-byte pool
        // take 16 + 30 + 20 = 66 bytes.
        uint8_t f[10];
        f[0] = r[i].type;
        f[1] = r[i].purpose;
        putBE(f + 2, r[i].count, 2);
        putBE(f + 4, r[i].name, 2);
        putBE(f + 6, r[i].size, 2);
        putBE(f + 8, r[i].offset, 2);
        s.Write(f, sizeof f);
    }
    s.Write(SchemixNamePool(b), SchemixNamePoolLength(b));
    return s.WriteError() ? SCX_IO : SCX_OK;
}

int SchemixReadStream(MsgStream& s, msgfmt** out) {
    if (!out) return SCX_INVALID_ARGUMENT;
    uint8_t head[16];
    size_t got = s.Read(head, sizeof head);
    if (got == 0) return SCX_IO;
    // The version is judged from the first byte before the header is known to be whole, so 5 bytes
    // with another version give SCX_BAD_VERSION rather than SCX_IO.
    if (head[0] != kSchemixFormatVersion) return SCX_BAD_VERSION;
    if (got < sizeof head) return SCX_IO;
    const unsigned length = unsigned(getBE(head + 12, 2)), count = unsigned(getBE(head + 14, 2));
    // A length that cannot hold its own records is refused before anything is allocated.
    if (count > kSchemixMaxFields || length < kSchemixHeaderSize + kSchemixFieldRecordSize * count) return SCX_IO;
    // The block is freed on each early return below; only release passes it to the caller, who
    // then has to free it. length comes from 2 bytes, so at most 65535 bytes are allocated.
    std::unique_ptr<msgfmt, decltype(&std::free)> b(static_cast<msgfmt*>(std::calloc(1, length)), &std::free);
    if (!b) return SCX_NO_MEMORY;
    b->version = head[0];
    b->alignment = head[1];
    b->size = uint16_t(getBE(head + 2, 2));
    std::memcpy(b->userVersion, head + 4, 8);
    b->length = uint16_t(length);
    b->count = uint16_t(count);
    msgfield* r = SchemixFieldRecords(b.get());
    for (unsigned i = 0; i < count; ++i) {
        // Zeroed so that a short read yields zeros instead of indeterminate bytes; the loop runs
        // on and AtEnd is tested once after the pool.
        uint8_t f[10] = {};
        s.Read(f, sizeof f);
        r[i] = msgfield{f[0],
                        f[1],
                        uint16_t(getBE(f + 2, 2)),
                        uint16_t(getBE(f + 4, 2)),
                        uint16_t(getBE(f + 6, 2)),
                        uint16_t(getBE(f + 8, 2))};
    }
    s.Read(reinterpret_cast<char*>(b.get()) + kSchemixHeaderSize + kSchemixFieldRecordSize * count,
           length - kSchemixHeaderSize - kSchemixFieldRecordSize * count);
    if (s.AtEnd()) return SCX_IO;
    // Runs after the truncation test, so cut-off input is reported as SCX_IO. The caller's pointer
    // is left untouched unless validation succeeds.
    if (int e = SchemixValidate(b.get(), length)) return e;
    *out = b.release();
    return SCX_OK;
}

int SchemixWriteMemory(void* buffer, int size, const msgfmt* block) {
    if (!buffer || size <= 0 || !block) return SCX_INVALID_ARGUMENT;
    MsgMemoryStream s(buffer, size_t(size));
    return SchemixWriteStream(s, block);
}
int SchemixWriteFILE(FILE* file, const msgfmt* block) {
    if (!file || !block) return SCX_INVALID_ARGUMENT;
    MsgFileStream s(file);
    return SchemixWriteStream(s, block);
}
int SchemixReadMemory(const void* buffer, int size, msgfmt** block) {
    if (!buffer || size <= 0 || !block) return SCX_INVALID_ARGUMENT;
    MsgMemoryStream s(buffer, size_t(size));
    return SchemixReadStream(s, block);
}
int SchemixReadFILE(FILE* file, msgfmt** block) {
    if (!file || !block) return SCX_INVALID_ARGUMENT;
    MsgFileStream s(file);
    return SchemixReadStream(s, block);
}

// --- Records --------------------------------------------------------------------

int SchemixWriteDataStream(MsgStream& s, const msgfmt* block, const void* record, size_t length) {
    if (!block || !record) return SCX_INVALID_ARGUMENT;
    DataContext c{&s, length, 0};
    int e = SchemixIterateExN(block, const_cast<void*>(record), length, writeElement, &c, 1);
    if (c.error) return c.error;
    if (e) return e;
    return s.WriteError() ? SCX_IO : SCX_OK;
}

int SchemixReadDataStream(MsgStream& s, const msgfmt* block, void* record, size_t length) {
    if (!block || !record) return SCX_INVALID_ARGUMENT;
    DataContext c{&s, length, 0};
    // The record is filled as the walk goes on, so after a failure it holds what was decoded up to
    // then.
    int e = SchemixIterateExN(block, record, length, readElement, &c, 1);
    if (c.error) return c.error;
    if (e) return e;
    return s.AtEnd() ? SCX_IO : SCX_OK;
}

int SchemixWriteDataMemory(void* buffer, int size, const msgfmt* block, const void* record) {
    if (!buffer || size <= 0) return SCX_INVALID_ARGUMENT;
    MsgMemoryStream s(buffer, size_t(size));
    return SchemixWriteDataStream(s, block, record, kUnbounded);
}
int SchemixWriteDataFILE(FILE* file, const msgfmt* block, const void* record) {
    if (!file) return SCX_INVALID_ARGUMENT;
    MsgFileStream s(file);
    return SchemixWriteDataStream(s, block, record, kUnbounded);
}
int SchemixReadDataMemory(const void* buffer, int size, const msgfmt* block, void* record) {
    if (!buffer || size <= 0) return SCX_INVALID_ARGUMENT;
    MsgMemoryStream s(buffer, size_t(size));
    // Without a length, strings are not limited, so the record must have room for the longest
    // string the input can hold.
    return SchemixReadDataStream(s, block, record, kUnbounded);
}
int SchemixReadDataFILE(FILE* file, const msgfmt* block, void* record) {
    if (!file) return SCX_INVALID_ARGUMENT;
    MsgFileStream s(file);
    return SchemixReadDataStream(s, block, record, kUnbounded);
}

int SchemixWriteDataMemoryN(void* buffer, size_t size, const msgfmt* block, const void* record, size_t length,
                            size_t* used) {
    if (!buffer || size == 0) return SCX_INVALID_ARGUMENT;
    MsgMemoryStream s(buffer, size);
    int e = SchemixWriteDataStream(s, block, record, length);
    if (used) *used = size_t(s.Tell());
    return e;
}
int SchemixReadDataMemoryN(const void* buffer, size_t size, const msgfmt* block, void* record, size_t length,
                           size_t* used) {
    if (!buffer || size == 0) return SCX_INVALID_ARGUMENT;
    MsgMemoryStream s(buffer, size);
    int e = SchemixReadDataStream(s, block, record, length);
    // After success this is where the next record starts: 40 used of 100 leaves 60 bytes at buffer
    // + 40. It is set on failure too.
    if (used) *used = size_t(s.Tell());
    return e;
}

uint32_t SchemixFixedRecordSize(const msgfmt* block) {
    uint32_t size = 0;
    // The result 0 covers a record without a fixed size, a failed walk and a definition with
    // nothing to encode alike.
    if (SchemixIterate(block, nullptr, fixedElement, &size) != SCX_OK) return 0;
    return size;
}
