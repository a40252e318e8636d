// Basekit's base layer: messages with the program's name, allocation that never fails towards the caller,
// the growable array, small text helpers and the two exception classes.
//
// Everything lives in namespace basekit with C++ linkage: names such as strnlen
// never replace the C library's for the rest of the process.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "basekit/export.hpp"

namespace basekit {

// --- Messages (standard error stream) ---------------------------------------

/// The program's name, NULL until the program sets it; when set, every message starts with "%s: " of it.
BASEKIT_API extern const char* ProgName;

/// "ProgName: " (when set), the formatted message and a newline, written in one piece.
BASEKIT_API void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// As Error, then the process ends with exit code 1.
[[noreturn]] BASEKIT_API void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// As Error, with " <system text>" of errno before the newline when errno is not 0.
BASEKIT_API void SysError(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// As SysError, then the process ends with exit code 1.
[[noreturn]] BASEKIT_API void SysFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// The system's text of errno, or "System error %d" for a number the system does not know.
/// The text lies in a per-thread buffer that the thread's next call overwrites.
BASEKIT_API const char* StrError();

// --- Memory -----------------------------------------------------------------

/// Zero-filled memory of size bytes (size 0 gives a valid block). Never NULL: when
/// memory is short the program ends through Fatal with "Out of memory for <name> (needed <size> bytes)".
BASEKIT_API void* Alloc2(size_t size, const char* name);
/// Alloc2 under the name "Alloc".
BASEKIT_API void* Alloc(size_t size);
/// Resizes a block (NULL: a new one); new bytes are not cleared. Never NULL: a shortage
/// ends the program with "Out of memory for <name> (realloc with <size> bytes)".
BASEKIT_API void* ReAlloc2(void* block, size_t size, const char* name);
/// ReAlloc2 under the name "ReAlloc".
BASEKIT_API void* ReAlloc(void* block, size_t size);
/// Plain allocation: NULL when memory is short.
BASEKIT_API void* Malloc(size_t size);
/// Frees a block made by the functions above; NULL is ignored. Returns its argument.
BASEKIT_API void* _Free(void* block);

// --- Growable array -----------------------------------------------------------

/// A growable array of fixed-size elements.
struct DynArray {
    void* data;        ///< element storage
    int allocated;     ///< number of elements allocated
    int step;          ///< elements added when an index beyond the allocation is asked for
    int elementSize;   ///< bytes per element
    int count;         ///< element count: the caller's to keep (DynArrayClear sets 0)
    const char* name;  ///< name the memory is allocated under (the caller's text, not copied)
};

/// The record and storage for the initial count (the step when the count is 0), cleared.
BASEKIT_API DynArray* CreateDynArray(int elementSize, int initialCount, int step, const char* name);
/// Address of element index, growing the storage by the step (or to index + 1) with
/// zero-filled elements when needed; valid until the next growth. A negative index
/// or a size beyond the address space ends the program through Fatal.
BASEKIT_API void* DynArrayEntry(DynArray* array, int index);
/// Count 0 and every allocated element zero-filled; returns 0.
BASEKIT_API int DynArrayClear(DynArray* array);
/// Frees the storage and the record.
BASEKIT_API void DestroyDynArray(DynArray* array);

// --- Texts --------------------------------------------------------------------

/// The first character of the text that is not white space.
BASEKIT_API char* strip(char* text);
BASEKIT_API const char* strip(const char* text);
/// The length of the text, at most max (0 when max is 0 or below).
BASEKIT_API int strnlen(const char* text, int max);
/// A heap copy (Alloc2 under "strsave"); NULL gives NULL.
BASEKIT_API char* strsave(const char* text);
/// A heap copy of at most the first n characters plus a terminator (Alloc2 of n + 1 bytes
/// under "strnsave"); a shorter text is copied up to its end, never read beyond it.
BASEKIT_API char* strnsave(const char* text, int n);
/// Frees a copy made by strsave or strnsave; NULL is ignored.
BASEKIT_API void _strfree(const char* text);
/// A standard stream over the caller's buffer of size bytes (reading gives those bytes);
/// NULL when it cannot be made. Close it with strclose.
BASEKIT_API FILE* stropen(const char* mode, char* buffer, int size);
BASEKIT_API int strclose(FILE* stream);
/// Reverses the byte order of each of n consecutive items of itemSize bytes, in place.
BASEKIT_API void Swap(void* data, int itemSize, int n);

// --- Exceptions ----------------------------------------------------------------

/// Exception base class without virtual operations, holding a reason text.
/// Unlike the original, the exception keeps its own copy of the reason, so a
/// reason formatted in the thrower's local buffer stays valid in the handler.
class BASEKIT_API AnException0 {
public:
    explicit AnException0(const char* reason);
    /// The reason text.
    [[nodiscard]] const char* getReason() const { return m_reason.c_str(); }

protected:
    /// Stores the reason "?".
    AnException0();

private:
    std::string m_reason;
};

/// An exception that writes its reason at once through Error (as a plain text).
class BASEKIT_API AnException : public AnException0 {
public:
    explicit AnException(const char* reason);
};

}  // namespace basekit
