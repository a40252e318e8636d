// Version records: parsing and encoding of the version note, and ELF images searched for it.
#include "platform/version_record.hpp"

#include <cstdio>
#include <cstring>
#include <functional>

namespace orvek {

namespace {

// Reads and writes a program's version record, a binary descriptor stored in an ELF note. A search
// walks the note sections, then the note segments, through a read callback, so the same code
// serves memory and files. Each block of notes is scanned for one with the right owner and type,
// and its descriptor is parsed into a record. Errors pass up as values, and one bad note does not
// stop the search for a good one. The encoder writes the same layout that the parser reads.
constexpr uint32_t kMagic = 0x3152564F;  // "OVR1"
constexpr uint32_t kNoteType = 1;
constexpr char kNoteOwner[] = "Orvek";  // with its zero: 6 bytes
// Magic 4, two versions of 8 each, three 32-bit fields 12, two 16-bit counts 4: 36 bytes before
// the translations.
constexpr size_t kFixedSize = 36;
constexpr uint64_t kMaxNotesSize = 1u << 20;  // a note section larger than this is not ours

// Assembled byte by byte, low byte first, so neither the host's byte order nor the alignment of p
// matters: 34 12 gives 0x1234.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const uint8_t* p) { return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

/// Reads a zero-terminated text at pos; false when the descriptor ends first.
bool take_text(const uint8_t* data, size_t size, size_t& pos, std::string& out) {
    // The search is bounded by the descriptor's end, and pos moves past the zero only on success.
    // An empty text is valid and takes one byte.
    const void* zero = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
    if (zero == nullptr) return false;
    const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    out.assign(reinterpret_cast<const char*>(data + pos), end - pos);
    pos = end + 1;
    return true;
}

// Rounds up to a multiple of align, which must be a power of two for the mask to work: pad(6, 4)
// is 8, pad(8, 4) stays 8.
size_t pad(size_t n, size_t align) { return (n + align - 1) & ~(align - 1); }

/// Reads `size` bytes at `offset` of an ELF image or file; false when out of range.
using ReadAt = std::function<bool(uint64_t offset, size_t size, void* out)>;

Expected<VersionRecord, VersionRecordError> notes_at(const ReadAt& read, uint64_t offset, uint64_t size,
                                                     uint64_t align) {
    if (size == 0) return unexpected(VersionRecordError::NoRecord);
    // Checked before the buffer is allocated, so a huge size in a damaged header costs no memory.
    // It counts as "no record" and hides no error from another note block.
    if (size > kMaxNotesSize) return unexpected(VersionRecordError::NoRecord);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    if (!read(offset, buf.size(), buf.data())) return unexpected(VersionRecordError::Truncated);
    (void)align;
    return find_version_note(buf.data(), buf.size());
}

Expected<VersionRecord, VersionRecordError> search_elf(const ReadAt& read) {
    uint8_t eh[64];
    // Four bytes are read first to tell the cases apart: a 10-byte file that starts with the ELF
    // magic is Truncated, while one without it is NotElf.
    if (!read(0, 4, eh)) return unexpected(VersionRecordError::NotElf);
    if (eh[0] != 0x7F || eh[1] != 'E' || eh[2] != 'L' || eh[3] != 'F') return unexpected(VersionRecordError::NotElf);
    if (!read(0, sizeof eh, eh)) return unexpected(VersionRecordError::Truncated);
    if (eh[4] != 2 || eh[5] != 1) return unexpected(VersionRecordError::NotElf);  // ELFCLASS64, little-endian
    const uint64_t phoff = get64(eh + 32), shoff = get64(eh + 40);
    const uint16_t phentsize = get16(eh + 54), phnum = get16(eh + 56);
    const uint16_t shentsize = get16(eh + 58), shnum = get16(eh + 60);

    VersionRecordError worst = VersionRecordError::NoRecord;
    // Keeps the latest real error, so a damaged record is still reported when later blocks have
    // none.
    auto remember = [&worst](VersionRecordError e) {
        if (e != VersionRecordError::NoRecord) worst = e;
    };
    // Section headers first: SHT_NOTE sections.
    if (shoff != 0 && shnum != 0) {
        // Larger entries are accepted: the loop steps by shentsize but reads just the 64 bytes it
        // knows.
        if (shentsize < 64) return unexpected(VersionRecordError::Truncated);
        for (uint16_t i = 0; i < shnum; ++i) {
            uint8_t sh[64];
            // Tests for wrap-around before adding. The product of two 16-bit values fits in 64
            // bits, so only the sum could overflow.
            if (shoff > UINT64_MAX - static_cast<uint64_t>(i) * shentsize ||
                !read(shoff + static_cast<uint64_t>(i) * shentsize, sizeof sh, sh)) {
                return unexpected(VersionRecordError::Truncated);
            }
            if (get32(sh + 4) != 7) continue;  // SHT_NOTE
            auto r = notes_at(read, get64(sh + 24), get64(sh + 32), get64(sh + 48));
            if (r) return r;
            remember(r.error());
        }
    }
    // Then program headers (files whose section table was stripped): PT_NOTE segments.
    if (phoff != 0 && phnum != 0) {
        if (phentsize < 56) return unexpected(VersionRecordError::Truncated);
        for (uint16_t i = 0; i < phnum; ++i) {
            uint8_t ph[56];
            if (phoff > UINT64_MAX - static_cast<uint64_t>(i) * phentsize ||
                !read(phoff + static_cast<uint64_t>(i) * phentsize, sizeof ph, ph)) {
                return unexpected(VersionRecordError::Truncated);
            }
            if (get32(ph) != 4) continue;  // PT_NOTE
            // Uses the segment's offset and its size in the file, not its size in memory.
            auto r = notes_at(read, get64(ph + 8), get64(ph + 32), get64(ph + 48));
            if (r) return r;
            remember(r.error());
        }
    }
    return unexpected(worst);
}

}  // namespace

ORVEK_PLATFORM_API std::optional<std::string_view> VersionRecord::string_value(std::string_view table,
                                                                               std::string_view name) const {
    for (const VersionString& s : strings) {
        // Both names must match exactly, including case. The returned view is valid only while
        // this record's strings are unchanged.
        if (s.table == table && s.name == name) return std::string_view(s.value);
    }
    return std::nullopt;
}

ORVEK_PLATFORM_API std::optional<std::string_view> VersionRecord::query_string(std::string_view path) const {
    constexpr std::string_view prefix = "\\StringFileInfo\\";
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    path.remove_prefix(prefix.size());
    // The first backslash ends the table key and the rest is the name:
    // "\StringFileInfo\040904b0\ProductName" looks up "ProductName" in table "040904b0".
    const size_t slash = path.find('\\');
    if (slash == std::string_view::npos) return std::nullopt;
    return string_value(path.substr(0, slash), path.substr(slash + 1));
}

ORVEK_PLATFORM_API std::string VersionRecord::table_key(VersionTranslation t) {
    char buf[16];
    // Language 0x0409 with code page 0x04b0 gives "040904b0". The digits are lower case, and
    // tables must be stored under that spelling to be found.
    std::snprintf(buf, sizeof buf, "%04x%04x", t.language, t.codePage);
    return buf;
}

ORVEK_PLATFORM_API std::string VersionRecord::format(const std::array<uint16_t, 4>& v) {
    char buf[32];
    // The longest result, four times 65535, is 23 characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return buf;
}

ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> parse_version_descriptor(const void* data,
                                                                                        size_t size) noexcept {
    try {
        const auto* p = static_cast<const uint8_t*>(data);
        // The size test comes before the magic is read and also keeps size - pos below from
        // wrapping.
        if (p == nullptr || size < kFixedSize || get32(p) != kMagic) return unexpected(VersionRecordError::Malformed);
        VersionRecord r;
        for (int i = 0; i < 4; ++i) {
            r.fileVersion[i] = get16(p + 4 + 2 * i);
            r.productVersion[i] = get16(p + 12 + 2 * i);
        }
        r.flagsMask = get32(p + 20);
        r.flags = get32(p + 24);
        r.fileType = get32(p + 28);
        const size_t translations = get16(p + 32), strings = get16(p + 34);
        size_t pos = kFixedSize;
        if (translations * 4 > size - pos) return unexpected(VersionRecordError::Malformed);
        for (size_t i = 0; i < translations; ++i, pos += 4) {
            r.translations.push_back({get16(p + pos), get16(p + pos + 2)});
        }
        // Each entry is three zero-terminated texts in the order table, name, value. Bytes after
        // the last counted entry are ignored.
        for (size_t i = 0; i < strings; ++i) {
            VersionString s;
            if (!take_text(p, size, pos, s.table) || !take_text(p, size, pos, s.name) ||
                !take_text(p, size, pos, s.value)) {
                return unexpected(VersionRecordError::Malformed);
            }
            r.strings.push_back(std::move(s));
        }
        return r;
    } catch (...) {
        // The function is noexcept, so an exception such as a failed allocation must end here; it
        // is reported as Malformed.
        return unexpected(VersionRecordError::Malformed);
    }
}

ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> find_version_note(const void* notes,
                                                                                 size_t size) noexcept {
    const auto* p = static_cast<const uint8_t*>(notes);
    if (p == nullptr) return unexpected(VersionRecordError::NoRecord);
    size_t pos = 0;
    VersionRecordError worst = VersionRecordError::NoRecord;
    // A note starts with three 32-bit fields, 12 bytes. pos never exceeds size, so the subtraction
    // cannot wrap.
    while (size - pos >= 12) {
        const size_t namesz = get32(p + pos), descsz = get32(p + pos + 4);
        const uint32_t type = get32(p + pos + 8);
        const size_t name = pos + 12;
        if (namesz > size - name) break;
        const size_t desc = name + pad(namesz, 4);
        // Padding the name can carry desc past the end, so that is tested before size - desc is
        // computed.
        if (desc > size || descsz > size - desc) break;
        // The length is compared first, so memcmp stays inside the name; it includes the owner's
        // final zero.
        if (namesz == sizeof kNoteOwner && type == kNoteType && std::memcmp(p + name, kNoteOwner, namesz) == 0) {
            auto r = parse_version_descriptor(p + desc, descsz);
            if (r) return r;
            worst = r.error();
        }
        // For a note at 0 with a 6-byte name and a 40-byte descriptor, desc is 20 and next is 60.
        // If the last note's padding is cut off, the scan ends, but that note has already been
        // examined.
        const size_t next = desc + pad(descsz, 4);
        if (next <= pos || next > size) break;
        pos = next;
    }
    return unexpected(worst);
}

// Produces the descriptor alone, without the note header. The texts must contain no zero byte,
// since the parser ends each one there, and each count must fit in 16 bits.
ORVEK_PLATFORM_API std::vector<uint8_t> encode_version_descriptor(const VersionRecord& r) {
    std::vector<uint8_t> out;
    put32(out, kMagic);
    for (uint16_t v : r.fileVersion) put16(out, v);
    for (uint16_t v : r.productVersion) put16(out, v);
    put32(out, r.flagsMask);
    put32(out, r.flags);
    put32(out, r.fileType);
    put16(out, static_cast<uint16_t>(r.translations.size()));
    put16(out, static_cast<uint16_t>(r.strings.size()));
    for (const VersionTranslation& t : r.translations) {
        put16(out, t.language);
        put16(out, t.codePage);
    }
    for (const VersionString& s : r.strings) {
        for (const std::string* text : {&s.table, &s.name, &s.value}) {
            out.insert(out.end(), text->begin(), text->end());
            out.push_back(0);
        }
    }
    return out;
}

ORVEK_PLATFORM_API Expected<VersionRecord, VersionRecordError> read_version_record_image(const void* data,
                                                                                         size_t size) noexcept {
    try {
        const auto* p = static_cast<const uint8_t*>(data);
        ReadAt read = [p, size](uint64_t offset, size_t n, void* out) {
            // Testing offset first keeps size - offset from wrapping. Offsets are file offsets, so
            // data must be laid out as in the file, not as loaded for running.
            if (p == nullptr || offset > size || n > size - offset) return false;
            std::memcpy(out, p + offset, n);
            return true;
        };
        return search_elf(read);
    } catch (...) {
        return unexpected(VersionRecordError::Malformed);
    }
}

namespace detail {
// Used by the Linux part to search an open file.
Expected<VersionRecord, VersionRecordError> search_elf_file(const std::function<bool(uint64_t, size_t, void*)>& read) {
    // Nothing is caught here, unlike in read_version_record_image: exceptions from the callback or
    // from allocation reach the caller.
    return search_elf(read);
}
}  // namespace detail

}  // namespace orvek
