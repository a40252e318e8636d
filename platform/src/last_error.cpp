// The thread-local last error and the texts of the platform's and the libraries' error numbers.
#include "platform/last_error.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace orvek::platform {

namespace {
// Keeps one error number for each thread, maps errno values to the platform's numbers and turns a
// number into text. The number is thread-local and needs no lock, while the table of text
// providers is shared by the process and guarded by g_rangesLock. A text is looked for in the
// registered ranges first, then in the built-in texts, and at last made from the number itself, so
// error_text has an answer for every code.
thread_local std::uint32_t t_lastError = 0;

struct Range {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    ErrorTextProvider provider = nullptr;
};
// Guards g_ranges and g_rangeCount together. Entries are only added, so the slots below the count
// are the filled ones.
std::mutex g_rangesLock;
std::array<Range, 16> g_ranges{};
std::size_t g_rangeCount = 0;

// nullptr means no built-in text, which sends error_text on to its numeric form.
const char* platform_text(std::uint32_t code) {
    switch (code) {
    case win_error::kSuccess: return "The operation completed successfully.";
    case win_error::kFileNotFound: return "The system cannot find the file specified.";
    case win_error::kTooManyOpenFiles: return "The system cannot open the file.";
    case win_error::kAccessDenied: return "Access is denied.";
    case win_error::kInvalidHandle: return "The handle is invalid.";
    case win_error::kNotEnoughMemory: return "Not enough storage is available to process this command.";
    case 31: return "A device attached to the system is not functioning.";
    case win_error::kReqNotAccep:
        return "No more connections can be made to this remote computer at this time because there are already as "
               "many connections as the computer can accept.";
    case win_error::kInvalidParameter: return "The parameter is incorrect.";
    case win_error::kDiskFull: return "There is not enough space on the disk.";
    case win_error::kInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case win_error::kAlreadyExists: return "Cannot create a file when that file already exists.";
    case win_error::kFilenameExcedRange: return "The filename or extension is too long.";
    case win_error::kWaitTimeout: return "The wait operation timed out.";
    case win_error::kNotOwner: return "Attempt to release mutex not owned by caller.";
    case win_error::kTooManyPosts: return "Too many posts were made to a semaphore.";
    case win_error::kInvalidFlags: return "Invalid flags.";
    case win_error::kProcessAborted: return "The process terminated unexpectedly.";
    case win_error::kInvalidThreadId: return "The thread identifier is invalid.";
    case win_error::kTimeout: return "This operation returned because the timeout period expired.";
    case win_error::kIncorrectSize: return "Incorrect size argument.";
    case win_error::kInvalidHandleType: return "The handle is not of the expected type.";
    default: return nullptr;
    }
}
}  // namespace

std::uint32_t last_error() noexcept { return t_lastError; }
void set_last_error(std::uint32_t code) noexcept { t_lastError = code; }

// Several errno values share one result, so the mapping cannot be reversed: EACCES and EPERM both
// become kAccessDenied. Unlisted values become 31, which platform_text has a text for.
std::uint32_t error_from_errno(int err) noexcept {
    switch (err) {
    case 0: return win_error::kSuccess;
    case ENOENT: return win_error::kFileNotFound;
    case EACCES:
    case EPERM: return win_error::kAccessDenied;
    case EBADF: return win_error::kInvalidHandle;
    case ENOMEM: return win_error::kNotEnoughMemory;
    case ENOSPC:
    case EDQUOT: return win_error::kDiskFull;
    case EMFILE:
    case ENFILE: return win_error::kTooManyOpenFiles;
    case EINVAL: return win_error::kInvalidParameter;
    case EEXIST: return win_error::kAlreadyExists;
    case ENAMETOOLONG: return win_error::kFilenameExcedRange;
    case ETIMEDOUT: return win_error::kTimeout;
    case ESRCH: return win_error::kInvalidThreadId;
    case EAGAIN: return win_error::kTooManyPosts;
    default: return 31;
    }
}

std::string error_text(std::uint32_t code) {
    {
        std::lock_guard<std::mutex> g(g_rangesLock);
        // Newest first, so where ranges overlap the later registration wins. A provider that
        // returns nullptr passes the code on to older ranges and then to the built-in texts.
        for (std::size_t i = g_rangeCount; i-- > 0;) {
            const Range& r = g_ranges[i];
            if (code >= r.first && code <= r.last && r.provider != nullptr) {
                // The provider runs with g_rangesLock held, and std::mutex is not recursive: it
                // must not call error_text or register_error_texts. Its text is copied into the
                // returned string before the lock is released.
                if (const char* t = r.provider(code)) return t;
            }
        }
    }
    if (const char* t = platform_text(code)) return t;
    char buf[48];
    // The longest result, "Error 4294967295 (0xFFFFFFFF)", has 29 characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "Error %u (0x%X)", code, code);
    return buf;
}

// Both ends belong to the range, so first may equal last for a single code. False means a null
// provider, a reversed range or a full table; overlaps are not refused.
bool register_error_texts(std::uint32_t first, std::uint32_t last, ErrorTextProvider provider) noexcept {
    if (provider == nullptr || last < first) return false;
    std::lock_guard<std::mutex> g(g_rangesLock);
    if (g_rangeCount == g_ranges.size()) return false;
    g_ranges[g_rangeCount++] = Range{first, last, provider};
    return true;
}

}  // namespace orvek::platform
