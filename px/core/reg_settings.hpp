// The broker's persistent settings: DWORD values under HKEY_LOCAL_MACHINE\SOFTWARE\Orvek, addressed as "PX/LocalOnly".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/key_store.hpp"

namespace px {

/// Opens the base key SOFTWARE\Orvek of the machine section of the key store
/// (creating "Orvek" when missing), reads and writes one value per call and
/// keeps nothing cached: make one on the stack for each access.
///
/// Unlike the registry object it stands for, reads work even where the base
/// key cannot be created (a read-only store): stored settings are never
/// silently ignored for want of write access.
class CRegSettings {
public:
    CRegSettings();
    explicit CRegSettings(const orvek::KeyStore& store);

    /// True only when the value exists and is a DWORD; `out` is unchanged otherwise.
    /// `path`: sub-key path and value name, the last "\" or "/" between them ("PX/LocalOnly").
    bool GetDword(std::string_view path, uint32_t* out) const;
    /// Writes a DWORD, creating the sub-key path when missing.
    bool SetDword(std::string_view path, uint32_t value) const;
    /// Why the broker's stored values cannot be read ("Key store /x cannot be read (access
    /// denied)"), or empty when they can or none are stored: reads then fall back to the defaults.
    [[nodiscard]] std::string ReadProblem() const;

    /// The base key's path in the machine section.
    static constexpr const char* kBaseKey = "SOFTWARE\\Orvek";

private:
    /// Splits "PX/LocalOnly" into the key path below the base and the value name.
    static bool Split(std::string_view path, std::string& key, std::string& name);
    orvek::KeyStore m_store;
};

/// Defaults of the broker's values when they are absent.
inline constexpr uint32_t kDefaultLocalOnly = 0;
inline constexpr uint32_t kDefaultNoRemoteTransmit = 0;
inline constexpr uint32_t kDefaultDomainName = 1;
inline constexpr uint32_t kDefaultAddressIndex = 0;
inline constexpr uint32_t kDefaultTreePane = 200;
inline constexpr uint32_t kDefaultMessagesPane = 600;

}  // namespace px
