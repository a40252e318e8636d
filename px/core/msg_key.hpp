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
///
/// The fields are kept as places in the key's one text (every field is a piece of it, one
/// separator after the other), so a key costs its text and a few lengths: the broker holds one
/// for every publication and subscription. The views it gives live as long as the key and its
/// text stay unchanged.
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
    [[nodiscard]] std::string_view Host() const noexcept { return Field(kHost, "?"); }
    [[nodiscard]] std::string_view Application() const noexcept { return Field(kApplication, "?"); }
    [[nodiscard]] std::string_view Instance() const noexcept;
    [[nodiscard]] std::optional<std::string_view> Message() const noexcept { return Optional(kMessage); }
    [[nodiscard]] std::optional<std::string_view> SubKey() const noexcept { return Optional(kSubKey); }
    /// True when the text had both separators of host:application:instance.
    [[nodiscard]] bool Complete() const noexcept { return m_length[kInstance] != kAbsent; }

    /// The instance text read as a decimal number (0 when it is not one).
    [[nodiscard]] uint32_t InstanceNumber() const noexcept;

    /// Replaces a host of exactly "local" by `name`; true when it did.
    bool SetLocalHost(std::string_view name);

    /// message "@" sub-key, or the message alone (empty without a message).
    [[nodiscard]] std::string ExactText() const { return std::string(ExactView()); }
    /// The same as a piece of the key's text.
    [[nodiscard]] std::string_view ExactView() const noexcept;
    /// The message through the end of the sub-key, its "@" included ("m@s", or "m@" for an empty
    /// sub-key); the message alone when there is no sub-key. Empty without a message.
    [[nodiscard]] std::string_view MessageAndSubKey() const noexcept;

    /// This key is a pattern, `other` a concrete key: every field absent here
    /// matches; a field present here but absent in `other` fails; otherwise
    /// the field of `other` must satisfy this field's wildcard expression
    /// (Basekit's MultiFileMatch, linear in time).
    [[nodiscard]] bool Match(const CMsgKey& other) const;

    /// True when MultiFileMatch takes `field` as itself only (none of its special characters).
    [[nodiscard]] static bool PlainText(std::string_view field) noexcept;

private:
    enum FieldIndex { kHost, kApplication, kInstance, kMessage, kSubKey, kFields };
    static constexpr uint32_t kAbsent = 0xFFFFFFFFu;
    /// How a field matches as a pattern: as itself, as anything ("*"), or through MultiFileMatch.
    enum class Shape : uint8_t { Plain, Any, Expression };

    void Split();
    [[nodiscard]] size_t Offset(int field) const noexcept {
        // Every field begins one separator after the field before it.
        size_t at = 0;
        for (int f = 0; f < field; ++f) at += size_t{m_length[f]} + 1;
        return at;
    }
    [[nodiscard]] std::string_view View(int field) const noexcept {
        return std::string_view(m_text).substr(Offset(field), m_length[field]);
    }
    [[nodiscard]] std::string_view Field(int field, std::string_view absent) const noexcept {
        return m_length[field] == kAbsent ? absent : View(field);
    }
    [[nodiscard]] std::optional<std::string_view> Optional(int field) const noexcept {
        if (m_length[field] == kAbsent) return std::nullopt;
        return View(field);
    }
    [[nodiscard]] Shape ShapeOf(int field) const noexcept { return static_cast<Shape>((m_shapes >> (2 * field)) & 3u); }
    void Classify() noexcept;

    std::string m_text;
    /// Field lengths in text order, kAbsent for a field the text ends before; each field begins
    /// one separator after the one before it.
    uint32_t m_length[kFields] = {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent};
    uint16_t m_shapes = 0;  ///< two bits per field (Shape), for this key used as a pattern
};

/// Reads a decimal instance text ("12"); nullopt when it is empty, not all
/// digits, or larger than 32 bits.
[[nodiscard]] std::optional<uint32_t> ParseInstance(std::string_view text) noexcept;

}  // namespace px
