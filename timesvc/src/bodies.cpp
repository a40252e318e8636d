// Checked readers of the bodies the time service receives.
#include "bodies.hpp"

#include <cctype>
#include <cmath>
#include <string_view>

namespace orvek::timesvc {

namespace {

/// Largest GPS-UTC leap-second count taken as plausible (it was 18 s in 2017; it grows by
/// about one second in two years at most).
constexpr double kMaxLeapSeconds = 255.0;

// Both bounds are inclusive. For 0 to 255, 18.0 passes, while 18.5 fails because trunc gives 18.
bool WholeInRange(double v, double lo, double hi) {
    return std::isfinite(v) && v == std::trunc(v) && v >= lo && v <= hi;
}

// Does no bounds check: the caller must have made sure that offset + 4 bytes exist. Copying avoids
// an unaligned read, and the value is taken in the machine's own byte order.
std::uint32_t U32At(std::span<const std::uint8_t> d, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, d.data() + offset, sizeof v);
    return v;
}

std::string_view StripExe(std::string_view s) {
    // A bare ".exe" has exactly 4 characters and stays as it is, so stripping never leaves an
    // empty name.
    if (s.size() > 4) {
        std::string_view tail = s.substr(s.size() - 4);
        if (tail.size() == 4 && tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'e' &&
            std::tolower(static_cast<unsigned char>(tail[2])) == 'x' &&
            std::tolower(static_cast<unsigned char>(tail[3])) == 'e') {
            s.remove_suffix(4);
        }
    }
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<TimeUpdateBody> ReadTimeUpdate(std::span<const std::uint8_t> data) noexcept {
    if (data.size() != sizeof(TimeUpdateBody)) return std::nullopt;
    TimeUpdateBody b;
    std::memcpy(&b, data.data(), sizeof b);
    // Plain char may be unsigned on some platforms; the cast makes byte 0xFF read as -1
    // everywhere, which is then refused.
    const int q = static_cast<signed char>(b.Quality);
    if (!std::isfinite(b.Time) || q < 0 || q > 31) return std::nullopt;
    return b;
}

std::optional<UtcParameterBlock> ReadUtcParameters(std::span<const std::uint8_t> data) noexcept {
    if (data.size() != sizeof(UtcParameterBlock)) return std::nullopt;
    UtcParameterBlock b;
    std::memcpy(&b, data.data(), sizeof b);
    if (!std::isfinite(b.A0) || !std::isfinite(b.A1) || !std::isfinite(b.TOT)) return std::nullopt;
    if (!WholeInRange(b.DTLS, 0.0, kMaxLeapSeconds) || !WholeInRange(b.DTLSF, 0.0, kMaxLeapSeconds)) {
        return std::nullopt;
    }
    // The finite check has to come earlier: a NaN compares false here and would slip through.
    if (std::fabs(b.A0) > 1.0 || std::fabs(b.A1) > 1e-6) return std::nullopt;
    return b;
}

std::optional<ControlCommand> ReadControlCommand(std::span<const std::uint8_t> data) noexcept {
    // 16 bytes cover the two words at offsets 8 and 12; the first 8 bytes are not read.
    if (data.size() < 16) return std::nullopt;
    ControlCommand c;
    c.commands = U32At(data, 8);
    c.targetClient = U32At(data, 12);
    // Nothing is copied, so the result is valid only as long as the received bytes. With exactly
    // 16 bytes this points just past the end and the length stays 0.
    c.programs = reinterpret_cast<const char*>(data.data() + 16);
    std::size_t n = 0;
    while (16 + n < data.size() && c.programs[n] != '\0') ++n;
    c.programsLength = n;
    return c;
}

std::optional<FixingCommand> ReadFixing(std::span<const std::uint8_t> data) noexcept {
    if (data.size() < 16) return std::nullopt;
    return FixingCommand{U32At(data, 8), U32At(data, 12)};
}

// For the list "CLOCK; time.exe" and the program "TIME", the first cut gives "CLOCK", the blank
// after the semicolon gives an empty item, and "time.exe" is stripped and matches.
bool ProgramListNames(const char* list, std::size_t length, const char* program) noexcept {
    if (!list || !program) return false;
    const std::string_view want = StripExe(program);
    std::string_view rest(list, length);
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of(",; \t");
        const std::string_view item = rest.substr(0, cut);
        // Neighbouring separators give empty items; skipping them keeps an empty program name from
        // matching one.
        if (!item.empty() && EqualNoCase(StripExe(item), want)) return true;
        // Must come before the prefix is removed: npos + 1 wraps to 0, so the last item would be
        // compared forever.
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return false;
}

}  // namespace orvek::timesvc
