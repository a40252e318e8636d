// Keys for callers and the texts of broker and system error numbers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel/keys.hpp"
#include "client.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"

namespace ch = orvek::channel;
namespace pf = orvek::platform;

namespace {

// The key functions give 0 for success, which becomes the exported 1. Only -3 has an error of its
// own; other codes all become PX_E_RESERVED_CHARS, and Fail returns 0.
int MapKeyResult(int r) {
    if (r == 0) return 1;
    return pxdll::Fail(r == -3 ? PX_E_KEY_TOO_LONG : PX_E_RESERVED_CHARS);
}

// Broker numbers carry the application bit 0x20000000, which no system error has.
// (Bit 0x200 alone does not make a broker number: system errors 997 and 10060 have it.)
bool IsBrokerNumber(uint32_t n) { return (n & 0x20000000u) != 0; }

// Matches whole numbers only; null tells BrokerText to try the too-small bits next.
const char* TableText(uint32_t n) {
    switch (n) {
    case PX_E_ALREADY_REGISTERED: return "Application already registered with Postex";
    case PX_E_NOT_REGISTERED: return "Application not registered with Postex";
    case PX_E_MESSAGE_TOO_BIG: return "Message size exceeds current limit of Postex connection";
    case PX_E_RESERVED_CHARS: return "Reserved Characters used in Key, i.e. one of ,: or ?[]*|";
    case PX_E_KEY_TOO_LONG: return "Total key of host:application:instance:message exceeds limit";
    case PX_E_NO_MESSAGE: return "No message received";
    case PX_E_NOT_DATA: return "Message received is not a data message ???";
    case PX_E_BAD_INSTANCE: return "Illegal instance number";
    case PX_E_FLOW_CONTROL: return "Postex Flow Control problem identification received";
    case PX_E_THREAD_NOTIFY: return "Can't use WaitForMessage because thread notification is selected";
    case PX_E_BUFFER_SIZE: return "Illegal buffer size specified";
    case PX_E_VERSION: return "Incompatible PX version";
    default: return nullptr;
    }
}

void BrokerText(uint32_t n, std::string& out) {
    if (const char* t = TableText(n)) {
        out = t;
    } else if ((n & PX_E_TOO_SMALL) == PX_E_TOO_SMALL) {
        out = "Supplied buffer is too small";
        // The low five bits say which buffers were short, and several can be set at once: host and
        // data together give "Supplied buffer is too small: hostname data".
        const uint32_t bits = n & 0x1F;
        if (bits != 0) {
            out += ":";
            if (bits & PX_TOO_SMALL_HOST) out += " hostname";
            if (bits & PX_TOO_SMALL_APPLICATION) out += " applicationname";
            if (bits & PX_TOO_SMALL_MESSAGE) out += " messagename";
            if (bits & PX_TOO_SMALL_DATA) out += " data";
        }
    } else {
        out = "Unknown PX Error";
    }
}

// The platform's error_text gives our texts too once the range is registered.
const char* ProvideText(uint32_t n) {
    // One buffer per thread keeps the returned pointer valid until this thread asks for its next
    // text here.
    thread_local std::string text;
    BrokerText(n, text);
    return text.c_str();
}

// Runs at load, in no fixed order against the constructor in registration.cpp; BrokerText needs
// none of the library's state, so the order does not matter. The range reaches 0x1F above
// PX_E_TOO_SMALL for the combinations of its low bits.
__attribute__((constructor)) void RegisterTexts() {
    (void)pf::register_error_texts(PX_E_UNKNOWN, PX_E_TOO_SMALL + 0x1F, &ProvideText);
}

}  // namespace

extern "C" {

PXDLL_API int PX_CombineKeys(char* out, uint32_t size, const char* host, const char* application, uint32_t instance,
                             const char* message, const char* subKey) {
    if (out == nullptr || size == 0) return pxdll::Fail(PX_E_RESERVED_CHARS);
    // An exact key gets an empty instance field for 0, where the wildcard form below gets "*".
    const char* inst = instance != 0 ? ch::UlongText(instance) : "";
    return MapKeyResult(ch::CombineExactKeyFields(out, size, host, application, inst, message, subKey));
}

PXDLL_API int PX_CombineWildCardKeys(char* out, uint32_t size, const char* host, const char* application,
                                     uint32_t instance, const char* message, const char* subKey) {
    if (out == nullptr || size == 0) return pxdll::Fail(PX_E_RESERVED_CHARS);
    const char* inst = instance != 0 ? ch::UlongText(instance) : "*";
    return MapKeyResult(ch::CombineWildCardKeyFields(out, size, host, application, inst, message, subKey));
}

PXDLL_API int PX_ExtractKeys(char** cursor, char** host, char** application, uint32_t* instance, char** message,
                             char** subKey) {
    if (cursor == nullptr || *cursor == nullptr) return pxdll::Fail(PX_E_RESERVED_CHARS);
    char* inst = nullptr;
    if (ch::ExtractKeyFields(cursor, host, application, &inst, message, subKey) != 0) {
        return pxdll::Fail(PX_E_RESERVED_CHARS);
    }
    // A missing instance field and one that is no number, such as "*", both give 0, which
    // PX_CombineWildCardKeys turns back into "*"; "12" gives 12.
    if (instance != nullptr) {
        *instance = inst != nullptr ? static_cast<uint32_t>(std::strtoul(inst, nullptr, 10)) : 0;
    }
    return 1;
}

// The pointer stays good until the next call on the same thread, PX_LastErrorMessage included,
// since that one uses this buffer too.
PXDLL_API const char* PX_ErrorMessage(uint32_t number) {
    thread_local std::string text;
    if (IsBrokerNumber(number)) {
        BrokerText(number, text);
    } else {
        // A system error: its text on one line, at most 255 characters.
        text = pf::error_text(number);
        // Line ends become spaces first, so the trim below also removes a closing line end and not
        // just blanks.
        for (char& c : text) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.size() > 255) text.resize(255);
    }
    return text.c_str();
}

PXDLL_API uint32_t PX_GetLastError(void) { return pf::last_error(); }

// Setting 0 before an FCPXdll call helps tell a 0 returned for a missing registration, which sets
// no error of its own, from a failure that sets one.
PXDLL_API void PX_SetLastError(uint32_t number) { pf::set_last_error(number); }

PXDLL_API const char* PX_LastErrorMessage(void) {
    // The number is read before the text is made and put back afterwards, so looking up the text
    // cannot change the error it describes.
    const uint32_t number = pf::last_error();
    const char* text = PX_ErrorMessage(number);
    pf::set_last_error(number);
    return text;
}

}  // extern "C"
