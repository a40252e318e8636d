// Splitting and matching of the broker's message keys.
#include "core/msg_key.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "basekit/file_match.hpp"
#include "channel/keys.hpp"

namespace px {
namespace {

/// A field as a zero-ended text for MultiFileMatch: on the stack for every field a key carries.
class ZeroEnded {
public:
    explicit ZeroEnded(std::string_view s) {
        if (s.size() < sizeof m_small) {
            std::memcpy(m_small, s.data(), s.size());
            m_small[s.size()] = '\0';
            m_text = m_small;
        } else {
            m_large.assign(s);
            m_text = m_large.c_str();
        }
    }
    ZeroEnded(const ZeroEnded&) = delete;
    ZeroEnded& operator=(const ZeroEnded&) = delete;
    [[nodiscard]] const char* c_str() const noexcept { return m_text; }

private:
    char m_small[256];
    std::string m_large;
    const char* m_text;
};

bool MatchExpression(std::string_view text, std::string_view expression) {
    const ZeroEnded t(text);
    const ZeroEnded e(expression);
    return basekit::MultiFileMatch(t.c_str(), e.c_str()) != 0;
}

}  // namespace

std::optional<uint32_t> ParseInstance(std::string_view text) noexcept {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

CMsgKey::CMsgKey(std::string_view text) : m_text(text) {
    // A key text ends at its first zero byte, whatever the caller passed.
    if (auto z = m_text.find('\0'); z != std::string::npos) m_text.resize(z);
    Split();
}

CMsgKey::CMsgKey(std::string_view host, std::string_view application, uint32_t instance) {
    char number[16];
    const auto end = std::to_chars(number, number + sizeof number, instance).ptr;
    const size_t n = static_cast<size_t>(end - number);
    m_text.reserve(host.size() + application.size() + 2 + n);
    m_text.append(host).append(":").append(application).append(":").append(number, n);
    Split();
}

CMsgKey::CMsgKey(std::string_view prefix, std::string_view key) {
    m_text.reserve(prefix.size() + 1 + key.size());
    m_text.append(prefix).append(":").append(key);
    if (auto z = m_text.find('\0'); z != std::string::npos) m_text.resize(z);
    Split();
}

namespace {
// The bytes MultiFileMatch gives a meaning ("*", "?", "[", "\\", "|", "&" and "!").
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("*?[\\|&!")) t[c] = true;
    return t;
}();
}  // namespace

void CMsgKey::Split() {
    // host ":" application ":" instance [":" message ["@" sub-key]], by the channel's one key
    // splitter for a single key ("!" stays in its field); a key that stops before the second
    // ":" keeps the defaults.
    const auto f = orvek::channel::SplitKeyFields(m_text, orvek::channel::KeyText::SingleWildCard);
    const std::optional<std::string_view>* fields[kFields] = {&f.host, &f.application, &f.instance, &f.message,
                                                               &f.subKey};
    for (int i = 0; i < kFields; ++i)
        m_length[i] = fields[i]->has_value() ? static_cast<uint32_t>((*fields[i])->size()) : kAbsent;
    Classify();
}

void CMsgKey::Classify() noexcept {
    m_shapes = 0;
    for (int f = 0; f < kFields; ++f) {
        std::string_view v;
        if (f == kInstance) v = Instance();
        else if (f <= kInstance) v = Field(f, "?");
        else if (m_length[f] != kAbsent) v = View(f);
        else continue;  // an absent message or sub-key matches anything: never compared
        const Shape shape = v == "*" ? Shape::Any : PlainText(v) ? Shape::Plain : Shape::Expression;
        m_shapes = static_cast<uint16_t>(m_shapes | (static_cast<unsigned>(shape) << (2 * f)));
    }
}

bool CMsgKey::PlainText(std::string_view field) noexcept {
    for (unsigned char c : field)
        if (kSpecial[c]) return false;
    return true;
}

std::string_view CMsgKey::Instance() const noexcept {
    if (m_length[kInstance] == kAbsent) return "?";
    std::string_view v = View(kInstance);
    return v == "0" ? std::string_view("*") : v;
}

uint32_t CMsgKey::InstanceNumber() const noexcept { return ParseInstance(Instance()).value_or(0); }

bool CMsgKey::SetLocalHost(std::string_view name) {
    if (m_length[kHost] == kAbsent || View(kHost) != "local") return false;
    // The text keeps in step with the fields: host ":" rest.
    std::string text;
    text.reserve(name.size() + m_text.size() - m_length[kHost]);
    text.append(name).append(m_text, m_length[kHost], std::string::npos);
    m_text = std::move(text);
    m_length[kHost] = static_cast<uint32_t>(name.size());
    Classify();
    return true;
}

std::string_view CMsgKey::ExactView() const noexcept {
    if (m_length[kMessage] == kAbsent) return {};
    if (m_length[kSubKey] == kAbsent || m_length[kSubKey] == 0) return View(kMessage);
    return std::string_view(m_text).substr(Offset(kMessage), m_length[kMessage] + 1 + m_length[kSubKey]);
}

std::string_view CMsgKey::MessageAndSubKey() const noexcept {
    if (m_length[kMessage] == kAbsent) return {};
    if (m_length[kSubKey] == kAbsent) return View(kMessage);
    return std::string_view(m_text).substr(Offset(kMessage), m_length[kMessage] + 1 + m_length[kSubKey]);
}

bool CMsgKey::Match(const CMsgKey& other) const {
    // A plain field matches only itself and "*" matches every text: MultiFileMatch is asked
    // only for a field that is an expression.
    auto field = [&](int f, std::string_view text, std::string_view pattern) {
        switch (ShapeOf(f)) {
        case Shape::Any: return true;
        case Shape::Plain: return text == pattern;
        case Shape::Expression: break;
        }
        return MatchExpression(text, pattern);
    };
    if (!field(kHost, other.Host(), Host())) return false;
    if (!field(kApplication, other.Application(), Application())) return false;
    if (!field(kInstance, other.Instance(), Instance())) return false;
    for (int f : {kMessage, kSubKey}) {
        if (m_length[f] == kAbsent) continue;
        if (other.m_length[f] == kAbsent || !field(f, other.View(f), View(f))) return false;
    }
    return true;
}

}  // namespace px
