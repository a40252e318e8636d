// The walk over a record through its layout, typed field access, copying by name and purpose, comparison.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "internal.hpp"
#include "schemix/iterate.hpp"

using namespace schemix;

namespace {

// Visits the fields of a record as its layout describes them, reads and writes single fields with
// type conversion, and copies fields of equal name between two layouts. iterate starts walkLevel,
// which calls itself for nested structures and hands each field to the callback as a msguser; the
// get and put functions take that same descriptor. copyMatching starts copyLevel, which finds
// partners by name and passes each pair to copyValue, itself built on the get and put functions.
// The length kUnbounded switches the bounds checks off; the exported functions ending in N pass a
// real length instead.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
// Equals 2440588 days of 86400 seconds, which is why the same constant also serves the day count
// of FP_ACAD_DAYS.
constexpr double kHpOffset = 210866803200.0;  // seconds from the HP epoch to 1970-01-01
// Equals 3657 days of 86400 seconds. Leap seconds play no part in the conversion.
constexpr double kGpsOffset = 315964800.0;    // seconds from 1970-01-01 to 1980-01-06

// --- The walk -------------------------------------------------------------------

struct Walk {
    const msgfmt* block;
    const msgfield* rec;
    uint8_t* record;
    size_t length;
    SchemixCallback callback;
    void* user;
    bool all;
    std::string path;
};

// Index just past the end record of the block whose begin is at i.
unsigned skipBlock(const msgfmt* b, unsigned i) {
    const msgfield* rec = SchemixFieldRecords(b);
    int depth = 0;
    for (; i < b->count; ++i) {
        if (isBeginType(rec[i].type)) ++depth;
        else if (isEndType(rec[i].type) && --depth == 0) return i + 1;
    }
    return b->count;
}

// Any nonzero answer from the callback ends the walk and reaches the caller as SCX_UNION.
int emit(Walk& w, uint8_t event, const msgfield& r, uint32_t offset, uint16_t count, unsigned index) {
    msguser u{};
    u.type = event;
    u.purpose = r.purpose;
    u.count = count;
    // Points into the shared path, which the next field rewrites. A callback that wants to keep
    // the name must copy it.
    u.name = w.path.c_str();
    u.offset = uint16_t(offset);
    u.size = r.size;
    u.index = uint16_t(index);
    return w.callback(w.user, &u, w.record) ? SCX_UNION : SCX_OK;
}

// Name of element k of an array that follows a constant group ending at groupEnd.
bool constantName(const Walk& w, unsigned groupEnd, unsigned k, std::string& name) {
    unsigned i = groupEnd;
    while (i > 0 && w.rec[i].type != FT_CONSTANTS) --i;
    for (unsigned j = i + 1; j < groupEnd; ++j) {
        if (w.rec[j].type == FT_MEMBER && w.rec[j].count == k) {
            name = SchemixFieldName(w.block, w.rec[j]);
            return true;
        }
    }
    return false;
}

// Walks one level from record i (just after its begin record, or 0) at the
// given base offset; returns with i past the level's end record.
int walkLevel(Walk& w, unsigned& i, uint32_t base, size_t prefix) {
    // Guards the looks at rec[i - 1] below: the first record of a level has no neighbour before it
    // on that level.
    const unsigned first = i;
    const unsigned n = w.block->count;
    while (i < n) {
        const msgfield& r = w.rec[i];
        const unsigned t = r.type;
        if (t == FT_STRUCT_END) {
            ++i;
            return SCX_OK;
        }
        if (t == FT_FILLER || t == FT_UNION || t == FT_UNION_END) return SCX_UNION;
        // These records produce no event and are stepped over singly.
        if (t == 14 || t == 16 || t == 18 || t == 19 || t == 20 || t == 21 || t > 21) {
            ++i;
            continue;
        }
        // Element count.
        long elements = r.count ? r.count : 1;
        // An array right after a field of purpose FP_ARRAY_REFERENCE takes its element count from
        // that field's value. With a declared count of 10, a stored 3 visits three elements, 12 is
        // SCX_INDEX_RANGE and -1 counts as empty. Without a record the declared count stands.
        if (r.count && w.record && i > first && w.rec[i - 1].purpose == FP_ARRAY_REFERENCE) {
            const msgfield& ref = w.rec[i - 1];
            const uint32_t at = base + ref.offset;
            const uint32_t width = SchemixTypeSize(ref.type);
            if (ref.type < FT_UCHAR || ref.type > FT_ULONG) return SCX_UNION;
            // The offset is compared first, so that the unsigned subtraction after it cannot wrap.
            // The other bounds checks follow the same pattern.
            if (w.length != kUnbounded && (at > w.length || width > w.length - at)) return SCX_OUTSIDE;
            const uint8_t* p = w.record + at;
            switch (ref.type) {
            case FT_UCHAR: elements = *p; break;
            case FT_SHORT: elements = load<int16_t>(p); break;
            case FT_USHORT: elements = load<uint16_t>(p); break;
            case FT_LONG: elements = load<int32_t>(p); break;
            default: elements = long(load<uint32_t>(p)); break;
            }
            // The declared count is the space the layout reserves, so a larger stored count would
            // lead past the array.
            if (elements > long(r.count)) return SCX_INDEX_RANGE;
            if (elements < 0) elements = 0;
        }
        // Drops whatever the previous field left behind the level's own prefix.
        w.path.resize(prefix);
        w.path += SchemixFieldName(w.block, r);
        const size_t named = w.path.size();
        const uint32_t offset = base + r.offset;
        const unsigned index = i;

        // A text is one event carrying its character count, not an array of single characters.
        if (t == FT_STRING || t == FT_CHAR) {
            if (w.length != kUnbounded && (offset > w.length || extentOf(r) > w.length - offset)) return SCX_OUTSIDE;
            if (int e = emit(w, uint8_t(t), r, offset, r.count, index)) return e;
            ++i;
            continue;
        }
        const bool isStruct = t == FT_STRUCT;
        const bool array = r.count != 0;
        // An empty structure array gives no events at all, whereas an empty array of simple values
        // still gives its array begin and end.
        if (isStruct && elements == 0) {
            i = skipBlock(w.block, i);
            continue;
        }
        if (array) {
            if (int e = emit(w, kSchemixEventArrayBegin, r, offset, 0, index)) return e;
        }
        const bool afterGroup = i > first && w.rec[i - 1].type == FT_CONSTANTS_END;
        // Without all, the first element stands for the whole array and its name carries no index.
        const long visit = w.all ? elements : std::min(elements, 1L);
        // Fixed before the loop, because i must stay on the structure's begin record while every
        // element walks the same field records again.
        unsigned after = isStruct ? skipBlock(w.block, i) : i + 1;
        for (long k = 0; k < visit; ++k) {
            w.path.resize(named);
            if (array && w.all) {
                std::string label;
                if (!(afterGroup && constantName(w, i - 1, unsigned(k), label))) label = std::to_string(k);
                w.path += '[';
                w.path += label;
                w.path += ']';
            }
            const uint32_t at = offset + uint32_t(k) * r.size;
            // Covers the whole element, so a structure is checked before the walk goes into it.
            if (w.length != kUnbounded && (at > w.length || r.size > w.length - at)) return SCX_OUTSIDE;
            if (isStruct) {
                if (int e = emit(w, FT_STRUCT, r, at, 0, index)) return e;
                // The inner level changes the path, and the end event has to carry the same name
                // as the begin event.
                const std::string saved = w.path;
                w.path += '.';
                // Each element starts from a fresh index just after the begin record, since
                // walkLevel moves the one it is given.
                unsigned j = i + 1;
                if (int e = walkLevel(w, j, at, w.path.size())) return e;
                w.path = saved;
                if (int e = emit(w, FT_STRUCT_END, r, at, 0, index)) return e;
            } else {
                if (int e = emit(w, uint8_t(t), r, at, 0, index)) return e;
            }
        }
        if (array) {
            if (int e = emit(w, kSchemixEventArrayEnd, r, offset, 0, index)) return e;
        }
        i = after;
    }
    return SCX_OK;
}

// A null record makes the length kUnbounded, whatever the caller passed, so the layout can be
// walked with no data behind it. The callback then receives a null record as well.
int iterate(const msgfmt* block, void* record, size_t length, SchemixCallback callback, void* user, int all) {
    if (!block || !callback) return SCX_INVALID_ARGUMENT;
    if (block->version != kSchemixFormatVersion) return SCX_BAD_VERSION;
    Walk w{block,
           SchemixFieldRecords(block),
           static_cast<uint8_t*>(record),
           record ? length : kUnbounded,
           callback,
           user,
           all != 0,
           {}};
    w.path.reserve(64);
    unsigned i = 0;
    return walkLevel(w, i, 0, 0);
}

// --- One field -------------------------------------------------------------------

// Checks that a fixed field lies inside the record; String_t needs its zero byte inside.
int fieldInside(const msguser* f, size_t length, const uint8_t* record) {
    if (length == kUnbounded) return SCX_OK;
    if (f->offset > length) return SCX_OUTSIDE;
    if (f->type == FT_STRING) {
        // boundedLength returns its limit when it finds no zero byte, so equality means the text
        // runs to the end of the record unterminated.
        if (record &&
            boundedLength(reinterpret_cast<const char*>(record) + f->offset, length - f->offset) == length - f->offset)
            return SCX_OUTSIDE;
        return SCX_OK;
    }
    uint32_t extent = SchemixTypeSize(f->type);
    // A character array occupies count bytes; for a single character the type size already fits.
    if ((f->type == FT_CHAR || f->type == FT_UCHAR) && f->count) extent = f->count;
    return extent > length - f->offset ? SCX_OUTSIDE : SCX_OK;
}

// Clamps because converting a double outside the int range is undefined: 3e9 becomes 2147483647.
// NaN, the only value unequal to itself, becomes 0.
int32_t truncateToInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// A real truncated toward zero and brought to 32 bits as C stores it (low bits kept).
uint32_t truncateBits(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return uint32_t(std::numeric_limits<int64_t>::max());
    if (v <= -9.2e18) return uint32_t(std::numeric_limits<int64_t>::min());
    return uint32_t(int64_t(v));
}

// A double as a float: values beyond the float range become infinities (as IEEE rounding gives).
float toFloat(double v) {
    if (v > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    if (v < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    return float(v);
}

// The result is set to 0 before the field is looked at, so a failing call leaves 0 behind.
// Character fields are refused as SCX_BAD_TYPE; only FT_STRING is parsed as text.
int getInteger(const msguser* f, const uint8_t* rec, size_t length, int32_t* v) {
    if (!f || !rec || !v) return SCX_INVALID_ARGUMENT;
    *v = 0;
    if (int e = fieldInside(f, length, rec)) return e;
    const uint8_t* p = rec + f->offset;
    switch (f->type) {
    case FT_STRING: {
        long x = 0;
        // Text without a leading number leaves x at 0 and still counts as success.
        std::sscanf(reinterpret_cast<const char*>(p), "%ld", &x);
        *v = int32_t(x);
        return SCX_OK;
    }
    case FT_SHORT: *v = load<int16_t>(p); return SCX_OK;
    case FT_USHORT: *v = load<uint16_t>(p); return SCX_OK;
    // All four are read as signed 32-bit values, so an FT_ULONG of 4294967295 comes back as -1.
    // The bits survive, and putInteger stores them unchanged.
    case FT_LONG:
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS: *v = load<int32_t>(p); return SCX_OK;
    case FT_FLOAT: *v = truncateToInt32(load<float>(p)); return SCX_OK;
    case FT_DOUBLE: *v = truncateToInt32(load<double>(p)); return SCX_OK;
    default: return SCX_BAD_TYPE;
    }
}

int getReal(const msguser* f, const uint8_t* rec, size_t length, double* v) {
    if (!f || !rec || !v) return SCX_INVALID_ARGUMENT;
    *v = 0;
    if (int e = fieldInside(f, length, rec)) return e;
    const uint8_t* p = rec + f->offset;
    switch (f->type) {
    case FT_STRING: std::sscanf(reinterpret_cast<const char*>(p), "%lf", v); return SCX_OK;
    case FT_SHORT: *v = load<int16_t>(p); return SCX_OK;
    case FT_USHORT: *v = load<uint16_t>(p); return SCX_OK;
    case FT_LONG: *v = load<int32_t>(p); return SCX_OK;
    // Read unsigned here, unlike in getInteger: the same bits that give -1 there give
    // 4294967295.0.
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS: *v = load<uint32_t>(p); return SCX_OK;
    case FT_FLOAT: *v = load<float>(p); return SCX_OK;
    case FT_DOUBLE: *v = load<double>(p); return SCX_OK;
    default: return SCX_BAD_TYPE;
    }
}

// A text that does not fit is cut, terminated and reported as SCX_IO: "abcdef" with room for 4
// gives "abc". Callers can therefore still use the output after that code.
int getString(const msguser* f, const uint8_t* rec, size_t length, char* out, size_t room) {
    if (!f || !rec || !out || room == 0) return SCX_INVALID_ARGUMENT;
    out[0] = '\0';
    if (int e = fieldInside(f, length, rec)) return e;
    const char* p = reinterpret_cast<const char*>(rec) + f->offset;
    size_t n;
    switch (f->type) {
    case FT_STRING: n = std::strlen(p); break;
    case FT_CHAR:
    // A character array may be full and have no zero byte, so the search stops at its count.
    case FT_UCHAR: n = f->count ? boundedLength(p, f->count) : 1; break;
    default: return SCX_BAD_TYPE;
    }
    const size_t copied = std::min(n, room - 1);
    std::memcpy(out, p, copied);
    out[copied] = '\0';
    return copied < n ? SCX_IO : SCX_OK;
}

int putInteger(const msguser* f, uint8_t* rec, size_t length, int32_t value) {
    if (!f || !rec) return SCX_INVALID_ARGUMENT;
    uint8_t* p = rec + f->offset;
    // Strings are checked against the new text's length. fieldInside would look for the terminator
    // of the old contents, which a fresh record need not have.
    if (f->type == FT_STRING) {
        const std::string text = format("%ld", long(value));
        if (length != kUnbounded && (f->offset > length || text.size() + 1 > length - f->offset)) return SCX_OUTSIDE;
        std::memcpy(p, text.c_str(), text.size() + 1);
        return SCX_OK;
    }
    if (int e = fieldInside(f, length, rec)) return e;
    switch (f->type) {
    case FT_CHAR:
    case FT_UCHAR:
        if (f->count) {
            // Width and precision are both the field's count, which pads with zeros: 42 in five
            // characters is 00042. The sign comes on top, so -42 needs six and is refused. No zero
            // byte is stored.
            const std::string text = format("%*.*ld", int(f->count), int(f->count), long(value));
            if (text.size() > f->count) return SCX_BAD_TYPE;
            std::memcpy(p, text.data(), text.size());
        } else {
            *p = uint8_t(value);
        }
        return SCX_OK;
    // Keeps the low 16 bits, so 70000 is stored as 4464.
    case FT_SHORT:
    case FT_USHORT: store<uint16_t>(p, uint16_t(value)); return SCX_OK;
    case FT_LONG:
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS: store<int32_t>(p, value); return SCX_OK;
    case FT_FLOAT: store<float>(p, float(value)); return SCX_OK;
    case FT_DOUBLE: store<double>(p, double(value)); return SCX_OK;
    default: return SCX_BAD_TYPE;
    }
}

int putReal(const msguser* f, uint8_t* rec, size_t length, double value) {
    if (!f || !rec) return SCX_INVALID_ARGUMENT;
    // Filters the types before the bounds check, so a text field gives SCX_BAD_TYPE wherever it
    // lies. It also means the default of the second switch sees only the 32-bit integer types.
    switch (f->type) {
    case FT_SHORT:
    case FT_USHORT:
    case FT_LONG:
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS:
    case FT_FLOAT:
    case FT_DOUBLE: break;
    default: return SCX_BAD_TYPE;
    }
    if (int e = fieldInside(f, length, rec)) return e;
    uint8_t* p = rec + f->offset;
    switch (f->type) {
    case FT_SHORT:
    case FT_USHORT: store<uint16_t>(p, uint16_t(truncateBits(value))); return SCX_OK;
    case FT_FLOAT: store<float>(p, toFloat(value)); return SCX_OK;
    case FT_DOUBLE: store<double>(p, value); return SCX_OK;
    default: store<uint32_t>(p, truncateBits(value)); return SCX_OK;
    }
}

int putString(const msguser* f, uint8_t* rec, size_t length, const char* text) {
    if (!f || !rec || !text) return SCX_INVALID_ARGUMENT;
    uint8_t* p = rec + f->offset;
    switch (f->type) {
    case FT_STRING: {
        const size_t n = std::strlen(text);
        // The extra 1 is the terminating zero, which has to fit in the record too.
        if (length != kUnbounded && (f->offset > length || n + 1 > length - f->offset)) return SCX_OUTSIDE;
        std::memcpy(p, text, n + 1);
        return SCX_OK;
    }
    case FT_CHAR:
    case FT_UCHAR:
        if (int e = fieldInside(f, length, rec)) return e;
        if (f->count) {
            // A shorter text is filled up with zeros, so nothing of the old value remains. A text
            // of exactly count characters is stored without a terminator, which getString allows
            // for.
            const size_t n = boundedLength(text, f->count);
            std::memcpy(p, text, n);
            std::memset(p + n, 0, f->count - n);
        } else {
            *p = uint8_t(text[0]);
        }
        return SCX_OK;
    default: return SCX_BAD_TYPE;
    }
}

// The destination's type picks the route: text, 32-bit integer or double. On the integer route a
// source of 3.9 arrives as 3 and purposes are not looked at. A numeric source for a text
// destination fails in getString with SCX_BAD_TYPE.
int copyValue(const msguser* d, uint8_t* drec, size_t dlen, const msguser* s, const uint8_t* srec, size_t slen) {
    if (!d || !drec || !s || !srec) return SCX_INVALID_ARGUMENT;
    switch (d->type) {
    case FT_STRING:
    case FT_CHAR:
    case FT_UCHAR: {
        char work[1024];
        int e = getString(s, srec, slen, work, sizeof work);
        if (e && e != SCX_IO) return e;  // a text of 1024 characters or more is cut to 1023
        return putString(d, drec, dlen, work);
    }
    case FT_SHORT:
    case FT_USHORT:
    case FT_LONG:
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS: {
        int32_t v;
        if (int e = getInteger(s, srec, slen, &v)) return e;
        return putInteger(d, drec, dlen, v);
    }
    case FT_FLOAT:
    case FT_DOUBLE: {
        double v;
        if (int e = getReal(s, srec, slen, &v)) return e;
        const unsigned sp = s->purpose, dp = d->purpose;
        // Purposes matter only when both sides have one and they differ; otherwise the number is
        // copied as it is.
        if (sp && dp && sp != dp) {
            // One angle purpose goes into another without any change to the value.
            if (isAnglePurpose(sp)) {
                if (!isAnglePurpose(dp)) return SCX_BAD_PURPOSE;
            } else {
                // Times are converted in two steps, first to seconds from 1970 and then to the
                // destination's form. An FP_HP value of 210866889600 becomes 86400, and as
                // FP_ACAD_DAYS that is 2440589.
                switch (sp) {
                case FP_HP: v -= kHpOffset; break;
                case FP_ANSI: break;
                case FP_GPS: v += kGpsOffset; break;
                case FP_ACAD_DAYS: v = v * 86400.0 - kHpOffset; break;
                // FP_SSM as a source ends here too: it has lost its day, so no other time can be
                // worked out from it.
                default: return SCX_BAD_PURPOSE;
                }
                // A time goes only into another time.
                if (!isTimePurpose(dp)) return SCX_BAD_PURPOSE;
                switch (dp) {
                case FP_HP: v += kHpOffset; break;
                case FP_GPS: v -= kGpsOffset; break;
                // Keeps only the part within the day: 90000 becomes 3600.
                case FP_SSM: v = std::fmod(v, 86400.0); break;
                case FP_ACAD_DAYS: v = (v + kHpOffset) / 86400.0; break;
                default: break;
                }
            }
        }
        return putReal(d, drec, dlen, v);
    }
    default: return SCX_BAD_TYPE;
    }
}

// --- Copy by name ------------------------------------------------------------------

struct Side {
    const msgfmt* block;
    const msgfield* rec;
    uint8_t* record;
    size_t length;
};

// Builds the descriptor copyValue expects. The offset is passed in because r.offset counts from
// the enclosing structure, not from the record.
msguser describe(const Side& s, unsigned i, uint32_t offset) {
    const msgfield& r = s.rec[i];
    msguser u{};
    u.type = r.type;
    u.purpose = r.purpose;
    u.count = r.count;
    u.name = SchemixFieldName(s.block, r);
    u.offset = uint16_t(offset);
    u.size = r.size;
    u.index = uint16_t(i);
    return u;
}

// Finds the source record of that name at the level starting at si; -1 none, -2 a union.
long findSource(const Side& src, unsigned si, const char* name) {
    while (si < src.block->count) {
        const msgfield& r = src.rec[si];
        const unsigned t = r.type;
        if (t == FT_STRUCT_END) return -1;
        if (t == FT_FILLER || t == FT_UNION || t == FT_UNION_END) return -2;
        if (t == 14 || t == 16 || t == 18 || t == 19 || t == 20) {
            ++si;
            continue;
        }
        if (std::strcmp(SchemixFieldName(src.block, r), name) == 0) return long(si);
        si = t == FT_STRUCT ? skipBlock(src.block, si) : si + 1;
    }
    return -1;
}

// The destination's layout drives the copy, and fields with no partner in the source keep their
// contents. The first error ends it, with the fields before it already copied.
int copyLevel(const Side& dst, unsigned di, uint32_t dbase, const Side& src, unsigned sfirst, uint32_t sbase) {
    while (di < dst.block->count) {
        const msgfield& d = dst.rec[di];
        const unsigned t = d.type;
        if (t == FT_STRUCT_END) return SCX_OK;
        if (t == FT_FILLER || t == FT_UNION || t == FT_UNION_END) return SCX_UNION;
        const unsigned next = t == FT_STRUCT ? skipBlock(dst.block, di) : di + 1;
        if (t == 14 || t == 16 || t == 18 || t >= 19) {
            di = next;
            continue;
        }
        long found = findSource(src, sfirst, SchemixFieldName(dst.block, d));
        if (found == -2) return SCX_UNION;
        if (found >= 0) {
            const msgfield& s = src.rec[found];
            unsigned n = std::min(d.count, s.count);
            // An array does not pair with a single value: counts 5 and 0 give n = 0 with unequal
            // counts. Counts 5 and 3 copy three elements and leave the last two alone.
            if (n == 0 && d.count != s.count) return SCX_NOT_ARRAY;
            if (d.count == 0 && s.count == 0) n = 1;
            // Text goes over in one piece with its character count, not element by element.
            if (t == FT_STRING || t == FT_CHAR || t == FT_UCHAR) {
                msguser du = describe(dst, di, dbase + d.offset), su = describe(src, unsigned(found), sbase + s.offset);
                if (s.type == FT_STRUCT) return SCX_NOT_STRUCT;
                if (int e = copyValue(&du, dst.record, dst.length, &su, src.record, src.length)) return e;
            } else {
                for (unsigned k = 0; k < n; ++k) {
                    // Each side steps by its own element size, so element 2 can move from 16 bytes
                    // into an array of doubles to 8 bytes into one of floats.
                    const uint32_t dat = dbase + d.offset + k * d.size, sat = sbase + s.offset + k * s.size;
                    if ((t == FT_STRUCT) != (s.type == FT_STRUCT)) return SCX_NOT_STRUCT;
                    if (t == FT_STRUCT) {
                        // Both indexes point just past the begin records, and the element offsets
                        // become the bases of the inner level.
                        if (int e = copyLevel(dst, di + 1, dat, src, unsigned(found) + 1, sat)) return e;
                    } else {
                        msguser du = describe(dst, di, dat), su = describe(src, unsigned(found), sat);
                        // Each call handles one element, so the descriptors must not present the
                        // whole array.
                        du.count = su.count = 0;
                        if (int e = copyValue(&du, dst.record, dst.length, &su, src.record, src.length)) return e;
                    }
                }
            }
        }
        di = next;
    }
    return SCX_OK;
}

int copyMatching(const msgfmt* db, void* drec, size_t dlen, const msgfmt* sb, const void* srec, size_t slen) {
    if (!db || !drec || !sb || !srec) return SCX_INVALID_ARGUMENT;
    if (db->version != kSchemixFormatVersion || sb->version != kSchemixFormatVersion) return SCX_BAD_VERSION;
    Side dst{db, SchemixFieldRecords(db), static_cast<uint8_t*>(drec), dlen};
    // The cast only fits the pointer into Side; copyValue takes the source record as const again.
    Side src{sb, SchemixFieldRecords(sb), static_cast<uint8_t*>(const_cast<void*>(srec)), slen};
    return copyLevel(dst, 0, 0, src, 0, 0);
}

}  // namespace

int SchemixIterateEx(const msgfmt* block, void* record, SchemixCallback callback, void* user, int allElements) {
    return iterate(block, record, kUnbounded, callback, user, allElements);
}
int SchemixIterate(const msgfmt* block, void* record, SchemixCallback callback, void* user) {
    return iterate(block, record, kUnbounded, callback, user, 1);
}
// With a length, fields and stored array counts that reach past the record end the walk with
// SCX_OUTSIDE.
int SchemixIterateExN(const msgfmt* block, void* record, size_t length, SchemixCallback callback, void* user,
                      int allElements) {
    return iterate(block, record, length, callback, user, allElements);
}

// Offsets handed to the callback count from the start of the whole record, so this also works for
// fields in nested structures.
void* SchemixGetReference(const msguser* field, void* record) {
    if (!field || !record) return nullptr;
    return static_cast<uint8_t*>(record) + field->offset;
}

// Without a length the field's offset and type are taken as they are. The caller must make sure
// that the record really covers the field.
int SchemixGetInteger(const msguser* f, const void* r, int32_t* v) {
    return getInteger(f, static_cast<const uint8_t*>(r), kUnbounded, v);
}
int SchemixGetReal(const msguser* f, const void* r, double* v) {
    return getReal(f, static_cast<const uint8_t*>(r), kUnbounded, v);
}
// The output has no limit either, so text must hold the whole field and its terminating zero.
int SchemixGetString(const msguser* f, const void* r, char* text) {
    return getString(f, static_cast<const uint8_t*>(r), kUnbounded, text, kUnbounded);
}
int SchemixPutInteger(const msguser* f, void* r, int32_t v) {
    return putInteger(f, static_cast<uint8_t*>(r), kUnbounded, v);
}
int SchemixPutReal(const msguser* f, void* r, double v) { return putReal(f, static_cast<uint8_t*>(r), kUnbounded, v); }
int SchemixPutString(const msguser* f, void* r, const char* t) {
    return putString(f, static_cast<uint8_t*>(r), kUnbounded, t);
}
int SchemixGetIntegerN(const msguser* f, const void* r, size_t n, int32_t* v) {
    return getInteger(f, static_cast<const uint8_t*>(r), n, v);
}
int SchemixGetRealN(const msguser* f, const void* r, size_t n, double* v) {
    return getReal(f, static_cast<const uint8_t*>(r), n, v);
}
// room counts the terminating zero, and a room of 0 is refused.
int SchemixGetStringN(const msguser* f, const void* r, size_t n, char* text, size_t room) {
    return getString(f, static_cast<const uint8_t*>(r), n, text, room);
}
int SchemixPutIntegerN(const msguser* f, void* r, size_t n, int32_t v) {
    return putInteger(f, static_cast<uint8_t*>(r), n, v);
}
int SchemixPutRealN(const msguser* f, void* r, size_t n, double v) {
    return putReal(f, static_cast<uint8_t*>(r), n, v);
}
int SchemixPutStringN(const msguser* f, void* r, size_t n, const char* t) {
    return putString(f, static_cast<uint8_t*>(r), n, t);
}

// Neither record is checked for length here, so both must cover their fields.
int SchemixCopyValue(const msguser* dst, void* dstRecord, const msguser* src, const void* srcRecord) {
    return copyValue(dst, static_cast<uint8_t*>(dstRecord), kUnbounded, src, static_cast<const uint8_t*>(srcRecord),
                     kUnbounded);
}

int SchemixCopyMatching(const msgfmt* db, void* dr, const msgfmt* sb, const void* sr) {
    return copyMatching(db, dr, kUnbounded, sb, sr, kUnbounded);
}
int SchemixCopyMatchingN(const msgfmt* db, void* dr, size_t dl, const msgfmt* sb, const void* sr, size_t sl) {
    return copyMatching(db, dr, dl, sb, sr, sl);
}

// A purpose of 0 goes with anything. FP_DEGREES pairs with 11 to 13 in either order, but two
// different values among those do not match each other. Two different times do not match here,
// although copyValue can convert most of them.
int SchemixMatchingPurposes(int a, int b) {
    if (a == 0 || b == 0 || a == b) return SCX_OK;
    if ((a == FP_DEGREES && b >= 11 && b <= 13) || (b == FP_DEGREES && a >= 11 && a <= 13)) return SCX_OK;
    return SCX_BAD_PURPOSE;
}

// The order of the arguments counts: FP_EASTING with FP_NORTHING fits, the reverse does not. A
// time as x goes with any y that is not a time, while a time as y is accepted only when x is 0.
int SchemixMatchingPurposeXY(int x, int y) {
    if (x == 0 || y == 0) return SCX_OK;
    const bool yTime = y >= 1 && y <= 5;
    if (x >= 1 && x <= 5) return yTime ? SCX_BAD_PURPOSE : SCX_OK;
    if (x == FP_DEGREES && y >= 10 && y <= 12) return SCX_OK;
    if (x == FP_LONGITUDE && (y == FP_DEGREES || y == FP_LATITUDE)) return SCX_OK;
    if (x == FP_EASTING && y == FP_NORTHING) return SCX_OK;
    return SCX_BAD_PURPOSE;
}

// Gives 0 for equal, 2 when the header values already differ, and otherwise -1 or 1 from the first
// differing byte. A null block sorts before any other.
int SchemixCompare(const msgfmt* a, const msgfmt* b) {
    if (a == b) return 0;
    if (!a || !b) return a ? 1 : -1;
    if (a->version != b->version || a->alignment != b->alignment || a->size != b->size || a->length != b->length ||
        a->count != b->count || std::memcmp(a->userVersion, b->userVersion, 8) != 0)
        return 2;
    // Both lengths are known to be equal by now, so a->length fits b as well.
    int c = std::memcmp(a, b, a->length);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
