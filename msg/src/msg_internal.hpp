// Internals shared by the sources of Msg: checked formatting, the process-wide state, archive helpers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "framework/archive.hpp"
#include "msg/msg.hpp"

namespace msg_detail {

/// Member texts are cut at this length.
inline constexpr size_t kMaxMemberText = 255;

/// A format read as literal text around at most one conversion.
struct FormatPieces {
    enum Kind { None, Integer, Floating, Text } kind = None;
    std::string prefix;  ///< literal text before the conversion ("%%" read as "%")
    std::string spec;    ///< the conversion rebuilt for long long, int (%c), double or text
    std::string suffix;  ///< literal text after it
    char conversion = 0;
    bool isUnsigned = false;
};

/// False for two conversions, '*' widths, %n, %p and unknown conversions.
bool ParseFormat(const char* format, FormatPieces* pieces);
/// A number printed with the caller's format when it is a checked number format, else the fallback.
std::string FormatNumber(const char* format, const char* fallback, bool isInteger, long long iv, double dv);
/// A text printed with the caller's format (one text conversion) or "%s".
std::string FormatText(const char* format, const std::string& text);
std::string Cut(std::string s);

/// What this process declared through CMsg::Publish, per registration with the broker (keys:
/// message name "/" instance identifier -> message name). A registration is known by the number
/// the client library gives it; a new one (another thread's, or this thread's again after
/// PX_UnregisterClient or a broker that ended) has published nothing yet, so a send under it
/// declares its publication again instead of being dropped by the broker.
class PublishedKeys {
public:
    [[nodiscard]] bool Contains(uint64_t registration, const std::string& key);
    void Add(uint64_t registration, const std::string& key, const std::string& name);
    /// False when the key was not published under that registration.
    bool Remove(uint64_t registration, const std::string& key);
    /// Every key of a registration, taken out.
    std::map<std::string, std::string> Take(uint64_t registration);
    void Clear();

private:
    struct Registration {
        std::thread::id user;  ///< the thread that published under it first
        std::map<std::string, std::string> keys;
    };
    /// Registrations kept at most: beyond, the oldest goes (should it still live, its keys
    /// are declared once more, which the broker takes as a repeat).
    static constexpr size_t kRegistrations = 64;
    std::mutex m_lock;
    std::map<uint64_t, Registration> m_registrations;
};

PublishedKeys& Publications();

using orvek::framework::CArchive;
using orvek::framework::CArchiveException;

/// Raises the bad-schema archive exception with the class name as its text.
[[noreturn]] void BadSchema(const char* className);

/// Reads a u8 version and checks it against 1..newest (raises bad-schema otherwise).
uint8_t ReadVersion(CArchive& ar, uint8_t newest, const char* className);

/// Truncation toward zero into an integer type, saturated at its limits (NaN gives 0).
template <typename T>
T Truncate(double v);

}  // namespace msg_detail

#include "msg_truncate.inl"
