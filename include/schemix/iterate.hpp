// Walks over records through their layout, typed access to one field, copying by name and purpose, layout comparison.
//
// The walk visits every element of a record in order and hands a description
// of each (msguser) to a callback. Event codes carried in msguser::type:
//   1, 2         a whole text field (String_t or char array), once; count = dimension
//   3-9, 15, 17  one value
//   10, 11       a structure element begins / ends
//   19, 20       an array begins / ends
// msguser::name is the element's path ("pos.val[2]"), offset is absolute in the
// record, index is the field's record in the definition.
//
// The functions ending in N take the record's length in bytes and never read or
// write outside it (17 when a field lies outside); use them on records from
// other programs and files. The others trust the record to hold the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "schemix/msgfmt.hpp"

/// Walk event codes that are not field types.
inline constexpr uint8_t kSchemixEventArrayBegin = 19;
inline constexpr uint8_t kSchemixEventArrayEnd = 20;

/// Walk callback: a non-zero result stops the walk, which then returns 21.
typedef int (*SchemixCallback)(void* user, msguser* element, void* record);

/// Walks the definition over the record (NULL: no record, so Array Reference
/// values are not read and every array gives its whole dimension). With
/// allElements 0 only the first element of each array is visited, without "[k]".
SCHEMIX_API int SchemixIterateEx(const msgfmt* block, void* record, SchemixCallback callback, void* user,
                                 int allElements);
/// SchemixIterateEx with allElements 1.
SCHEMIX_API int SchemixIterate(const msgfmt* block, void* record, SchemixCallback callback, void* user);
/// The walk over a record of `length` bytes: an Array Reference or an element
/// outside the record gives 17 before its event.
SCHEMIX_API int SchemixIterateExN(const msgfmt* block, void* record, size_t length, SchemixCallback callback,
                                  void* user, int allElements);

/// The address of the described field in the record.
SCHEMIX_API void* SchemixGetReference(const msguser* field, void* record);

/// Read the described field as an integer, a real or a text; the out value is cleared first; 0 or 7.
SCHEMIX_API int SchemixGetInteger(const msguser* field, const void* record, int32_t* value);
SCHEMIX_API int SchemixGetReal(const msguser* field, const void* record, double* value);
/// The caller's text must have room for the whole text (String_t) or count + 1 bytes.
SCHEMIX_API int SchemixGetString(const msguser* field, const void* record, char* text);
/// Write a value into the described field; 0 or 7. Into a char array an integer
/// is written as count zero-padded digits, exactly count bytes (7 when it does not fit).
SCHEMIX_API int SchemixPutInteger(const msguser* field, void* record, int32_t value);
SCHEMIX_API int SchemixPutReal(const msguser* field, void* record, double value);
SCHEMIX_API int SchemixPutString(const msguser* field, void* record, const char* text);

/// Bounded forms: the record holds `length` bytes (17 when the field lies
/// outside, or a String_t has no zero byte inside it); the text has room for
/// `room` bytes and is always terminated (20 when the text was cut).
SCHEMIX_API int SchemixGetIntegerN(const msguser* field, const void* record, size_t length, int32_t* value);
SCHEMIX_API int SchemixGetRealN(const msguser* field, const void* record, size_t length, double* value);
SCHEMIX_API int SchemixGetStringN(const msguser* field, const void* record, size_t length, char* text, size_t room);
SCHEMIX_API int SchemixPutIntegerN(const msguser* field, void* record, size_t length, int32_t value);
SCHEMIX_API int SchemixPutRealN(const msguser* field, void* record, size_t length, double value);
SCHEMIX_API int SchemixPutStringN(const msguser* field, void* record, size_t length, const char* text);

/// Copies one value with conversion between time bases; 0, 7 or 15.
SCHEMIX_API int SchemixCopyValue(const msguser* dst, void* dstRecord, const msguser* src, const void* srcRecord);
/// Copies every same-named field from a record of one layout into a record of another.
SCHEMIX_API int SchemixCopyMatching(const msgfmt* dstBlock, void* dstRecord, const msgfmt* srcBlock,
                                    const void* srcRecord);
/// The same with both records' lengths in bytes.
SCHEMIX_API int SchemixCopyMatchingN(const msgfmt* dstBlock, void* dstRecord, size_t dstLength, const msgfmt* srcBlock,
                                     const void* srcRecord, size_t srcLength);

/// 0 when the two purposes match (either 0, equal, or Degrees against another angle), else 15.
SCHEMIX_API int SchemixMatchingPurposes(int a, int b);
/// 0 when x and y can serve as the two axes of a pair, else 15.
SCHEMIX_API int SchemixMatchingPurposeXY(int x, int y);
/// 0 when both blocks describe the same layout; non-zero otherwise (-1/+1 by the first differing byte).
SCHEMIX_API int SchemixCompare(const msgfmt* a, const msgfmt* b);
