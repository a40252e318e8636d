// Layout definitions: the msgfmt block, field type and purpose codes, error codes, the builder and lookups.
//
// A layout definition describes a message record the way a C structure does.
// Producers build one between SchemixStart and SchemixFinish; the result is one
// self-contained block (msgfmt) in the machine's byte order:
//
//   offset 0  u8      format version, always 3
//          1  u8      alignment of the top-level structure (largest member alignment, >= 1)
//          2  u16     record size in bytes
//          4  char[8] user version text, zero padded, not terminated when all 8 are used
//         12  u16     block length = 16 + 10 * field count + name pool length
//         14  u16     field count n (at most 256)
//         16  10 * n  field records (msgfield)
//   16 + 10n          name pool: zero-terminated names, at most 4095 bytes
//
// Blocks from another process or a file must pass SchemixValidate
// (schemix/validate.hpp) before any other function here is used on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "schemix/export.hpp"

/// Field type codes (the element size the builder records is given per code).
enum FieldType : uint8_t {
    FT_FILLER = 0,          ///< "??", only with purpose Alignment Filler
    FT_STRING = 1,          ///< "String_t": zero-terminated text at the offset; takes no room
    FT_CHAR = 2,            ///< "char"; an array of char is one text of fixed room
    FT_UCHAR = 3,           ///< "unsigned char"
    FT_SHORT = 4,           ///< "short", signed 16-bit
    FT_USHORT = 5,          ///< "unsigned short"
    FT_LONG = 6,            ///< "long", signed 32-bit
    FT_ULONG = 7,           ///< "unsigned long", unsigned 32-bit
    FT_FLOAT = 8,           ///< "float", IEEE single
    FT_DOUBLE = 9,          ///< "double", IEEE double
    FT_STRUCT = 10,         ///< "struct {": structure begin
    FT_STRUCT_END = 11,     ///< "}"
    FT_UNION = 12,          ///< "union {": union begin
    FT_UNION_END = 13,      ///< "}"
    FT_MEMBER = 14,         ///< member of an enumeration, flag set or constant group; count = value
    FT_ENUM = 15,           ///< "enum {": enumeration begin, a 4-byte value
    FT_ENUM_END = 16,       ///< "}"
    FT_FLAGS = 17,          ///< "unsigned int": flag set begin, a 4-byte value whose members name bits
    FT_FLAGS_END = 18,      ///< ""
    FT_CONSTANTS = 19,      ///< constant group begin: named constants that take no room
    FT_CONSTANTS_END = 20,  ///< ""
    FT_FUNCTION = 21,       ///< "void (*)()", 4 bytes
};

/// Field purpose codes: how a field's value is to be read.
enum FieldPurpose : uint8_t {
    FP_NONE = 0,
    FP_HP = 1,                ///< seconds since the midnight 2440588 days before 1970-01-01
    FP_ANSI = 2,              ///< seconds since 1970-01-01 00:00 UTC
    FP_GPS = 3,               ///< seconds since 1980-01-06 00:00
    FP_SSM = 4,               ///< seconds since midnight
    FP_ACAD_DAYS = 5,         ///< days since the epoch of FP_HP
    FP_DEGREES = 10,          ///< angle in degrees
    FP_HEADING = 11,          ///< angle in degrees
    FP_LATITUDE = 12,         ///< degrees, north positive
    FP_LONGITUDE = 13,        ///< degrees, east positive
    FP_EASTING = 20,          ///< grid coordinate
    FP_NORTHING = 21,         ///< grid coordinate
    FP_HEIGHT = 22,           ///< height
    FP_FILE_NAME = 25,        ///< text holding a file name
    FP_DIRECTORY_NAME = 26,   ///< text holding a directory name
    FP_ARRAY_REFERENCE = 30,  ///< integer holding the number of valid elements of the next array
    FP_ALIGNMENT_FILLER = 32  ///< rounds the current block up to its alignment so far; stores nothing
};

/// Result codes of every function of the library that can fail (0 = success).
enum SchemixError : int {
    SCX_OK = 0,
    SCX_NOT_ARRAY = 1,
    SCX_BAD_INDEX = 2,
    SCX_INDEX_RANGE = 3,
    SCX_NOT_STRUCT = 4,
    SCX_NAME_NOT_FOUND = 5,
    SCX_BAD_NAME = 6,
    SCX_BAD_TYPE = 7,
    SCX_TOO_MANY_FIELDS = 8,
    SCX_NAMES_TOO_LONG = 9,
    SCX_TOO_DEEP = 10,
    SCX_SIZE_MISMATCH = 11,
    SCX_INVALID_ARGUMENT = 12,
    SCX_NO_MEMORY = 13,
    SCX_BAD_VERSION = 14,
    SCX_BAD_PURPOSE = 15,
    SCX_TOO_BIG = 16,
    SCX_OUTSIDE = 17,
    SCX_BAD_ALIGNMENT = 18,
    SCX_VALUE_UNDEFINED = 19,
    SCX_IO = 20,
    SCX_UNION = 21,
    SCX_FBF_NOT_FBF = 22,
    SCX_FBF_VERSION = 23,
    SCX_FBF_NO_MEMORY = 24,
    SCX_FBF_PATH = 25,
    SCX_FBF_NO_SEEK = 26,
    SCX_NEL_NOT_NEL = 27,
    SCX_NEL_VERSION = 28,
    SCX_NEL_NO_MEMORY = 29,
    SCX_NEL_PATH = 30,
    SCX_NEL_CONFLICT = 31,
    SCX_NEL_NOT_FOUND = 32,
    SCX_NEL_NO_TIME = 33,
    SCX_NEL_KEY_RANGE = 34,  ///< a stored group key beyond the table (no text of its own)
};

inline constexpr uint8_t kSchemixFormatVersion = 3;
inline constexpr unsigned kSchemixHeaderSize = 16;
inline constexpr unsigned kSchemixFieldRecordSize = 10;
inline constexpr unsigned kSchemixMaxFields = 256;
inline constexpr unsigned kSchemixMaxPool = 4095;   ///< usable bytes of the name pool
inline constexpr unsigned kSchemixMaxNesting = 32;  ///< nested levels below the top level

/// One 10-byte field record of a block.
struct msgfield {
    uint8_t type;     ///< FieldType
    uint8_t purpose;  ///< FieldPurpose
    uint16_t count;   ///< array dimension (0 = single value); value of a FT_MEMBER
    uint16_t name;    ///< offset of the name in the name pool
    uint16_t size;    ///< element size; for a block begin the size of the whole block
    uint16_t offset;  ///< byte offset inside the enclosing block
};
static_assert(sizeof(msgfield) == 10);

/// The 16-byte header of a block; the field records and the name pool follow it.
struct msgfmt {
    uint8_t version;      ///< always 3
    uint8_t alignment;    ///< alignment of the top-level structure
    uint16_t size;        ///< record size in bytes
    char userVersion[8];  ///< zero padded, not terminated when all 8 are used
    uint16_t length;      ///< block length in bytes
    uint16_t count;       ///< field count
};
static_assert(sizeof(msgfmt) == 16);

/// The field records of a block.
inline const msgfield* SchemixFieldRecords(const msgfmt* f) {
    return reinterpret_cast<const msgfield*>(reinterpret_cast<const uint8_t*>(f) + kSchemixHeaderSize);
}
inline msgfield* SchemixFieldRecords(msgfmt* f) {
    return reinterpret_cast<msgfield*>(reinterpret_cast<uint8_t*>(f) + kSchemixHeaderSize);
}
/// The name pool of a block and its length in bytes.
inline const char* SchemixNamePool(const msgfmt* f) {
    return reinterpret_cast<const char*>(f) + kSchemixHeaderSize + kSchemixFieldRecordSize * f->count;
}
inline unsigned SchemixNamePoolLength(const msgfmt* f) {
    return unsigned(f->length) - kSchemixHeaderSize - kSchemixFieldRecordSize * f->count;
}

/// How producers hand a definition's fields to SchemixAddFields.
struct msgfielddef {
    uint8_t type;         ///< FieldType
    uint8_t purpose;      ///< FieldPurpose
    uint16_t count;       ///< array dimension or member value
    const char* name;     ///< zero-terminated field name; NULL where no name is needed
    uint8_t reserved[8];  ///< zero, not read
};

/// A field description filled by SchemixGetField/SchemixGetFields and handed to walk callbacks.
struct msguser {
    uint8_t type;       ///< FieldType (or walk event code)
    uint8_t purpose;    ///< FieldPurpose
    uint16_t count;     ///< array dimension (0 for an indexed element)
    const char* name;   ///< the name in the pool; during a walk the element's path text
    uint16_t offset;    ///< byte offset (absolute in the record for lookups and walks)
    uint16_t size;      ///< element size
    uint16_t index;     ///< index of the field record in the block
    uint16_t reserved;  ///< not written
};

// --- Builder (one per process, behind one lock) ------------------------------

/// Takes the builder lock and starts a definition. Alignment 0 means 4; 1, 2, 4,
/// 8 and 16 are taken as given; any other value returns 18 with the lock held
/// (call SchemixAbort). The lock is re-entrant for the owning thread; a nested
/// start restarts the definition and needs its own Finish or Abort.
SCHEMIX_API int SchemixStart(unsigned alignment);
/// Adds one field. Returns 12 when the calling thread does not own the builder.
SCHEMIX_API int SchemixAddField(uint8_t type, uint8_t purpose, uint16_t count, const char* name);
/// SchemixAddField for each record in order; stops at the first error.
SCHEMIX_API int SchemixAddFields(const msgfielddef* fields, uint32_t n);
/// Adds an existing definition as a nested structure of the given name and dimension.
/// Alignment fillers of the existing definition are recovered from its offsets, so
/// the nested structure has the same member offsets as the definition itself.
SCHEMIX_API int SchemixAddDefinition(const msgfmt* definition, uint16_t count, const char* name);
/// Copies at most 8 characters of the text (NULL means "1.01.01") into the user version.
SCHEMIX_API int SchemixSetVersion(const char* text);
/// Closes the definition and releases the lock in every case. On success *block
/// holds the new block (release it with SchemixRelease) and *length its length.
SCHEMIX_API int SchemixFinish(uint32_t expectedSize, msgfmt** block, uint32_t* length);
/// Drops the definition being built and releases the lock.
SCHEMIX_API int SchemixAbort();

// --- Blocks -------------------------------------------------------------------

/// Frees a block returned by this library (NULL is allowed).
SCHEMIX_API void SchemixRelease(msgfmt* block);
/// A new copy of the block (block length bytes), or NULL for NULL or when memory is short.
SCHEMIX_API msgfmt* SchemixClone(const msgfmt* block);
/// Lays a definition out again at another alignment; on success the old block is
/// released and *block replaced. The new user version is "1.01.01".
SCHEMIX_API int RelayoutDefinition(msgfmt** block, unsigned alignment);

// --- Lookups ------------------------------------------------------------------

/// Looks a field up by path ("pos.val[2]"); the offset is absolute in the record.
SCHEMIX_API int SchemixGetField(const msgfmt* block, const char* path, msguser* field);
/// Lists the direct members of the top level (parent NULL) or of a block field.
SCHEMIX_API int SchemixGetFields(const msgfmt* block, const msguser* parent, msguser* fields, int room, int* found);
/// The user version as a terminated text of at most 8 characters (per-thread buffer;
/// the next call on the thread overwrites it). NULL gives "".
SCHEMIX_API const char* SchemixGetVersion(const msgfmt* block);

// --- Names and texts ----------------------------------------------------------

SCHEMIX_API const char* SchemixTypeName(int type);
SCHEMIX_API const char* SchemixPurposeName(int purpose);
SCHEMIX_API const char* SchemixErrorMessage(int code);
/// The file version of the library itself, or "?.??.??".
SCHEMIX_API const char* SchemixVersion();
/// The file version of the named binary, or "?.??.??" (per-thread 64-byte buffer).
SCHEMIX_API const char* VersionByName(const char* fileName);

/// Size in bytes that the builder records for a field type (0 for codes without room).
SCHEMIX_API unsigned SchemixTypeSize(int type);
/// The name of a field record: "" when the record has none (its offset at the pool's end).
SCHEMIX_API const char* SchemixFieldName(const msgfmt* block, const msgfield& record);
