// Record files (FBF): one layout definition and records of that layout, in big-endian form.
//
// File layout (all numbers big-endian):
//   0   'F' 'B' 'F' 0        magic
//   4   u32 0x01010100       file version
//   8   u32 L                block length of the stored definition
//   12  L bytes              the definition encoding (schemix/msg_stream.hpp)
//   12+L                     the records, each in the record encoding, back to back
// Records of a layout without String_t and Array Reference fields all have the
// same encoded length and can be reached by number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "schemix/msgfmt.hpp"

class MsgFileStream;

/// A record file being written or read. Move-only: one object owns one file.
class SCHEMIX_API FBF {
public:
    FBF();
    ~FBF();
    FBF(const FBF&) = delete;
    FBF& operator=(const FBF&) = delete;
    FBF(FBF&& other) noexcept;
    FBF& operator=(FBF&& other) noexcept;

    /// Starts a new file on a stream opened for writing ("wb"); the object then
    /// owns the stream. 24 no definition (or no memory), 20 a write error of the
    /// header; on failure the caller's stream is left open and not owned.
    int Create(FILE* stream, const msgfmt* definition);
    /// Opens the path with mode "wb" (25 when it cannot), then as above.
    int Create(const char* path, const msgfmt* definition);
    /// Reads the header and definition of a file opened for reading ("rb") and lays
    /// the definition out at the given alignment. 22 not an FBF file (also a length
    /// that does not match the definition), 23 unknown version, 12-20 from the
    /// definition reader, the relayout's code. On failure the stream is left to the caller.
    int Open(FILE* stream, uint32_t alignment);
    /// Opens the path with mode "rb" (25 when it cannot), then as above.
    int Open(const char* path, uint32_t alignment);

    /// Reads up to count records into consecutive records of the record size;
    /// returns the number read. Nothing is written past count x record size
    /// bytes: a record whose String_t text would pass them is not read. Layouts
    /// whose texts lie beyond the record size need the form with the buffer's size.
    int ReadRecord(void* records, int count);
    /// The same into a buffer of `bytes` bytes (at least count x record size).
    int ReadRecord(void* records, int count, size_t bytes);
    /// Writes up to count records; returns the number written and flushed to the file.
    int WriteRecord(const void* records, int count);
    /// The same from a buffer of `bytes` bytes: texts are not read past it.
    int WriteRecord(const void* records, int count, size_t bytes);
    /// Positions the file at record index (0 for the first); 26 for variable-size
    /// records, a negative index or a failed seek.
    int GotoRecord(int index);

    const msgfmt* GetRecordDefinition() const { return m_definition; }
    uint32_t GetRecordSize() const { return m_recordSize; }
    /// The alignment byte of the definition held (0 without one).
    uint32_t GetAlignment() const;
    /// Encoded length of every record when it is the same for all, else 0.
    uint32_t GetFixedRecordSize() const { return m_fixedRecordSize; }

    /// Releases the definition, the stream and the file; safe to call again.
    void Close();

private:
    int create(FILE* stream, const msgfmt* definition, bool ours);
    int open(FILE* stream, uint32_t alignment, bool ours);
    void failed(bool ours);

    FILE* m_file = nullptr;
    bool m_owned = false;
    MsgFileStream* m_stream = nullptr;
    msgfmt* m_definition = nullptr;
    uint32_t m_recordSize = 0;
    uint32_t m_fixedRecordSize = 0;
    long m_dataStart = 0;
};

/// Plain functions over an FBF object (the object pointer is the handle; NULL means failure).
SCHEMIX_API FBF* FBFOpenFP(FILE* stream);  ///< opened with alignment 4
SCHEMIX_API FBF* FBFOpen(const char* path);
SCHEMIX_API FBF* FBFCreateFP(FILE* stream, const msgfmt* definition);
SCHEMIX_API FBF* FBFCreate(const char* path, const msgfmt* definition);
SCHEMIX_API void FBFClose(void* handle);
SCHEMIX_API const msgfmt* FBFGetRecordDefinition(void* handle);
SCHEMIX_API uint32_t FBFGetRecordSize(void* handle);
SCHEMIX_API uint32_t FBFGetAlignment(void* handle);
SCHEMIX_API int FBFReadRecord(void* handle, void* records, int count);
SCHEMIX_API int FBFWriteRecord(void* handle, const void* records, int count);
