// Basekit's base layer: messages, allocation, the growable array, text helpers and exceptions.
#include "basekit/base.hpp"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cctype>

namespace basekit {

// Provides stderr messages, checked allocation, a growable array and C string helpers. One routine
// puts each message together, with ProgName in front when it is set; the fatal forms then end the
// process with status 1. Alloc2 and ReAlloc2 report failure that way, so the array and the string
// copies built on them use the result without a test.
BASEKIT_API const char* ProgName = nullptr;

namespace {

/// Builds the whole line first and writes it with one call, so lines of two threads never mix.
void emit(const char* format, va_list args, int savedErrno, bool withSystemText) {
    std::string line;
    if (ProgName != nullptr) {
        line += ProgName;
        line += ": ";
    }
    // The first pass uses up the copy, so args is still whole for a second pass into a larger
    // buffer.
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // n leaves out the terminator: a text of 511 characters fits the 512 bytes, one of 512 is
    // formatted again.
    if (n >= static_cast<int>(sizeof small)) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, args);
        big.resize(static_cast<size_t>(n));
        line += big;
    } else if (n > 0) {
        line.append(small, static_cast<size_t>(n));
    }
    if (withSystemText && savedErrno != 0) {
        errno = savedErrno;
        line += " <";
        line += StrError();
        line += ">";
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

[[noreturn]] void end_process() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

BASEKIT_API void Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(format, args, 0, false);
    va_end(args);
}

BASEKIT_API void Fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(format, args, 0, false);
    va_end(args);
    end_process();
}

BASEKIT_API void SysError(const char* format, ...) {
    // Taken first, since later calls may overwrite errno; it is put back at the end for the
    // caller.
    const int saved = errno;
    va_list args;
    va_start(args, format);
    emit(format, args, saved, true);
    va_end(args);
    errno = saved;
}

BASEKIT_API void SysFatal(const char* format, ...) {
    const int saved = errno;
    va_list args;
    va_start(args, format);
    emit(format, args, saved, true);
    va_end(args);
    end_process();
}

// The text sits in a per-thread buffer that the next call on the same thread overwrites; errno
// comes out unchanged.
BASEKIT_API const char* StrError() {
    thread_local char buffer[128];
    const int number = errno;
    const char* text = ::strerrordesc_np(number);
    if (text != nullptr) {
        std::snprintf(buffer, sizeof buffer, "%s", text);
    } else {
        std::snprintf(buffer, sizeof buffer, "System error %d", number);
    }
    errno = number;
    return buffer;
}

// Returns zeroed memory and never null, as Fatal does not return. Size 0 still takes one byte,
// because calloc may answer null for it.
BASEKIT_API void* Alloc2(size_t size, const char* name) {
    void* p = std::calloc(size == 0 ? 1 : size, 1);
    if (p == nullptr) Fatal("Out of memory for %s (needed %zu bytes)", name ? name : "?", size);
    return p;
}

BASEKIT_API void* Alloc(size_t size) { return Alloc2(size, "Alloc"); }

// Unlike Alloc2, this does not zero the bytes added to the block; DynArrayEntry does that itself.
BASEKIT_API void* ReAlloc2(void* block, size_t size, const char* name) {
    void* p = std::realloc(block, size == 0 ? 1 : size);
    if (p == nullptr) Fatal("Out of memory for %s (realloc with %zu bytes)", name ? name : "?", size);
    return p;
}

BASEKIT_API void* ReAlloc(void* block, size_t size) { return ReAlloc2(block, size, "ReAlloc"); }

// Hands a failure back as null instead of ending the process, and leaves the bytes unset.
BASEKIT_API void* Malloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

// The caller gets its pointer back, only to compare or clear it, never to use it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
BASEKIT_API void* _Free(void* block) {
    std::free(block);
    return block;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

/// Bytes for n elements; a product beyond the address space ends the program.
size_t storage_bytes(const DynArray* a, size_t n) {
    const size_t size = a->elementSize > 0 ? static_cast<size_t>(a->elementSize) : 0;
    // Dividing first keeps the product below from wrapping round to a small size.
    if (size != 0 && n > SIZE_MAX / size) Fatal("Out of memory for %s (needed more than %zu bytes)", a->name, SIZE_MAX);
    return n * size;
}

}  // namespace

BASEKIT_API DynArray* CreateDynArray(int elementSize, int initialCount, int step, const char* name) {
    if (elementSize < 0 || initialCount < 0 || step < 0) {
        Fatal("Invalid growable array %s (element size %d, count %d, step %d)", name ? name : "?", elementSize,
              initialCount, step);
    }
    auto* a = static_cast<DynArray*>(Alloc2(sizeof(DynArray), name));
    a->elementSize = elementSize;
    a->step = step;
    a->allocated = initialCount != 0 ? initialCount : step;
    // Only the pointer is kept, so the name must outlive the array.
    a->name = name;
    a->count = 0;
    a->data = Alloc2(storage_bytes(a, static_cast<size_t>(a->allocated)), name);
    DynArrayClear(a);
    return a;
}

// Growing may move the storage, so pointers from earlier calls may be dead afterwards. The count
// is left for the caller to keep.
BASEKIT_API void* DynArrayEntry(DynArray* a, int index) {
    if (index < 0) Fatal("Invalid index %d of %s", index, a->name);
    if (index >= a->allocated) {
        // With 10 allocated and step 5, index 12 grows to 15 and index 40 to 41; long long keeps
        // the sum from overflowing.
        long long grown = static_cast<long long>(a->allocated) + a->step;
        if (grown < static_cast<long long>(index) + 1) grown = static_cast<long long>(index) + 1;
        if (grown > INT_MAX) grown = INT_MAX;
        const size_t oldBytes = storage_bytes(a, static_cast<size_t>(a->allocated));
        const size_t newBytes = storage_bytes(a, static_cast<size_t>(grown));
        a->data = ReAlloc2(a->data, newBytes, a->name);
        // realloc leaves the new tail unset, while entries not yet written must read as zero.
        std::memset(static_cast<char*>(a->data) + oldBytes, 0, newBytes - oldBytes);
        a->allocated = static_cast<int>(grown);
    }
    return static_cast<char*>(a->data) + storage_bytes(a, static_cast<size_t>(index));
}

// Zeroes the whole allocated range, not just count entries, and keeps the storage for reuse.
BASEKIT_API int DynArrayClear(DynArray* a) {
    a->count = 0;
    std::memset(a->data, 0, storage_bytes(a, static_cast<size_t>(a->allocated)));
    return 0;
}

BASEKIT_API void DestroyDynArray(DynArray* a) {
    if (a == nullptr) return;
    std::free(a->data);
    std::free(a);
}

// Returns a pointer into the given text, not a copy, so it must not be freed; trailing space
// stays.
BASEKIT_API char* strip(char* text) {
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

BASEKIT_API const char* strip(const char* text) { return strip(const_cast<char*>(text)); }

BASEKIT_API int strnlen(const char* text, int max) {
    if (max <= 0 || text == nullptr) return 0;
    const void* zero = std::memchr(text, 0, static_cast<size_t>(max));  // stops at the terminator
    if (zero == nullptr) return max;
    return static_cast<int>(static_cast<const char*>(zero) - text);
}

BASEKIT_API char* strsave(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(Alloc2(n + 1, "strsave"));
    // The terminator is not copied: Alloc2 has already zeroed the last byte.
    std::memcpy(copy, text, n);
    return copy;
}

// The block has n + 1 bytes even when the text is shorter, so "abc" with n 2 gives "ab", and null
// gives an empty text with room for n characters.
BASEKIT_API char* strnsave(const char* text, int n) {
    if (n < 0) n = 0;
    auto* copy = static_cast<char*>(Alloc2(static_cast<size_t>(n) + 1, "strnsave"));
    const int length = text != nullptr ? strnlen(text, n) : 0;
    if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
    return copy;
}

BASEKIT_API void _strfree(const char* text) { std::free(const_cast<char*>(text)); }

// The stream works on the caller's buffer, which must outlive it; written text is sure to be there
// only after a flush or strclose.
BASEKIT_API FILE* stropen(const char* mode, char* buffer, int size) {
    if (mode == nullptr || buffer == nullptr || size <= 0) return nullptr;
    return ::fmemopen(buffer, static_cast<size_t>(size), mode);
}

BASEKIT_API int strclose(FILE* stream) { return stream != nullptr ? std::fclose(stream) : EOF; }

// Reverses the bytes of each item in place, so a 4-byte 01 02 03 04 becomes 04 03 02 01, and a
// second call undoes the first.
BASEKIT_API void Swap(void* data, int itemSize, int n) {
    if (data == nullptr || itemSize < 1 || n < 1) return;
    auto* p = static_cast<unsigned char*>(data);
    for (int i = 0; i < n; ++i, p += itemSize) {
        for (int lo = 0, hi = itemSize - 1; lo < hi; ++lo, --hi) {
            const unsigned char t = p[lo];
            p[lo] = p[hi];
            p[hi] = t;
        }
    }
}

AnException0::AnException0(const char* reason) : m_reason(reason != nullptr ? reason : "") {}

AnException0::AnException0() : m_reason("?") {}

// Prints on construction, so the message appears even if the exception is caught. The "%s" keeps a
// percent sign in the reason from being read as a conversion.
AnException::AnException(const char* reason) : AnException0(reason) { Error("%s", getReason()); }

}  // namespace basekit
