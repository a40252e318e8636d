// VersionInfo: texts of a module's version record and the process-wide table of instances.
#include "basekit/version_info.hpp"

#include <mutex>
#include <string>

#include "basekit/base.hpp"
#include "platform/version_record.hpp"

namespace basekit {

namespace {

// Keeps three texts per instance (company, product, version) and a process-wide table through
// which the instances can be printed together. Constructors enter the object in the table; the
// texts come from the caller, another instance or a module's version record, and are held as owned
// copies. Listing walks the table under its lock and prints each live entry through the same line
// format as a single print. The destructor empties the slot before it frees the texts, so a
// listing never reaches freed strings.
constexpr int kSlots = 256;

/// The table is constant-initialised: static instances of programs and
/// libraries are entered while their modules start.
struct Table {
    std::mutex lock;
    const VersionInfo* slots[kSlots] = {};
    // Slots handed out so far. It only grows: a destroyed instance leaves a null slot that is not
    // reused, so walkers must skip nulls.
    int taken = 0;
};
constinit Table g_table;

void replace(char*& member, const char* text) {
    // Copied before the old text is freed, so text may point into the member itself.
    char* copy = strsave(text);
    _strfree(member);
    member = copy;
}

// Product "A", version "1.2" and company "C" give "A: 1.2 (C)" and a newline. Without a product or
// version the result is empty and nothing is printed.
std::string line_of(const char* product, const char* version, const char* company, bool withCompany) {
    if (product == nullptr || version == nullptr) return {};
    std::string line = std::string(product) + ": " + version;
    if (withCompany && company != nullptr) line += std::string(" (") + company + ")";
    return line + "\n";
}

}  // namespace

void VersionInfo::enter() {
    std::lock_guard<std::mutex> guard(g_table.lock);
    // With the table full the instance still works, but listings leave it out.
    if (g_table.taken >= kSlots) return;
    for (int i = 0; i < g_table.taken; ++i) {
        if (g_table.slots[i] == this) return;
    }
    g_table.slots[g_table.taken++] = this;
}

VersionInfo::VersionInfo() { enter(); }

VersionInfo::VersionInfo(void* module) {
    enter();
    UpdateFromModule(module);
}

VersionInfo::VersionInfo(const char* company, const char* product, const char* version)
    : m_pCompanyName(strsave(company)), m_pProductName(strsave(product)), m_pProductVersion(strsave(version)) {
    enter();
}

VersionInfo::VersionInfo(const VersionInfo& other)
    : m_pCompanyName(strsave(other.m_pCompanyName)),
      m_pProductName(strsave(other.m_pProductName)),
      m_pProductVersion(strsave(other.m_pProductVersion)) {
    enter();
}

VersionInfo& VersionInfo::operator=(const VersionInfo& other) {
    if (this != &other) {
        replace(m_pCompanyName, other.m_pCompanyName);
        replace(m_pProductName, other.m_pProductName);
        replace(m_pProductVersion, other.m_pProductVersion);
    }
    return *this;
}

VersionInfo::~VersionInfo() {
    {
        std::lock_guard<std::mutex> guard(g_table.lock);
        for (int i = 0; i < g_table.taken; ++i) {
            if (g_table.slots[i] == this) g_table.slots[i] = nullptr;
        }
    }
    _strfree(m_pCompanyName);
    _strfree(m_pProductName);
    _strfree(m_pProductVersion);
}

// p must point to an orvek::VersionRecord, as the cast is unchecked. Only the first translation is
// consulted, and a text it lacks keeps its former value.
void VersionInfo::take(const void* p) {
    const auto& record = *static_cast<const orvek::VersionRecord*>(p);
    if (record.translations.empty()) return;
    const std::string prefix =
        "\\StringFileInfo\\" + orvek::VersionRecord::table_key(record.translations.front()) + "\\";
    char** members[] = {&m_pCompanyName, &m_pProductName, &m_pProductVersion};
    const char* names[] = {"CompanyName", "ProductName", "ProductVersion"};
    for (int i = 0; i < 3; ++i) {
        const auto value = record.query_string(prefix + names[i]);
        if (value) replace(*members[i], std::string(*value).c_str());
    }
}

void VersionInfo::UpdateFromModule(void* module) {
    // The module's own mapped record; failing that, the record of its file.
    auto record = orvek::module_version_record(module);
    // The file is read only when no mapped record is found; a mapped record without translations
    // does not lead here.
    if (!record) {
        const std::string path = orvek::module_file_path(module);
        if (path.empty()) return;
        record = orvek::read_version_record(path);
        if (!record) return;
    }
    take(&*record);
}

void VersionInfo::UpdateFromAddress(const void* address) {
    auto record = orvek::version_record_at(address);
    if (record) take(&*record);
}

void VersionInfo::Print(std::ostream& out, bool withCompany) const {
    out << line_of(m_pProductName, m_pProductVersion, m_pCompanyName, withCompany);
}

void VersionInfo::Print(FILE* out, bool withCompany) const {
    const std::string line = line_of(m_pProductName, m_pProductVersion, m_pCompanyName, withCompany);
    if (out != nullptr && !line.empty()) std::fputs(line.c_str(), out);
}

namespace {

template <typename Out>
int list_all(Out& out, bool withCompany) {
    // Held while printing, so a destructor on another thread waits before freeing texts. Output
    // code must not create or destroy an instance on this thread, since the mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(g_table.lock);
    for (int i = 0; i < g_table.taken; ++i) {
        if (g_table.slots[i] != nullptr) g_table.slots[i]->Print(out, withCompany);
    }
    // Counts emptied slots too: three entered and one destroyed gives 3, with at most two lines
    // printed.
    return g_table.taken;
}

}  // namespace

BASEKIT_API int VersionList(std::ostream& out, bool withCompany) { return list_all(out, withCompany); }

BASEKIT_API int VersionList(FILE* out, bool withCompany) { return list_all(out, withCompany); }

}  // namespace basekit
