// Splitting and matching of the broker's message keys.
#include "core/msg_key.hpp"

#include <cstring>
#include <vector>

#include "basekit/file_match.hpp"
#include "channel/keys.hpp"

namespace px {
namespace {

bool MatchField(const std::string& text, const std::string& expression) {
    return basekit::MultiFileMatch(text.c_str(), expression.c_str()) != 0;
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
    m_text.append(host).append(":").append(application).append(":").append(std::to_string(instance));
    Split();
}

CMsgKey::CMsgKey(std::string_view prefix, std::string_view key) {
    m_text.append(prefix).append(":").append(key);
    if (auto z = m_text.find('\0'); z != std::string::npos) m_text.resize(z);
    Split();
}

void CMsgKey::Split() {
    // The channel's splitter in single-key mode: "!" belongs to the field.
    // The splitter cuts a copy of the text in place: on the stack for every key a channel carries.
    char small[512];
    std::vector<char> large;
    char* work = small;
    if (m_text.size() >= sizeof small) {
        large.resize(m_text.size() + 1);
        work = large.data();
    }
    std::memcpy(work, m_text.data(), m_text.size());
    work[m_text.size()] = '\0';
    char* cursor = work;
    char *host = nullptr, *app = nullptr, *inst = nullptr, *msg = nullptr, *sub = nullptr;
    int r = orvek::channel::ExtractKeyFields(&cursor, &host, &app, &inst, &msg, &sub,
                                             orvek::channel::KeyText::SingleWildCard);
    if (host != nullptr) m_host = host;
    if (r != 0) return;
    if (app != nullptr) m_application = app;
    if (inst != nullptr) m_instance = inst;
    m_complete = true;
    if (m_instance == "0") m_instance = "*";
    if (msg != nullptr) m_message = std::string(msg);
    if (sub != nullptr) m_subKey = std::string(sub);
}

uint32_t CMsgKey::InstanceNumber() const noexcept { return ParseInstance(m_instance).value_or(0); }

void CMsgKey::SetLocalHost(std::string_view name) {
    if (m_host != "local") return;
    m_host = std::string(name);
    // Keep the text in step with the fields: host ":" rest.
    auto colon = m_text.find(':');
    m_text = std::string(name) + (colon == std::string::npos ? std::string() : m_text.substr(colon));
}

std::string CMsgKey::ExactText() const {
    if (!m_message) return {};
    std::string s = *m_message;
    if (m_subKey && !m_subKey->empty()) s.append("@").append(*m_subKey);
    return s;
}

bool CMsgKey::Match(const CMsgKey& other) const {
    if (!MatchField(other.m_host, m_host)) return false;
    if (!MatchField(other.m_application, m_application)) return false;
    if (!MatchField(other.m_instance, m_instance)) return false;
    if (m_message) {
        if (!other.m_message || !MatchField(*other.m_message, *m_message)) return false;
    }
    if (m_subKey) {
        if (!other.m_subKey || !MatchField(*other.m_subKey, *m_subKey)) return false;
    }
    return true;
}

}  // namespace px
