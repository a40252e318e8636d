// The archive stream's byte form: little-endian numbers and length-prefixed texts.
#include "framework/archive.hpp"

#include <bit>
#include <cstring>

namespace orvek::framework {

// The operators below copy numbers just as they lie in memory, without swapping bytes, so a
// big-endian build would produce another format.
static_assert(std::endian::native == std::endian::little, "the archive form is little-endian");

// The base class is initialised before the members, so it has copied the text by the time
// m_strFileName takes it over.
CArchiveException::CArchiveException(Cause cause, std::string what)
    : std::runtime_error(what.empty() ? "archive exception" : what), m_cause(cause), m_strFileName(std::move(what)) {}

ArchiveDevice::~ArchiveDevice() = default;

// A capacity of 0 sets no limit on writing.
MemoryDevice::MemoryDevice(size_t capacity) : m_capacity(capacity) {}
MemoryDevice::MemoryDevice(std::string_view bytes) : m_data(bytes) {}

size_t MemoryDevice::read(void* dst, size_t n) {
    // Gives fewer bytes than asked near the end and 0 at the end; get() turns such a short read
    // into endOfFile.
    const size_t k = std::min(n, m_data.size() - m_pos);
    if (k) std::memcpy(dst, m_data.data() + m_pos, k);
    m_pos += k;
    return k;
}

bool MemoryDevice::write(const void* src, size_t n) {
    // Writes all or nothing. The test subtracts because a sum could overflow: with capacity 10 and
    // 8 bytes held, n = 3 is refused since 8 > 7.
    if (m_capacity != 0 && (n > m_capacity || m_data.size() > m_capacity - n)) return false;
    m_data.append(static_cast<const char*>(src), n);
    return true;
}

size_t FileDevice::read(void* dst, size_t n) { return std::fread(dst, 1, n, m_file); }
bool FileDevice::write(const void* src, size_t n) { return std::fwrite(src, 1, n, m_file) == n; }
bool FileDevice::flush() { return std::fflush(m_file) == 0; }

size_t FileDevice::remaining() const {
    const long here = std::ftell(m_file);
    // A stream that cannot seek, such as a pipe, reports SIZE_MAX, so the length check in
    // ReadString doesn't limit anything there.
    if (here < 0 || std::fseek(m_file, 0, SEEK_END) != 0) return SIZE_MAX;
    const long end = std::ftell(m_file);
    // Measuring moved the position to the end; the next read must continue where the last one
    // stopped.
    std::fseek(m_file, here, SEEK_SET);
    return end >= here ? static_cast<size_t>(end - here) : 0;
}

CArchive& CArchive::put(const void* src, size_t n) {
    if (m_mode != store) throw CArchiveException(CArchiveException::readOnly);
    if (!m_device.write(src, n)) throw CArchiveException(CArchiveException::genericException);
    return *this;
}

CArchive& CArchive::get(void* dst, size_t n) {
    if (m_mode != load) throw CArchiveException(CArchiveException::writeOnly);
    // The bytes of a short read are already consumed when this throws, so the stream cannot simply
    // be read again from the same place.
    if (m_device.read(dst, n) != n) throw CArchiveException(CArchiveException::endOfFile);
    return *this;
}

CArchive& CArchive::operator<<(uint16_t v) { return put(&v, 2); }
CArchive& CArchive::operator<<(uint32_t v) { return put(&v, 4); }
CArchive& CArchive::operator<<(uint64_t v) { return put(&v, 8); }
CArchive& CArchive::operator<<(float v) { return put(&v, 4); }
CArchive& CArchive::operator<<(double v) { return put(&v, 8); }
CArchive& CArchive::operator>>(uint16_t& v) { return get(&v, 2); }
CArchive& CArchive::operator>>(int16_t& v) { return get(&v, 2); }
CArchive& CArchive::operator>>(uint32_t& v) { return get(&v, 4); }
CArchive& CArchive::operator>>(int32_t& v) { return get(&v, 4); }
CArchive& CArchive::operator>>(uint64_t& v) { return get(&v, 8); }
CArchive& CArchive::operator>>(int64_t& v) { return get(&v, 8); }
CArchive& CArchive::operator>>(float& v) { return get(&v, 4); }
CArchive& CArchive::operator>>(double& v) { return get(&v, 8); }

// The length takes 1, 3 or 7 bytes: 254 is FE, 255 is FF FF 00, and 65534 is FF FF FF FE FF 00 00.
// The middle form stops at 65533 because FFFE after FF marks a wide text, which ReadString
// refuses.
CArchive& CArchive::WriteString(std::string_view s) {
    const size_t n = s.size();
    if (n > UINT32_MAX) throw CArchiveException(CArchiveException::genericException);
    if (n < 255) {
        *this << static_cast<uint8_t>(n);
    } else if (n < 0xFFFE) {
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(n);
    } else {
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF) << static_cast<uint32_t>(n);
    }
    return put(s.data(), n);
}

CArchive& CArchive::ReadString(std::string& s) {
    uint8_t b = 0;
    *this >> b;
    uint32_t n = b;
    if (b == 0xFF) {
        uint16_t w = 0;
        *this >> w;
        n = w;
        if (w == 0xFFFE) {
            // The marker of a wide-character text: this system stores 8-bit texts only.
            throw CArchiveException(CArchiveException::genericException, "wide text");
        }
        // Here the 16-bit value was only a marker, and the real length follows in 32 bits.
        if (w == 0xFFFF) *this >> n;
    }
    // Never allocate more than the stream can still deliver.
    if (n > m_device.remaining()) throw CArchiveException(CArchiveException::endOfFile);
    std::string out(n, '\0');
    get(out.data(), n);
    // The caller's string changes only after everything was read; an exception leaves it as it
    // was.
    s = std::move(out);
    return *this;
}

// Unlike a text length, a count has only one marker, FFFF: 65534 still fits in two bytes, while
// 65535 takes six.
void CArchive::WriteCount(uint32_t n) {
    if (n < 0xFFFF) {
        *this << static_cast<uint16_t>(n);
    } else {
        *this << static_cast<uint16_t>(0xFFFF) << n;
    }
}

uint32_t CArchive::ReadCount() {
    uint16_t w = 0;
    *this >> w;
    if (w != 0xFFFF) return w;
    uint32_t n = 0;
    *this >> n;
    return n;
}

void CArchive::Flush() {
    // Does nothing on a loading archive.
    if (m_mode == store && !m_device.flush()) throw CArchiveException(CArchiveException::genericException);
}

}  // namespace orvek::framework
