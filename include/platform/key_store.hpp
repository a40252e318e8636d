// Key store: the file-backed stand-in for the registry, with typed values under machine and user sections.
//
// Keeps the registry's model: keys hold sub-keys and typed values; key and
// value names compare without regard to ASCII case; a value is read whole and
// replaced whole. Unlike the registry, everything is plain files under one root
// (ORVEK_KEYSTORE_ROOT, default $XDG_CONFIG_HOME/orvek/keys or
// ~/.config/orvek/keys) with the sections "machine" (HKEY_LOCAL_MACHINE) and
// "user" (HKEY_CURRENT_USER). A key is a folder, a value one file in it:
//   <root>/machine/SOFTWARE/Orvek/PX/LocalOnly.value   holds "REG_DWORD\n1\n"
// Value files are replaced atomically (temporary file, fsync, rename) under the
// key's lock file, so a writer killed half-way leaves the old value intact.
//
// Beneath the machine section of every store lies the machine-wide store, one
// for all users of the machine, which its administrator keeps (the build's
// ORVEK_MACHINE_KEYSTORE, /etc/orvek/keys; ORVEK_KEYSTORE_MACHINE_ROOT moves it,
// empty: none), laid out as any store: its machine section holds the defaults.
// A machine value is read from the store itself first and from the machine-wide
// store where the store has none; listings show both; writes and deletes touch
// the store itself only, so the machine-wide store is only ever read (except by
// a store made at its own root, as its administrator writes it, whose folders
// and files every user may read).
// The file format is in docs/architecture/foundation.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/export.hpp"

namespace orvek {

enum class KeySection : uint8_t {
    Machine,  ///< HKEY_LOCAL_MACHINE
    User,     ///< HKEY_CURRENT_USER
};

/// Value types, numbered as the registry numbers them.
enum class ValueType : uint32_t {
    None = 0,
    String = 1,        ///< REG_SZ: 8-bit text
    ExpandString = 2,  ///< REG_EXPAND_SZ
    Binary = 3,        ///< REG_BINARY
    Dword = 4,         ///< REG_DWORD: 32-bit number
    MultiString = 7,   ///< REG_MULTI_SZ: texts separated by zero bytes
    Qword = 11,        ///< REG_QWORD: 64-bit number
};

struct KeyValue {
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;  ///< numbers little-endian (4 or 8 bytes); texts without terminator
};

enum class KeyStoreError : uint8_t {
    InvalidName,   ///< empty component, ".", "..", a zero byte, or too long
    NotFound,      ///< the key or value does not exist
    WrongType,     ///< the value exists with another type
    AccessDenied,  ///< the file system refused
    Corrupt,       ///< a value file that does not follow the format
    TooLarge,      ///< a value above kMaxValueSize
    IoError,
    NotAFolder,  ///< a file stands where the store's root or a key's folder belongs
    NoSpace,     ///< the file system (or the user's quota) is full
    ReadOnly,    ///< the file system is mounted read-only
};

/// Largest value the store accepts.
inline constexpr size_t kMaxValueSize = 16u << 20;

/// Text of a key-store error, for messages.
[[nodiscard]] ORVEK_PLATFORM_API const char* key_store_error_text(KeyStoreError e) noexcept;

/// Encodes a value as the text of its file, and reads such a text back.
[[nodiscard]] ORVEK_PLATFORM_API std::string encode_key_value(const KeyValue& value);
[[nodiscard]] ORVEK_PLATFORM_API Expected<KeyValue, KeyStoreError> decode_key_value(std::string_view text);

/// The store under one root. Key paths are "SOFTWARE\Orvek\PX" (either "\" or
/// "/" separates, a leading one is dropped). Cheap to make: it holds only the root.
class ORVEK_PLATFORM_API KeyStore {
public:
    /// The root that ORVEK_KEYSTORE_ROOT names, else the per-user default.
    static std::string default_root();
    /// The machine-wide store's root: ORVEK_KEYSTORE_MACHINE_ROOT when set (empty: none), else the
    /// build's (/etc/orvek/keys).
    static std::string default_machine_root();
    /// The store under the default root, over the default machine-wide store.
    KeyStore();
    /// The store under `root`, over the default machine-wide store.
    explicit KeyStore(std::string root);
    /// The store under `root`, over the machine-wide store under `machineRoot` (empty: none).
    KeyStore(std::string root, std::string machineRoot);

    [[nodiscard]] const std::string& root() const noexcept { return m_root; }
    /// The machine-wide store beneath this one's machine section; empty when there is none (also
    /// for the machine-wide store itself).
    [[nodiscard]] const std::string& machine_root() const noexcept { return m_machineRoot; }

    /// Creates the key and every missing key on its path (in this store).
    Expected<void, KeyStoreError> create_key(KeySection s, std::string_view keyPath) const;
    /// Whether the key is there (a machine key: here or in the machine-wide store).
    [[nodiscard]] bool key_exists(KeySection s, std::string_view keyPath) const;
    /// Deletes a key of this store with all its values and sub-keys (what the machine-wide store
    /// holds under it then shows through).
    Expected<void, KeyStoreError> delete_key(KeySection s, std::string_view keyPath) const;

    /// Reads one value (the name "" is the key's default value); a machine value that this store
    /// does not hold from the machine-wide store.
    [[nodiscard]] Expected<KeyValue, KeyStoreError> get_value(KeySection s, std::string_view keyPath,
                                                              std::string_view name) const;
    /// Writes one value into this store, creating the key path when missing; atomic.
    Expected<void, KeyStoreError> set_value(KeySection s, std::string_view keyPath, std::string_view name,
                                            const KeyValue& value) const;
    Expected<void, KeyStoreError> delete_value(KeySection s, std::string_view keyPath, std::string_view name) const;

    /// Names of the values and of the sub-keys of a key, sorted (a machine key's: those of this store
    /// and of the machine-wide store, this store's spelling first).
    [[nodiscard]] Expected<std::vector<std::string>, KeyStoreError> value_names(KeySection s,
                                                                                std::string_view keyPath) const;
    [[nodiscard]] Expected<std::vector<std::string>, KeyStoreError> subkey_names(KeySection s,
                                                                                 std::string_view keyPath) const;

    // Typed helpers. A read of another type gives WrongType.
    [[nodiscard]] Expected<uint32_t, KeyStoreError> get_dword(KeySection s, std::string_view keyPath,
                                                              std::string_view name) const;
    Expected<void, KeyStoreError> set_dword(KeySection s, std::string_view keyPath, std::string_view name,
                                            uint32_t v) const;
    /// String or expandable string (the text without terminator).
    [[nodiscard]] Expected<std::string, KeyStoreError> get_string(KeySection s, std::string_view keyPath,
                                                                  std::string_view name) const;
    Expected<void, KeyStoreError> set_string(KeySection s, std::string_view keyPath, std::string_view name,
                                             std::string_view v) const;
    [[nodiscard]] Expected<std::vector<uint8_t>, KeyStoreError> get_binary(KeySection s, std::string_view keyPath,
                                                                           std::string_view name) const;
    Expected<void, KeyStoreError> set_binary(KeySection s, std::string_view keyPath, std::string_view name,
                                             const std::vector<uint8_t>& v) const;

private:
    /// This store's own value, without the machine-wide store.
    [[nodiscard]] Expected<KeyValue, KeyStoreError> get_own_value(KeySection s, std::string_view keyPath,
                                                                  std::string_view name) const;

    std::string m_root;
    std::string m_machineRoot;
    bool m_shared = false;  ///< the machine-wide store itself: what it makes, every user may read
};

}  // namespace orvek
