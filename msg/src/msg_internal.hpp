// Internals shared by the sources of Msg: checked formatting, the process-wide state, archive helpers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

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

/// The process-wide published map: message name "/" instance identifier -> message name.
std::map<std::string, std::string>& PublishedMap();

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
