// Big-endian streams of layout definitions and records, over a C file stream or a caller's memory buffer.
//
// Definition encoding: the msgfmt block byte for byte, its 16-bit fields
// (header and field records) most significant byte first. Record encoding: the
// record's elements in walk order (Array Reference counts applied), each value
// big-endian (shorts 2 bytes, longs, enumerations and flag sets 4, floats and
// doubles their IEEE bits), char arrays exactly their dimension, String_t its
// text and zero byte; filler bytes are never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "schemix/msgfmt.hpp"

/// A byte stream with two sticky flags: end (a short read) and write error (a short write).
class SCHEMIX_API MsgStream {
public:
    /// Current position.
    virtual long Tell() = 0;
    /// Moves to an absolute position: 1 on success, 0 on failure.
    virtual int Seek(long position) = 0;
    /// Bytes read; fewer than asked sets the end flag.
    virtual size_t Read(void* destination, size_t length) = 0;
    /// The byte (0 to 255), or -1 with the end flag set.
    virtual int ReadByte() = 0;
    /// Bytes written; fewer than asked sets the write-error flag.
    virtual size_t Write(const void* source, size_t length) = 0;
    /// The value; a failed write sets the write-error flag (and gives -1).
    virtual int WriteByte(int value) = 0;
    virtual ~MsgStream();

    bool AtEnd() const { return m_end; }
    bool WriteError() const { return m_writeError; }
    void ClearFlags() { m_end = m_writeError = false; }

protected:
    bool m_end = false;
    bool m_writeError = false;
};

/// The stream kind on a C file stream opened without text translation ("rb", "wb").
class SCHEMIX_API MsgFileStream final : public MsgStream {
public:
    explicit MsgFileStream(FILE* file) : m_file(file) {}
    long Tell() override;
    int Seek(long position) override;
    size_t Read(void* destination, size_t length) override;
    int ReadByte() override;
    size_t Write(const void* source, size_t length) override;
    int WriteByte(int value) override;
    FILE* File() const { return m_file; }

private:
    FILE* m_file;
};

/// The stream kind on a caller's buffer of known size; the position starts at 0.
/// Seeking succeeds only below the size; reads and writes are cut at the size.
class SCHEMIX_API MsgMemoryStream final : public MsgStream {
public:
    MsgMemoryStream(void* buffer, size_t size) : m_buffer(static_cast<uint8_t*>(buffer)), m_size(size) {}
    /// A read-only stream: writes fail with the write-error flag.
    MsgMemoryStream(const void* buffer, size_t size)
        : m_buffer(static_cast<uint8_t*>(const_cast<void*>(buffer))), m_size(size), m_readOnly(true) {}
    long Tell() override { return long(m_position); }
    int Seek(long position) override;
    size_t Read(void* destination, size_t length) override;
    int ReadByte() override;
    size_t Write(const void* source, size_t length) override;
    int WriteByte(int value) override;

private:
    uint8_t* m_buffer;
    size_t m_size;
    size_t m_position = 0;
    bool m_readOnly = false;
};

// --- Definitions ----------------------------------------------------------------

/// Writes the definition encoding (block length bytes). 12 bad arguments, 14 version, 20 short write.
SCHEMIX_API int SchemixWriteMemory(void* buffer, int size, const msgfmt* block);
SCHEMIX_API int SchemixWriteFILE(FILE* file, const msgfmt* block);
/// Reads a definition encoding into a new block (release with SchemixRelease).
/// 12 bad arguments, 14 version, 13 no memory, 20 a short or inconsistent
/// encoding; the block read must pass SchemixValidate (its code otherwise).
/// Nothing is stored on failure.
SCHEMIX_API int SchemixReadMemory(const void* buffer, int size, msgfmt** block);
SCHEMIX_API int SchemixReadFILE(FILE* file, msgfmt** block);

// --- Records --------------------------------------------------------------------

/// Writes the record encoding. 12, 14, the walk's 3 and 21, 20 short write.
SCHEMIX_API int SchemixWriteDataMemory(void* buffer, int size, const msgfmt* block, const void* record);
SCHEMIX_API int SchemixWriteDataFILE(FILE* file, const msgfmt* block, const void* record);
/// Reads a record encoding into the caller's record; 20 at a short read (the
/// values read so far stay). The record must have room for the layout and for
/// every String_t text the stream holds; use the bounded forms for outside data.
SCHEMIX_API int SchemixReadDataMemory(const void* buffer, int size, const msgfmt* block, void* record);
SCHEMIX_API int SchemixReadDataFILE(FILE* file, const msgfmt* block, void* record);

/// Bounded forms over a stream: the record holds `length` bytes (writing: 17
/// when a field or text lies outside; reading: 17 for a field outside, 20 for a
/// text that does not fit). Every text read is terminated.
SCHEMIX_API int SchemixWriteStream(MsgStream& stream, const msgfmt* block);
SCHEMIX_API int SchemixReadStream(MsgStream& stream, msgfmt** block);
SCHEMIX_API int SchemixWriteDataStream(MsgStream& stream, const msgfmt* block, const void* record, size_t length);
SCHEMIX_API int SchemixReadDataStream(MsgStream& stream, const msgfmt* block, void* record, size_t length);
/// Bounded memory forms that also report the bytes used of the buffer.
SCHEMIX_API int SchemixWriteDataMemoryN(void* buffer, size_t size, const msgfmt* block, const void* record,
                                        size_t length, size_t* used);
SCHEMIX_API int SchemixReadDataMemoryN(const void* buffer, size_t size, const msgfmt* block, void* record,
                                       size_t length, size_t* used);

/// Encoded length of one record of the layout when it is the same for every
/// record (no String_t, no Array Reference), else 0.
SCHEMIX_API uint32_t SchemixFixedRecordSize(const msgfmt* block);
