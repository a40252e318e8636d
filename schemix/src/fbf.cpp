// Record files: a header, one layout definition and records of that layout, all big-endian.
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "internal.hpp"
#include "schemix/fbf.hpp"
#include "schemix/msg_stream.hpp"
#include "schemix/validate.hpp"

using namespace schemix;

namespace {

// Keeps records of one layout in a file through a C stream, either creating the file or opening an
// existing one. Both ways set up the same state: the stream wrapper, an owned definition, the
// record sizes and the offset of the first record. Reading, writing and seeking need that state
// and do nothing useful before a successful create or open. A failed start goes through failed and
// Close, which puts the object back to empty. The plain functions at the end wrap the class in a
// handle and turn an error into a null pointer.
constexpr uint8_t kMagic[4] = {'F', 'B', 'F', 0};
// create spells the same value out as the bytes 01 01 01 00, so the two must change together.
constexpr uint32_t kFileVersion = 0x01010100;

// Each byte is widened before its shift, because a promoted int would overflow for a top byte of
// 128 or more. The bytes 00 00 01 2C give 300.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

FBF::FBF() = default;
FBF::~FBF() { Close(); }

FBF::FBF(FBF&& o) noexcept { *this = std::move(o); }

FBF& FBF::operator=(FBF&& o) noexcept {
    if (this != &o) {
        // What this object held is closed before the members are overwritten. The exchanges then
        // leave the source empty, so its destructor has no file to close.
        Close();
        m_file = std::exchange(o.m_file, nullptr);
        m_owned = std::exchange(o.m_owned, false);
        m_stream = std::exchange(o.m_stream, nullptr);
        m_definition = std::exchange(o.m_definition, nullptr);
        m_recordSize = std::exchange(o.m_recordSize, 0);
        m_fixedRecordSize = std::exchange(o.m_fixedRecordSize, 0);
        m_dataStart = std::exchange(o.m_dataStart, 0);
    }
    return *this;
}

uint32_t FBF::GetAlignment() const { return m_definition ? m_definition->alignment : 0; }

// Resets every member, so a second call finds nothing left to close. The wrapper is deleted before
// the FILE it was built on is closed.
void FBF::Close() {
    SchemixRelease(m_definition);
    m_definition = nullptr;
    delete m_stream;
    m_stream = nullptr;
    if (m_file && m_owned) std::fclose(m_file);
    m_file = nullptr;
    m_owned = false;
    m_recordSize = m_fixedRecordSize = 0;
    m_dataStart = 0;
}

// A failed create or open: a stream the caller handed in is left open for the
// caller (closing it here would make the caller's own fclose a second one).
void FBF::failed(bool ours) {
    // create and open begin with Close, which cleared m_owned. Without setting it again here, a
    // file opened by path would stay open after a failure.
    m_owned = ours;
    Close();
}

int FBF::create(FILE* stream, const msgfmt* definition, bool ours) {
    Close();
    m_file = stream;
    msgfmt* copy = definition ? SchemixClone(definition) : nullptr;
    m_stream = new (std::nothrow) MsgFileStream(stream);
    if (!copy || !m_stream) {
        // The clone is not yet in m_definition, so Close would not release it.
        SchemixRelease(copy);
        failed(ours);
        return SCX_FBF_NO_MEMORY;
    }
    m_definition = copy;
    // Validation comes before the first write, so a rejected definition puts no bytes into the
    // stream.
    if (int e = SchemixValidate(copy, copy->length)) {
        failed(ours);
        return e;
    }
    const uint32_t L = copy->length;
    // Magic, file version and definition length, four bytes each. A length of 300 ends the header
    // with 00 00 01 2C.
    const uint8_t head[12] = {kMagic[0], kMagic[1],        kMagic[2],        kMagic[3],       0x01,      0x01, 0x01,
                              0x00,      uint8_t(L >> 24), uint8_t(L >> 16), uint8_t(L >> 8), uint8_t(L)};
    m_stream->Write(head, sizeof head);
    int e = SchemixWriteStream(*m_stream, copy);
    // The header must really reach the file: a full disk is reported here, not later.
    if (e == SCX_OK && (std::fflush(stream) != 0 || std::ferror(stream))) e = SCX_IO;
    if (e) {
        failed(ours);
        return e;
    }
    // On success the object takes over the stream whatever ours says, so Close will also close one
    // the caller passed in. The flag matters only on failure.
    m_owned = true;
    m_dataStart = m_stream->Tell();
    m_fixedRecordSize = SchemixFixedRecordSize(copy);
    m_recordSize = copy->size;
    return SCX_OK;
}

int FBF::open(FILE* stream, uint32_t alignment, bool ours) {
    Close();
    m_file = stream;
    m_stream = new (std::nothrow) MsgFileStream(stream);
    if (!m_stream) {
        failed(ours);
        return SCX_FBF_NO_MEMORY;
    }
    // Magic, version and definition length, each checked as soon as it is read.
    uint8_t head[12] = {};
    int e = SCX_OK;
    // The error tells how far the header got: a file too short for the magic is SCX_FBF_NOT_FBF,
    // one cut off in the version is SCX_FBF_VERSION, and one cut off in the length is SCX_IO.
    if (m_stream->Read(head, 4) < 4 || std::memcmp(head, kMagic, 4) != 0) e = SCX_FBF_NOT_FBF;
    else if (m_stream->Read(head + 4, 4) < 4 || be32(head + 4) != kFileVersion) e = SCX_FBF_VERSION;
    else if (m_stream->Read(head + 8, 4) < 4) e = SCX_IO;
    else e = SchemixReadStream(*m_stream, &m_definition);
    // Must run before the relayout below, since the header describes the definition as stored.
    if (e == SCX_OK && be32(head + 8) != m_definition->length) e = SCX_FBF_NOT_FBF;
    if (e == SCX_OK) m_dataStart = m_stream->Tell();
    // A stored layout that cannot be fitted to the reader's alignment is an error:
    // its records would otherwise land at the wrong offsets.
    if (e == SCX_OK && m_definition->alignment != alignment) e = RelayoutDefinition(&m_definition, alignment);
    if (e) {
        failed(ours);
        return e;
    }
    m_owned = true;
    // Taken after the relayout, because m_recordSize is the distance between records in the
    // caller's buffer.
    m_fixedRecordSize = SchemixFixedRecordSize(m_definition);
    m_recordSize = m_definition->size;
    return SCX_OK;
}

int FBF::Create(FILE* stream, const msgfmt* definition) {
    // Refused before create runs, so a file this object already has open stays open.
    if (!stream) return SCX_INVALID_ARGUMENT;
    return create(stream, definition, false);
}

int FBF::Create(const char* path, const msgfmt* definition) {
    // The old file is closed before fopen truncates, so an object can create anew the path it has
    // just used. A failed fopen leaves the object closed.
    Close();
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return SCX_FBF_PATH;
    return create(f, definition, true);
}

int FBF::Open(FILE* stream, uint32_t alignment) {
    if (!stream) return SCX_INVALID_ARGUMENT;
    return open(stream, alignment, false);
}

int FBF::Open(const char* path, uint32_t alignment) {
    Close();
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return SCX_FBF_PATH;
    return open(f, alignment, true);
}

int FBF::ReadRecord(void* records, int count) {
    return ReadRecord(records, count, count > 0 ? size_t(count) * m_recordSize : 0);
}

// Returns the number of whole records read; the end of the file and an error both just end the
// count. With 16-byte records, a 40-byte buffer and a count of 3, the third would start at 32 with
// 8 bytes left, so the result is at most 2.
int FBF::ReadRecord(void* records, int count, size_t bytes) {
    if (!m_stream || !m_definition || !records || count <= 0) return 0;
    auto* p = static_cast<uint8_t*>(records);
    int done = 0;
    for (; done < count; ++done) {
        const size_t at = size_t(done) * m_recordSize;
        if (at > bytes || bytes - at < m_recordSize) break;
        if (SchemixReadDataStream(*m_stream, m_definition, p + at, bytes - at) != SCX_OK) break;
    }
    return done;
}

int FBF::WriteRecord(const void* records, int count) {
    return WriteRecord(records, count, std::numeric_limits<size_t>::max());
}

int FBF::WriteRecord(const void* records, int count, size_t bytes) {
    if (!m_stream || !m_definition || !records || count <= 0) return 0;
    auto* p = static_cast<const uint8_t*>(records);
    // The largest size_t marks a caller that gave no buffer size, and the room then stays at that
    // value for every record.
    const bool bounded = bytes != std::numeric_limits<size_t>::max();
    int done = 0;
    for (; done < count; ++done) {
        const size_t at = size_t(done) * m_recordSize;
        if (bounded && (at > bytes || bytes - at < m_recordSize)) break;
        const size_t room = bounded ? bytes - at : bytes;
        if (SchemixWriteDataStream(*m_stream, m_definition, p + at, room) != SCX_OK) break;
        if (std::fflush(m_file) != 0 || std::ferror(m_file)) break;  // counted only once it reached the file
    }
    return done;
}

int FBF::GotoRecord(int index) {
    // A fixed size of 0 means positions cannot be computed from an index.
    if (!m_stream || m_fixedRecordSize == 0 || index < 0) return SCX_FBF_NO_SEEK;
    const long long position = (long long)m_dataStart + (long long)index * m_fixedRecordSize;
    // long can be 32 bits wide, so the sum is made in long long and checked before it is narrowed.
    if (position > std::numeric_limits<long>::max()) return SCX_FBF_NO_SEEK;
    m_stream->ClearFlags();
    return m_stream->Seek(long(position)) ? SCX_OK : SCX_FBF_NO_SEEK;
}

// --- Plain functions ------------------------------------------------------------

FBF* FBFOpenFP(FILE* stream) {
    auto* f = new (std::nothrow) FBF;
    if (f && f->Open(stream, 4) != SCX_OK) {
        delete f;
        return nullptr;
    }
    return f;
}
FBF* FBFOpen(const char* path) {
    auto* f = new (std::nothrow) FBF;
    if (f && f->Open(path, 4) != SCX_OK) {
        delete f;
        return nullptr;
    }
    return f;
}
FBF* FBFCreateFP(FILE* stream, const msgfmt* definition) {
    auto* f = new (std::nothrow) FBF;
    if (f && f->Create(stream, definition) != SCX_OK) {
        delete f;
        return nullptr;
    }
    return f;
}
FBF* FBFCreate(const char* path, const msgfmt* definition) {
    auto* f = new (std::nothrow) FBF;
    if (f && f->Create(path, definition) != SCX_OK) {
        delete f;
        return nullptr;
    }
    return f;
}
// The handle must come from one of the four functions above, since the cast cannot check it. Null
// is allowed.
void FBFClose(void* handle) { delete static_cast<FBF*>(handle); }
const msgfmt* FBFGetRecordDefinition(void* h) { return h ? static_cast<FBF*>(h)->GetRecordDefinition() : nullptr; }
uint32_t FBFGetRecordSize(void* h) { return h ? static_cast<FBF*>(h)->GetRecordSize() : 0; }
uint32_t FBFGetAlignment(void* h) { return h ? static_cast<FBF*>(h)->GetAlignment() : 0; }
// No buffer size is passed, so records must have room for count records of FBFGetRecordSize bytes.
int FBFReadRecord(void* h, void* records, int count) {
    return h ? static_cast<FBF*>(h)->ReadRecord(records, count) : 0;
}
int FBFWriteRecord(void* h, const void* records, int count) {
    return h ? static_cast<FBF*>(h)->WriteRecord(records, count) : 0;
}
