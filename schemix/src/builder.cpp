// The layout builder: lays fields out with C-like alignment rules and returns a msgfmt block.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "internal.hpp"
#include "schemix/validate.hpp"

namespace schemix {

// Tries a stack buffer first and allocates only when the text doesn't fit. The count n leaves out
// the terminator, so a 300 character text is written into 301 bytes and then cut back to 300. The
// argument list is started again for the second pass because the first one used it up. A
// formatting error gives an empty string.
std::string format(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string s(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    va_end(ap);
    s.resize(size_t(n));
    return s;
}

namespace {

constexpr char kDefaultVersion[] = "1.01.01";

// Compares ASCII ranges directly, so the result doesn't depend on the locale. An empty string
// fails at the first test, because its terminator is no letter.
bool isIdentifier(const char* s) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(s[0])) return false;
    for (const char* p = s + 1; *p; ++p)
        if (!letter(*p) && !(*p >= '0' && *p <= '9')) return false;
    return true;
}

// Gives the next multiple of a, so 10 with alignment 4 becomes 12 and 12 stays 12. Alignments 0
// and 1 leave the value alone, which also avoids a division by zero.
uint32_t roundUp(uint32_t v, uint32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

/// One builder: the state between start and finish.
class Builder {
public:
    // Stores the alignment without judging it; add and finish refuse to work while it is invalid.
    // Old records and names stay in their arrays but no longer count, since m_count and
    // m_poolLength mark what is in use.
    void start(unsigned alignment) {
        m_chosen = alignment;
        std::memset(m_version, 0, sizeof m_version);
        std::memcpy(m_version, kDefaultVersion, sizeof kDefaultVersion - 1);
        m_depth = 0;
        m_count = 0;
        m_poolLength = 0;
        // The outermost record is handled as an open struct at depth 0, so place needs no special
        // case for top-level fields.
        m_stack[0] = Level{10, 0, 1, 0};
    }

    void setVersion(const char* text) {
        std::memset(m_version, 0, sizeof m_version);
        const char* t = text ? text : kDefaultVersion;
        std::memcpy(m_version, t, boundedLength(t, sizeof m_version));
    }

    int add(uint8_t type, uint8_t purpose, uint16_t count, const char* name) {
        if (!validAlignment()) return SCX_BAD_ALIGNMENT;
        const bool filler = purpose == FP_ALIGNMENT_FILLER;
        const bool hasName = name && *name;
        if (!hasName && !filler && !(isEndType(type) || type == 19)) return SCX_BAD_NAME;
        if (type == FT_FILLER && !filler) return SCX_BAD_TYPE;
        // Each end code is its begin code plus one, so this accepts only the end that matches the
        // innermost open block. A struct end (11) needs an open struct (10), and a union end (13)
        // is refused there.
        if (isEndType(type) && (m_depth == 0 || m_stack[m_depth].type != type - 1)) return SCX_BAD_TYPE;
        if (type > FT_FUNCTION) return SCX_BAD_TYPE;
        if (m_count >= kSchemixMaxFields) return SCX_TOO_MANY_FIELDS;
        msgfield& rec = m_records[m_count];
        // The record is written in the next free slot and belongs to the layout only once m_count
        // moves past it. Its name is the pool offset where the text is about to be copied.
        if (!filler) rec = msgfield{type, purpose, count, uint16_t(m_poolLength), 0, 0};
        if (hasName) {
            size_t len = std::strlen(name);
            if (m_poolLength + len + 1 >= sizeof m_pool) return SCX_NAMES_TOO_LONG;
            std::memcpy(m_pool + m_poolLength, name, len + 1);
            // Names of FT_MEMBER records are exempt from the identifier rule. A refused name has
            // already been copied, but m_poolLength hasn't moved, so the next name overwrites it.
            if (type != FT_MEMBER && !isIdentifier(name)) return SCX_BAD_NAME;
            m_poolLength += unsigned(len) + 1;
        }
        Level& cur = m_stack[m_depth];
        if (filler) {
            // A filler leaves no record of its own; it only pads the block to the largest
            // alignment seen in it so far. After a long and a char the size is 5, and a filler
            // makes it 8, so that a following char lands at 8 instead of 5.
            cur.size = roundUp(cur.size, cur.align);
            return SCX_OK;
        }
        if (isBeginType(type)) {
            if (m_depth == kSchemixMaxNesting || cur.type == FT_ENUM || cur.type == FT_FLAGS) return SCX_TOO_DEEP;
            ++m_depth;
            // Struct and union blocks start empty, while enum and flags blocks start with their
            // own 4 bytes, to which their members add nothing.
            m_stack[m_depth] = Level{type, uint16_t(m_count), 1, SchemixTypeSize(type)};
            ++m_count;
            return SCX_OK;
        }
        if (isEndType(type)) {
            Level& blk = cur;
            if (type == FT_UNION_END) {
                // Members of a union don't advance its size while they are added, so the size is
                // found here as the largest extent, not a sum. A double beside a short[3] gives 8.
                uint32_t largest = 0;
                for (unsigned i = blk.begin + 1u; i < m_count; ++i) largest = std::max(largest, extentOf(m_records[i]));
                // Leaves room for the rounding below, which adds less than the chosen alignment,
                // so the result still fits the 16-bit size field.
                if (largest > 65535u - m_chosen) return SCX_TOO_BIG;
                blk.size = largest;
            }
            // Pads the tail so that each element of an array of this block starts aligned: a long
            // and a char take 5 bytes, which become 8 under alignment 4.
            blk.size = roundUp(blk.size, blk.align);
            if (blk.size > 65535u) return SCX_TOO_BIG;
            msgfield& begin = m_records[blk.begin];
            begin.size = uint16_t(blk.size);
            rec.size = 0;
            rec.offset = 0;
            // The end record shares the begin record's name offset, so the name is in the pool
            // once.
            rec.name = begin.name;
            const Level closed = blk;
            --m_depth;
            // Gives the begin record its offset in the parent block, now that its size is known.
            // The count raised in place is for the end record, as the begin record was counted
            // when the block was opened.
            return place(begin, closed.align, begin.size);
        }
        const uint32_t size = SchemixTypeSize(type);
        rec.size = uint16_t(size);
        // The chosen alignment is an upper limit: a double is aligned to 4 when 4 was chosen, a
        // char to 1 in any case. Types of size 0 use 1.
        uint32_t align = std::min<uint32_t>(size, m_chosen);
        return place(rec, align ? align : 1, size);
    }

    int finish(uint32_t expected, msgfmt** out, uint32_t* length) {
        if (!validAlignment()) return SCX_BAD_ALIGNMENT;
        if (m_depth > 0) return SCX_TOO_DEEP;
        Level& top = m_stack[0];
        top.size = roundUp(top.size, top.align);
        if (top.size > 65535u) return SCX_TOO_BIG;
        // An expected size of 0 turns this check off. The comparison is made after the tail
        // padding.
        if (expected != 0 && expected != top.size) return SCX_SIZE_MISMATCH;
        if (!out) return SCX_INVALID_ARGUMENT;
        // The block is one allocation holding header, field records and name pool in that order.
        // The caller owns it and gives it back with SchemixRelease.
        const uint32_t total = kSchemixHeaderSize + kSchemixFieldRecordSize * m_count + m_poolLength;
        auto* b = static_cast<msgfmt*>(std::calloc(1, total));
        if (!b) return SCX_NO_MEMORY;
        b->version = kSchemixFormatVersion;
        // Stores the largest alignment really used, not the one chosen: a layout of chars only
        // gets 1 even if 8 was chosen. Starting again from the stored value gives the same
        // offsets, because the cap was never reached above it; findFillers relies on this.
        b->alignment = uint8_t(top.align);
        b->size = uint16_t(top.size);
        std::memcpy(b->userVersion, m_version, sizeof m_version);
        b->length = uint16_t(total);
        b->count = uint16_t(m_count);
        std::memcpy(SchemixFieldRecords(b), m_records, kSchemixFieldRecordSize * m_count);
        std::memcpy(reinterpret_cast<char*>(b) + kSchemixHeaderSize + kSchemixFieldRecordSize * m_count, m_pool,
                    m_poolLength);
        *out = b;
        if (length) *length = total;
        return SCX_OK;
    }

    bool validAlignment() const {
        return m_chosen == 1 || m_chosen == 2 || m_chosen == 4 || m_chosen == 8 || m_chosen == 16;
    }

private:
    // One open block: begin is the index of its begin record, align the largest alignment placed
    // in it so far, and size the bytes used so far. Offsets of fields count from the start of
    // their own block.
    struct Level {
        uint8_t type;
        uint16_t begin;
        uint32_t align;
        uint32_t size;
    };

    // Places a field (or a closed block) of the given alignment and element size
    // in the current block and counts its record.
    int place(msgfield& rec, uint32_t align, uint32_t size) {
        Level& cur = m_stack[m_depth];
        // With 5 bytes used, a double under alignment 4 gets offset 8 and leaves the size at 16.
        cur.size = roundUp(cur.size, align);
        rec.offset = uint16_t(cur.size);
        cur.align = std::max(cur.align, align);
        if (cur.type != FT_UNION) {
            // A count of 0 marks a plain field and takes the space of one element. The limit below
            // keeps enough room for later tail padding within 16 bits.
            cur.size += rec.count ? uint32_t(rec.count) * size : size;
            if (cur.size > 65535u - m_chosen) return SCX_TOO_BIG;
        }
        ++m_count;
        return SCX_OK;
    }

    unsigned m_chosen = 4;
    char m_version[8] = {};
    msgfield m_records[kSchemixMaxFields] = {};
    char m_pool[kSchemixMaxPool + 1] = {};
    unsigned m_poolLength = 0;
    Level m_stack[kSchemixMaxNesting + 1] = {};
    unsigned m_depth = 0;
    unsigned m_count = 0;
};

// The process-wide builder and its lock (re-entrant for the owning thread).
std::recursive_mutex g_lock;
// Atomic because threads that don't hold the lock read it as well. The default id equals that of
// no running thread, so it stands for no owner.
std::atomic<std::thread::id> g_owner{};
unsigned g_held = 0;  // lock depth of the owner; only touched by the owner
Builder g_builder;

bool ownsBuilder() { return g_owner.load() == std::this_thread::get_id(); }

void releaseLock() {
    // The owner is cleared before the unlock. Afterwards another thread might already have stored
    // its id, and this store would wipe it out.
    if (--g_held == 0) g_owner.store(std::thread::id{});
    g_lock.unlock();
}

// Adds every record of a definition (with its recovered fillers) to a builder.
int addRecords(Builder& b, const msgfmt* def, const std::vector<bool>& fillerBefore) {
    const msgfield* r = SchemixFieldRecords(def);
    for (unsigned i = 0; i < def->count; ++i) {
        if (fillerBefore[i]) {
            if (int e = b.add(FT_FILLER, FP_ALIGNMENT_FILLER, 0, nullptr)) return e;
        }
        // An end record carries the name of its begin record, so passing it on would put the name
        // into the pool a second time.
        const char* name = isEndType(r[i].type) ? nullptr : SchemixFieldName(def, r[i]);
        if (int e = b.add(r[i].type, r[i].purpose, r[i].count, name)) return e;
    }
    return SCX_OK;
}

int checkedDefinition(const msgfmt* def) {
    // The block's own length is taken as the buffer size, so the pointer must lead to at least
    // that many readable bytes.
    if (!def) return SCX_INVALID_ARGUMENT;
    return SchemixValidate(def, def->length);
}

}  // namespace

int findFillers(const msgfmt* def, std::vector<bool>& fillerBefore) {
    // Fillers aren't stored as records, so they are recovered by trial. The definition is rebuilt,
    // and the first record that lands too low gets a filler before it on the next attempt. For
    // long, char, char stored at 0, 4, 8, the first trial gives 0, 4, 5, so the third record is
    // marked and the second trial matches.
    fillerBefore.assign(def->count, false);
    // A separate builder is needed because SchemixAddDefinition calls this while the shared one
    // holds an unfinished layout. It goes on the heap, as its record and name arrays are part of
    // the object.
    auto trial = std::make_unique<Builder>();
    const msgfield* want = SchemixFieldRecords(def);
    for (unsigned attempt = 0; attempt <= def->count; ++attempt) {
        trial->start(def->alignment ? def->alignment : 1);
        if (int e = addRecords(*trial, def, fillerBefore)) return e;
        msgfmt* got = nullptr;
        if (int e = trial->finish(0, &got, nullptr)) return e;
        std::unique_ptr<msgfmt, decltype(&std::free)> hold(got, &std::free);
        // A stored record with the filler purpose is no field to the builder: such a block has
        // no layout the builder can reproduce.
        if (got->count != def->count) return SCX_SIZE_MISMATCH;
        const msgfield* have = SchemixFieldRecords(got);
        unsigned i = 0;
        while (i < def->count && have[i].offset == want[i].offset && have[i].size == want[i].size) ++i;
        if (i == def->count) return got->size == def->size ? SCX_OK : SCX_SIZE_MISMATCH;
        // A filler can only move a record up. A trial offset at or above the stored one, or a
        // record already marked, therefore ends the search.
        if (have[i].offset >= want[i].offset || fillerBefore[i]) return SCX_SIZE_MISMATCH;
        fillerBefore[i] = true;
    }
    return SCX_SIZE_MISMATCH;
}

}  // namespace schemix

using namespace schemix;

// Sizes are those of the layout, not of the host compiler: a long is 4 bytes even where the host's
// is 8. Struct, union and member records give 0, which add uses as their starting size.
unsigned SchemixTypeSize(int type) {
    switch (type) {
    case FT_CHAR:
    case FT_UCHAR: return 1;
    case FT_SHORT:
    case FT_USHORT: return 2;
    case FT_LONG:
    case FT_ULONG:
    case FT_FLOAT:
    case FT_ENUM:
    case FT_FLAGS:
    case FT_FUNCTION: return 4;
    case FT_DOUBLE: return 8;
    default: return 0;
    }
}

const char* SchemixFieldName(const msgfmt* block, const msgfield& record) {
    // A name offset outside the pool reads as an empty name instead of memory behind the block.
    if (record.name >= SchemixNamePoolLength(block)) return "";
    return SchemixNamePool(block) + record.name;
}

int SchemixStart(unsigned alignment) {
    // The lock stays held after return until SchemixFinish or SchemixAbort, so other threads wait
    // here. A second start on the same thread gets through but resets the one shared builder, and
    // each start needs its own finish or abort.
    g_lock.lock();
    g_owner.store(std::this_thread::get_id());
    ++g_held;
    if (alignment == 0) alignment = 4;
    g_builder.start(alignment);
    // A refused alignment keeps the lock (the producer aborts); adds and finish refuse too.
    return g_builder.validAlignment() ? SCX_OK : SCX_BAD_ALIGNMENT;
}

int SchemixAddField(uint8_t type, uint8_t purpose, uint16_t count, const char* name) {
    if (!ownsBuilder()) return SCX_INVALID_ARGUMENT;
    return g_builder.add(type, purpose, count, name);
}

int SchemixAddFields(const msgfielddef* fields, uint32_t n) {
    if (!ownsBuilder() || !fields) return SCX_INVALID_ARGUMENT;
    // Stops at the first refused field. Earlier fields stay in the builder and the lock stays
    // held, so the caller still has to finish or abort.
    for (uint32_t i = 0; i < n; ++i)
        if (int e = g_builder.add(fields[i].type, fields[i].purpose, fields[i].count, fields[i].name)) return e;
    return SCX_OK;
}

int SchemixAddDefinition(const msgfmt* definition, uint16_t count, const char* name) {
    if (!ownsBuilder()) return SCX_INVALID_ARGUMENT;
    if (int e = checkedDefinition(definition)) return e;
    std::vector<bool> fillers;
    // Checking and filler recovery come before the first add, so a failure up to here leaves the
    // shared builder untouched. The fields are then laid out anew under the current alignment, so
    // their offsets may differ from those in the definition.
    if (int e = findFillers(definition, fillers)) return e;
    if (int e = g_builder.add(FT_STRUCT, 0, count, name)) return e;
    if (int e = addRecords(g_builder, definition, fillers)) return e;
    return g_builder.add(FT_STRUCT_END, 0, 0, nullptr);
}

int SchemixSetVersion(const char* text) {
    if (!ownsBuilder()) return SCX_INVALID_ARGUMENT;
    g_builder.setVersion(text);
    return SCX_OK;
}

int SchemixFinish(uint32_t expectedSize, msgfmt** block, uint32_t* length) {
    if (!ownsBuilder()) return SCX_INVALID_ARGUMENT;
    int e = g_builder.finish(expectedSize, block, length);
    // The lock is released on failure too, so a failed finish must not be followed by an abort for
    // the same start.
    releaseLock();
    return e;
}

int SchemixAbort() {
    if (!ownsBuilder()) return SCX_INVALID_ARGUMENT;
    releaseLock();
    return SCX_OK;
}

void SchemixRelease(msgfmt* block) { std::free(block); }

msgfmt* SchemixClone(const msgfmt* block) {
    if (!block) return nullptr;
    auto* copy = static_cast<msgfmt*>(std::malloc(block->length));
    // The length covers header, records and names, and names are stored as offsets, so a flat copy
    // is complete. The caller releases it.
    if (copy) std::memcpy(copy, block, block->length);
    return copy;
}

int RelayoutDefinition(msgfmt** block, unsigned alignment) {
    if (!block || !*block) return SCX_INVALID_ARGUMENT;
    const msgfmt* old = *block;
    if (int e = checkedDefinition(old)) return e;
    std::vector<bool> fillers;
    if (int e = findFillers(old, fillers)) return e;
    if (int e = SchemixStart(alignment)) {
        // A refused start still holds the lock, so it has to be given back here.
        SchemixAbort();
        return e;
    }
    if (int e = addRecords(g_builder, old, fillers)) {
        SchemixAbort();
        return e;
    }
    msgfmt* fresh = nullptr;
    if (int e = SchemixFinish(0, &fresh, nullptr)) return e;
    // The old block is freed only after the new one exists, so on failure the caller's block is
    // unchanged. Name pointers taken from the old block end here.
    SchemixRelease(*block);
    *block = fresh;
    return SCX_OK;
}

// --- Lookups ------------------------------------------------------------------

int SchemixGetField(const msgfmt* block, const char* path, msguser* field) {
    if (!block || !path || !*path || !field) return SCX_INVALID_ARGUMENT;
    if (block->version != kSchemixFormatVersion) return SCX_BAD_VERSION;
    const msgfield* rec = SchemixFieldRecords(block);
    const unsigned n = block->count;
    uint32_t offset = 0;
    // The walk goes forward through the records once. The level is the depth of struct and union
    // blocks around record i, and target is the depth at which the current path component must be
    // found.
    int level = 0, target = 0;
    unsigned i = 0;
    const char* p = path;
    for (;;) {
        size_t len = std::strcspn(p, ".[");
        // Find the component at the level of the current block.
        for (;; ++i) {
            if (i >= n) return SCX_NAME_NOT_FOUND;
            const msgfield& r = rec[i];
            // Begin records of enum, flags and type 19 don't raise the level below, so their end
            // records must not lower it. Members are skipped and can't be found by path.
            if (r.type == 14 || r.type == 16 || r.type == 18 || r.type == 20) continue;
            if (r.type == FT_STRUCT_END || r.type == FT_UNION_END) {
                // The block being searched has ended without a match.
                if (--level < target) return SCX_NAME_NOT_FOUND;
                continue;
            }
            if (level == target) {
                const char* nm = SchemixFieldName(block, r);
                // Both tests together demand the whole name: "pos" matches neither "position" nor
                // "po".
                if (std::strncmp(nm, p, len) == 0 && nm[len] == '\0') break;
            }
            if (r.type == FT_STRUCT || r.type == FT_UNION) ++level;
        }
        const msgfield& r = rec[i];
        p += len;
        bool indexed = false;
        if (*p == '[') {
            if (r.count == 0) return SCX_NOT_ARRAY;
            char* end = nullptr;
            errno = 0;
            // Base 0 accepts decimal, hexadecimal and octal, so [0x10] is 16 and [010] is 8.
            long idx = std::strtol(p + 1, &end, 0);
            if (end == p + 1 || *end != ']') return SCX_BAD_INDEX;
            if (idx < 0 || idx >= long(r.count) || errno == ERANGE) return SCX_INDEX_RANGE;
            offset += uint32_t(idx) * r.size;
            indexed = true;
            p = end + 1;
        }
        if (*p == '\0') {
            field->type = r.type;
            field->purpose = r.purpose;
            // An indexed path describes one element, so its count is 0; without an index the whole
            // array is described.
            field->count = indexed ? 0 : r.count;
            field->name = SchemixFieldName(block, r);
            // This offset counts from the start of the whole record, unlike the one
            // SchemixGetFields gives. In the layout of the fuzz sample, pos starts at 28 with 12
            // bytes per element, so pos[1].lat is 12 + 28 + 0 = 40.
            field->offset = uint16_t(offset + r.offset);
            field->size = r.size;
            field->index = uint16_t(i);
            return SCX_OK;
        }
        if (*p != '.') return SCX_NAME_NOT_FOUND;
        if (r.type != FT_STRUCT && r.type != FT_UNION) return SCX_NOT_STRUCT;
        // Without an index, a step into an array of structs uses its first element.
        offset += r.offset;
        ++p;
        ++level;
        target = level;
        ++i;
    }
}

int SchemixGetFields(const msgfmt* block, const msguser* parent, msguser* fields, int room, int* found) {
    if (!block || !fields || !found) return SCX_INVALID_ARGUMENT;
    if (block->version != kSchemixFormatVersion) return SCX_BAD_VERSION;
    const msgfield* rec = SchemixFieldRecords(block);
    unsigned i = 0;
    if (parent) {
        // Only the index of the parent is used, so it must come from a lookup in this same block.
        if (parent->index >= block->count || !isBeginType(rec[parent->index].type)) return SCX_INVALID_ARGUMENT;
        i = parent->index + 1u;
    }
    int listed = 0, depth = 0;
    for (; i < block->count; ++i) {
        const msgfield& r = rec[i];
        if (isEndType(r.type)) {
            // The end record of the parent itself has been reached, so its fields are complete.
            if (--depth < 0) break;
            continue;
        }
        if (depth == 0 && r.type != FT_FUNCTION) {
            // When room runs out, the entries so far are filled in but the found count isn't set.
            if (listed >= room) return SCX_TOO_MANY_FIELDS;
            msguser& u = fields[listed++];
            u.type = r.type;
            u.purpose = r.purpose;
            u.count = r.count;
            u.name = SchemixFieldName(block, r);
            // Relative to the enclosing block, not to the whole record.
            u.offset = r.offset;
            u.size = r.size;
            u.index = uint16_t(i);
        }
        if (isBeginType(r.type)) ++depth;
    }
    *found = listed;
    return SCX_OK;
}

const char* SchemixGetVersion(const msgfmt* block) {
    // The ninth byte keeps the text terminated even when all eight version bytes are used. The
    // next call on the same thread overwrites the result.
    thread_local char text[9];
    std::memset(text, 0, sizeof text);
    if (block) std::memcpy(text, block->userVersion, 8);
    return text;
}

// --- Names and texts ----------------------------------------------------------

const char* SchemixTypeName(int type) {
    // Indexed by type code, so the order must follow the codes and the range check below must
    // match the table's length.
    static const char* const names[] = {"??",       "String_t",
                                        "char",     "unsigned char",
                                        "short",    "unsigned short",
                                        "long",     "unsigned long",
                                        "float",    "double",
                                        "struct {", "}",
                                        "union {",  "}",
                                        "",         "enum {",
                                        "}",        "unsigned int",
                                        "",         "",
                                        "",         "void (*)()"};
    if (type < 0 || type > 21) return "INVALID TYPE";
    return names[type];
}

const char* SchemixPurposeName(int purpose) {
    switch (purpose) {
    case 0: return "";
    case 1: return "HP";
    case 2: return "Ansi";
    case 3: return "Gps";
    case 4: return "Seconds Since Midnight";
    case 5: return "ACAD Days";
    case 10: return "Degrees";
    case 11: return "Heading";
    case 12: return "Latitude";
    case 13: return "Longitude";
    case 20: return "Easting";
    case 21: return "Northing";
    case 22: return "Height";
    case 25: return "File Name";
    case 26: return "Directory Name";
    case 30: return "Array Reference";
    case 32: return "Alignment Filler";
    default: return "UNKNOWN PURPOSE";
    }
}

const char* SchemixErrorMessage(int code) {
    // The error code is the index, so a new code needs its text at the same position and a higher
    // limit in the check below.
    static const char* const texts[] = {
        "No Error",
        "Field is not an array, therefore you can't use []",
        "Illegal array index; not a valid number",
        "Array index out of legal range",
        "Field is not a structure, therefore you can't use .",
        "Field name not found",
        "Illegal name value",
        "Illegal type value",
        "Too many fields",
        "Names too long",
        "Too many nested structure levels",
        "Calculated message size doesn't match supplied value",
        "Invalid argument",
        "Can't allocate memory for message description",
        "Version of Message format description unknown",
        "Purpose field not recognized or not matching",
        "Message size exceeds limits",
        "Specified field is not inside message boundaries",
        "Alignment must be either 1, 2, 4, 8 or 16",
        "Value not defined",
        "Buffer under/overrun in data I/O",
        "Union fields not supported for data I/O",
        "Not an FBF file",
        "Version of FBF file not known",
        "Not enough memory for FBF data",
        "FBF Pathname access error",
        "FBF No Seek Support on variable sized records",
        "Not a NEL file",
        "Version of NEL file not known",
        "Not enough memory for NEL data",
        "NEL Pathname access error",
        "NEL Definition Conflict",
        "NEL Definition Not Found",
        "NEL Type doesn't have a GPS Time field as first member !",
    };
    if (code < 0 || code > 33) return "Unknown Message Format Error";
    return texts[code];
}
