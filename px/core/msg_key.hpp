// The broker's parsed message key: host:application:instance:message@sub-key, split once, matched field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace px {

/// A key split into its five fields. Host, application and instance default
/// to "?" when the text ends before them; message and sub-key are absent
/// when the text ends before them. An instance "0" reads as "*".
///
/// "!" is kept as an ordinary
/// character here: in a subscription key it is the "not" of a wildcard
/// expression, and exact keys never contain it.
class CMsgKey {
public:
    CMsgKey() : CMsgKey(std::string_view{}) {}
    explicit CMsgKey(std::string_view text);
    /// host ":" application ":" instance.
    CMsgKey(std::string_view host, std::string_view application, uint32_t instance);
    /// prefix ":" key (a client key and a request key give a full key).
    CMsgKey(std::string_view prefix, std::string_view key);

    /// The key text as given (or as composed).
    [[nodiscard]] const std::string& Text() const noexcept { return m_text; }
    [[nodiscard]] const std::string& Host() const noexcept { return m_host; }
    [[nodiscard]] const std::string& Application() const noexcept { return m_application; }
    [[nodiscard]] const std::string& Instance() const noexcept { return m_instance; }
    [[nodiscard]] const std::optional<std::string>& Message() const noexcept { return m_message; }
    [[nodiscard]] const std::optional<std::string>& SubKey() const noexcept { return m_subKey; }
    /// True when the text had both separators of host:application:instance.
    [[nodiscard]] bool Complete() const noexcept { return m_complete; }

    /// The instance text read as a decimal number (0 when it is not one).
    [[nodiscard]] uint32_t InstanceNumber() const noexcept;

    /// Replaces a host of exactly "local" by `name`.
    void SetLocalHost(std::string_view name);

    /// message "@" sub-key, or the message alone (empty without a message).
    [[nodiscard]] std::string ExactText() const;

    /// This key is a pattern, `other` a concrete key: every field absent here
    /// matches; a field present here but absent in `other` fails; otherwise
    /// the field of `other` must satisfy this field's wildcard expression
    /// (Basekit's MultiFileMatch, linear in time).
    [[nodiscard]] bool Match(const CMsgKey& other) const;

private:
    void Split();
    std::string m_text;
    std::string m_host = "?";
    std::string m_application = "?";
    std::string m_instance = "?";
    std::optional<std::string> m_message;
    std::optional<std::string> m_subKey;
    bool m_complete = false;
};

/// Reads a decimal instance text ("12"); nullopt when it is empty, not all
/// digits, or larger than 32 bits.
[[nodiscard]] std::optional<uint32_t> ParseInstance(std::string_view text) noexcept;

}  // namespace px
