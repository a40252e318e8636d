// The broker's settings over the key store.
#include "core/reg_settings.hpp"

namespace px {

CRegSettings::CRegSettings() : CRegSettings(orvek::KeyStore()) {}

CRegSettings::CRegSettings(const orvek::KeyStore& store) : m_store(store) {
    // Creation is tried only when the key is missing, so once it exists, making this object for a
    // read writes nothing.
    if (!m_store.key_exists(orvek::KeySection::Machine, kBaseKey))
        (void)m_store.create_key(orvek::KeySection::Machine, kBaseKey);
}

// "PX/LocalOnly" gives key "SOFTWARE\Orvek\PX", base included, and name "LocalOnly". "/LocalOnly"
// addresses the base key itself, while a path without a separator fails.
bool CRegSettings::Split(std::string_view path, std::string& key, std::string& name) {
    auto sep = path.find_last_of("\\/");
    if (sep == std::string_view::npos) return false;
    std::string_view sub = path.substr(0, sep);
    while (!sub.empty() && (sub.front() == '\\' || sub.front() == '/')) sub.remove_prefix(1);
    name = std::string(path.substr(sep + 1));
    // "PX/" stops here with `name` already overwritten and `key` untouched, so neither may be used
    // after false.
    if (name.empty()) return false;
    key = std::string(kBaseKey);
    if (!sub.empty()) key.append("\\").append(sub);
    return true;
}

bool CRegSettings::GetDword(std::string_view path, uint32_t* out) const {
    std::string key, name;
    if (out == nullptr || !Split(path, key, name)) return false;
    auto v = m_store.get_dword(orvek::KeySection::Machine, key, name);
    // The reason for a failed read is dropped here; ReadProblem tells an unreadable key from a
    // missing one.
    if (!v) return false;
    *out = *v;
    return true;
}

bool CRegSettings::SetDword(std::string_view path, uint32_t value) const {
    std::string key, name;
    if (!Split(path, key, name)) return false;
    return bool(m_store.set_dword(orvek::KeySection::Machine, key, name, value));
}

std::string CRegSettings::ReadProblem() const {
    auto names = m_store.value_names(orvek::KeySection::Machine, std::string(kBaseKey) + "\\PX");
    // Only the PX sub-key is probed, by listing its value names; a missing key counts as nothing
    // stored, not as a problem.
    if (names || names.error() == orvek::KeyStoreError::NotFound) return {};
    return "Key store " + m_store.root() + " cannot be read (" + orvek::key_store_error_text(names.error()) + ")";
}

}  // namespace px
