// The archive stream: little-endian numbers and length-prefixed 8-bit texts, as stored files and messages use them.
//
// Keeps the byte form of the original framework's archive: integers and IEEE
// floats little-endian, a text as a length prefix (one byte below 255; else
// 0xFF and a u16 below 65534; else 0xFF, 0xFFFF and a u32) and its characters
// without terminator. Reading past the end, or a length that the stream cannot
// hold, raises `CArchiveException` (end of file); a version a reader does not
// know is raised by the reader with the bad-schema cause. Unlike the original,
// a hostile length never allocates more than the stream holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/export.hpp"

namespace orvek::framework {

/// The archive exception with the framework's causes.
class ORVEK_FRAMEWORK_API CArchiveException : public std::runtime_error {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        readOnly = 2,
        endOfFile = 3,
        writeOnly = 4,
        badIndex = 5,
        badClass = 6,
        badSchema = 7
    };
    explicit CArchiveException(Cause cause, std::string what = {});
    Cause m_cause;
    std::string m_strFileName;  ///< the class name for bad-schema, the file name otherwise
};

/// Where an archive's bytes go or come from.
class ORVEK_FRAMEWORK_API ArchiveDevice {
public:
    virtual ~ArchiveDevice();
    /// Reads up to n bytes; returns how many were read (fewer only at the end).
    virtual size_t read(void* dst, size_t n) = 0;
    /// Writes n bytes; false when they could not all be written.
    virtual bool write(const void* src, size_t n) = 0;
    /// Bytes left to read, or SIZE_MAX when unknown.
    virtual size_t remaining() const = 0;
    virtual bool flush() { return true; }
};

/// A growable (or capped) memory buffer.
class ORVEK_FRAMEWORK_API MemoryDevice final : public ArchiveDevice {
public:
    /// An empty buffer to store into; `capacity` 0 means unbounded.
    explicit MemoryDevice(size_t capacity = 0);
    /// A buffer to load from.
    explicit MemoryDevice(std::string_view bytes);
    size_t read(void* dst, size_t n) override;
    bool write(const void* src, size_t n) override;
    size_t remaining() const override { return m_data.size() - m_pos; }
    const std::string& data() const { return m_data; }
    size_t position() const { return m_pos; }

private:
    std::string m_data;
    size_t m_pos = 0;
    size_t m_capacity = 0;
};

/// An open C stream (not owned).
class ORVEK_FRAMEWORK_API FileDevice final : public ArchiveDevice {
public:
    explicit FileDevice(std::FILE* f) : m_file(f) {}
    size_t read(void* dst, size_t n) override;
    bool write(const void* src, size_t n) override;
    size_t remaining() const override;
    bool flush() override;

private:
    std::FILE* m_file;
};

/// The archive: a direction (storing or loading) over a device.
class ORVEK_FRAMEWORK_API CArchive {
public:
    enum Mode { store = 0, load = 1 };
    CArchive(ArchiveDevice& device, Mode mode) : m_device(device), m_mode(mode) {}

    bool IsStoring() const { return m_mode == store; }
    bool IsLoading() const { return m_mode == load; }

    // Storing. Every write failure raises the generic archive exception.
    CArchive& operator<<(uint8_t v) { return put(&v, 1); }
    CArchive& operator<<(int8_t v) { return put(&v, 1); }
    CArchive& operator<<(uint16_t v);
    CArchive& operator<<(int16_t v) { return *this << static_cast<uint16_t>(v); }
    CArchive& operator<<(uint32_t v);
    CArchive& operator<<(int32_t v) { return *this << static_cast<uint32_t>(v); }
    CArchive& operator<<(uint64_t v);
    CArchive& operator<<(int64_t v) { return *this << static_cast<uint64_t>(v); }
    CArchive& operator<<(float v);
    CArchive& operator<<(double v);
    CArchive& operator<<(const std::string& s) { return WriteString(s); }
    CArchive& operator<<(const char* s) { return WriteString(s ? std::string_view(s) : std::string_view()); }

    // Loading. Running out of bytes raises the end-of-file exception.
    CArchive& operator>>(uint8_t& v) { return get(&v, 1); }
    CArchive& operator>>(int8_t& v) { return get(&v, 1); }
    CArchive& operator>>(uint16_t& v);
    CArchive& operator>>(int16_t& v);
    CArchive& operator>>(uint32_t& v);
    CArchive& operator>>(int32_t& v);
    CArchive& operator>>(uint64_t& v);
    CArchive& operator>>(int64_t& v);
    CArchive& operator>>(float& v);
    CArchive& operator>>(double& v);
    CArchive& operator>>(std::string& s) { return ReadString(s); }

    /// A text with its length prefix.
    CArchive& WriteString(std::string_view s);
    CArchive& ReadString(std::string& s);
    /// A count as the framework stores it: u16, or 0xFFFF and a u32.
    void WriteCount(uint32_t n);
    uint32_t ReadCount();

    /// Raw bytes.
    void Write(const void* src, size_t n) { put(src, n); }
    /// Reads up to n bytes; returns the number read (no exception at the end).
    size_t Read(void* dst, size_t n) { return m_device.read(dst, n); }
    /// Reads exactly n bytes or raises end of file.
    void ReadExact(void* dst, size_t n) { get(dst, n); }

    void Flush();
    ArchiveDevice& device() { return m_device; }

private:
    CArchive& put(const void* src, size_t n);
    CArchive& get(void* dst, size_t n);

    ArchiveDevice& m_device;
    Mode m_mode;
};

}  // namespace orvek::framework
