// Message keys: composing host:application:instance:message@sub-key texts and splitting them.
//
// A key names a message: host ":" application ":" instance ":" message,
// optionally followed by "@" and a sub-key (hostA:NAV:2:PRX~Position@ROV1).
// Exact keys name one publication; wildcard keys are subscription patterns
// whose fields are wildcard expressions of the broker's matcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::channel {

/// Characters that no field of an exact key may hold: ",:&@[]?*|!^", newline, carriage return.
inline constexpr const char kExactKeyReserved[] = ",:&@[]?*|!^\n\r";
/// Characters that no field of a wildcard key may hold: ",:@", newline, carriage return.
inline constexpr const char kWildCardKeyReserved[] = ",:@\n\r";

/// Composes a key from its fields into out (size bytes, zero byte included).
/// Empty fields are left out together with their separator; a non-empty
/// sub-key follows after "@".
/// @return 0; -1 host, application, instance or message missing (null);
///         -2 a reserved character in a field or in the sub-key;
///         -3 the key (counting a separator for every field, empty ones too) exceeds size.
int CombineKeyFields(const char* reserved, char* out, uint32_t size, const char* host, const char* application,
                     const char* instance, const char* message, const char* subKey);

/// Composes an exact key (reserved set kExactKeyReserved); a null message counts as "".
int CombineExactKeyFields(char* out, uint32_t size, const char* host, const char* application, const char* instance,
                          const char* message, const char* subKey);

/// Composes a wildcard key (reserved set kWildCardKeyReserved); every null field
/// but the sub-key counts as "*". A caller that wants "any" passes null (or "*"),
/// never "": an empty field vanishes from the key.
int CombineWildCardKeyFields(char* out, uint32_t size, const char* host, const char* application, const char* instance,
                             const char* message, const char* subKey);

/// The decimal text of a number, or null for 0. The text lives in a buffer of the
/// calling thread that the thread's next call overwrites.
const char* UlongText(uint32_t value);

/// What ends a key while it is split.
enum class KeyText : uint8_t {
    /// A text that may carry several keys: newline, "," and "!" end a key.
    List,
    /// One subscription key whose fields are wildcard expressions: "!" (negation
    /// in the matcher) belongs to the field; newline and "," still end the key.
    SingleWildCard,
};

/// Where the fields of one key lie in its text. Each field runs to the next separator (newline,
/// ",", ":", "@", and in a list "!"; the text ends at its first zero byte): the host must end
/// at a ":", the application too; the instance follows; a ":" after it starts the message, an
/// "@" after the message the sub-key. A field the text ends before is absent: the host when no
/// ":" ends it, application and instance when no ":" ends the application, and so on.
struct KeyFields {
    std::optional<std::string_view> host, application, instance, message, subKey;
    /// Where the key ends: the offset of the separator that ends the last field present, or of
    /// the text's end (its length, or its first zero byte).
    size_t end = 0;
    /// Both separators of host:application:instance were found.
    [[nodiscard]] bool Complete() const { return instance.has_value(); }
};

/// The one key splitter (ExtractKeyFields and the broker's keys take it): the fields of the key
/// at the start of `text`, as views into it; the text is not changed.
[[nodiscard]] KeyFields SplitKeyFields(std::string_view text, KeyText mode = KeyText::List);

/// Splits the key at *cursor in place: the separators found are replaced by zero
/// bytes and the fields returned point into the caller's text.
/// Message and sub-key are null when the key ends before them (h:a:3 gives no
/// message). The separator that ends the last field present is zeroed and *cursor
/// is left pointing at it; at the end of the text *cursor becomes null.
/// Any output pointer may be null (that field is not reported).
/// @return 0, or -1 when the text lacks the ":" after the host or after the
///         application (cursor null, or *cursor null, also gives -1). On -1 the host
///         is reported when the first ":" was found, and nothing else.
int ExtractKeyFields(char** cursor, char** host, char** application, char** instance, char** message, char** subKey,
                     KeyText mode = KeyText::List);

}  // namespace orvek::channel
