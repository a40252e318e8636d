// Fuzz target: degree and time texts read by any format, and the values printed by any format
// (the format, a zero byte, then the text).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "basekit/base.hpp"
#include "basekit/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string format = input.substr(0, zero).c_str();
    const std::string text = zero == std::string::npos ? std::string() : std::string(input.substr(zero + 1).c_str());
    const double angle = basekit::DegreesParseString(12.5, format.c_str(), text.c_str());
    const double plain = basekit::DegreesParseString(-3.25, "%D", text.c_str());
    const double seconds = basekit::TimeParseString(1.0e9, format.c_str(), text.c_str());
    const double date = basekit::TimeParseString(1.0e9, "%d/%m/%y %T", text.c_str());
    for (double v : {angle, plain}) {
        if (!std::isfinite(v)) __builtin_trap();  // the defaults are finite, so every result is
        const char* shown = basekit::DegreesFormat(format.c_str(), v);
        if (shown == nullptr || std::strlen(shown) > 64 * (format.size() + 1)) __builtin_trap();
        if (basekit::DegreesFormat("%D %M %S %P", v) == nullptr) __builtin_trap();
    }
    for (double t : {seconds, date}) {
        if (t != -1 && !std::isfinite(t)) __builtin_trap();  // a time or the failure, never infinity
        const char* shown = basekit::TimeFormat(format.c_str(), t);
        if (shown == nullptr || std::strlen(shown) > 64 * (format.size() + 1)) __builtin_trap();
        if (basekit::TimeString(t) == nullptr || basekit::DateString(t) == nullptr) __builtin_trap();
    }
    int32_t i = 0;
    double r = 0;
    char* id = nullptr;
    (void)basekit::CheckInteger(text.c_str(), &i);
    (void)basekit::CheckReal(text.c_str(), &r);
    if (basekit::CheckIdentifier(text.c_str(), &id) && (id == nullptr || std::strlen(id) > 127)) __builtin_trap();
    basekit::_strfree(id);
    return 0;
}
