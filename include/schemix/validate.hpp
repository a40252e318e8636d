// The one checker of a layout definition (msgfmt block) that comes from outside the process.
//
// Blocks arrive from clients (publication layouts at the broker), from peer
// brokers and from files. Run SchemixValidate on every such block before it is
// kept or handed to any other function of the library; a block that passes can
// be walked, looked up, printed, encoded and decoded without any read outside
// its block length.
#pragma once

#include <cstddef>

#include "schemix/msgfmt.hpp"

/// Checks a block of `bytes` bytes (the bytes that are really there).
/// Returns 0 when the block is sound, otherwise:
///  - 12 NULL block, or a block not on a 2-byte boundary;
///  - 20 fewer than 16 bytes, block length below 16 + 10n or above `bytes`;
///  - 14 format version not 3;
///  - 8  more than 256 field records;  9 a name pool above 4095 bytes;
///  - 18 an alignment byte other than 1, 2, 4, 8 or 16;
///  - 6  a name offset outside the pool or a name without its zero byte;
///  - 7  an unknown type, type 0, an end without its begin, an unclosed block,
///       or a value field whose element size is not its type's size;
///  - 10 more than 32 nested levels, or a block begun inside an enumeration or flag set;
///  - 17 a field (offset + count x element size) outside its enclosing block or
///       the record size.
/// A block need not end exactly at `bytes`: trailing bytes are allowed.
SCHEMIX_API int SchemixValidate(const msgfmt* block, size_t bytes);
