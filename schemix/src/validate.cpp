// The checker of layout definitions that come from outside the process.
#include <cstdint>

#include "internal.hpp"
#include "schemix/validate.hpp"

using namespace schemix;

// Checks a definition block without changing it and returns the first failure found. The order
// matters: the header must fit in bytes before its values are used, and length must cover the
// records before they or the name pool are touched. One pass then matches begin and end records on
// a stack.
int SchemixValidate(const msgfmt* block, size_t bytes) {
    if (!block || reinterpret_cast<uintptr_t>(block) % alignof(msgfmt) != 0) return SCX_INVALID_ARGUMENT;
    if (bytes < kSchemixHeaderSize) return SCX_IO;
    if (block->version != kSchemixFormatVersion) return SCX_BAD_VERSION;
    const unsigned n = block->count;
    if (n > kSchemixMaxFields) return SCX_TOO_MANY_FIELDS;
    const size_t length = block->length;
    if (length < kSchemixHeaderSize + kSchemixFieldRecordSize * n || length > bytes) return SCX_IO;
    const unsigned pool = SchemixNamePoolLength(block);
    if (pool > kSchemixMaxPool) return SCX_NAMES_TOO_LONG;
    if (pool > 0 && SchemixNamePool(block)[pool - 1] != '\0') return SCX_BAD_NAME;
    const unsigned a = block->alignment;
    if (a != 1 && a != 2 && a != 4 && a != 8 && a != 16) return SCX_BAD_ALIGNMENT;

    struct Open {
        uint8_t type;
        uint32_t size;
    };
    Open stack[kSchemixMaxNesting + 1];
    unsigned depth = 0;
    // The record itself acts as the outermost structure, so top-level fields get the same bounds
    // check as nested ones.
    stack[0] = Open{FT_STRUCT, block->size};
    const msgfield* rec = SchemixFieldRecords(block);
    for (unsigned i = 0; i < n; ++i) {
        const msgfield& r = rec[i];
        if (r.type == FT_FILLER || r.type > FT_FUNCTION) return SCX_BAD_TYPE;
        if (r.name > pool) return SCX_BAD_NAME;
        if (isEndType(r.type)) {
            // An end type's value is one above its begin type's.
            if (depth == 0 || stack[depth].type != r.type - 1) return SCX_BAD_TYPE;
            --depth;
            continue;
        }
        if ((r.type == FT_ENUM || r.type == FT_FLAGS) && r.size != 4) return SCX_BAD_TYPE;
        if (!isBeginType(r.type) && r.size != SchemixTypeSize(r.type)) return SCX_BAD_TYPE;
        // Offsets count from the enclosing structure: in one of size 16, offset 12 with extent 4
        // just fits, while extent 8 reaches 20 and is refused.
        if (uint32_t(r.offset) + extentOf(r) > stack[depth].size) return SCX_OUTSIDE;
        if (isBeginType(r.type)) {
            // Tested before depth grows, which keeps the index within the stack's last slot.
            if (depth == kSchemixMaxNesting || stack[depth].type == FT_ENUM || stack[depth].type == FT_FLAGS)
                return SCX_TOO_DEEP;
            stack[++depth] = Open{r.type, r.size};
        }
    }
    if (depth != 0) return SCX_BAD_TYPE;
    return SCX_OK;
}
