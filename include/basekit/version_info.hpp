// VersionInfo: the company, product and version texts of a module's version record, and the list of all of them.
#pragma once

#include <cstdio>
#include <ostream>

#include "basekit/export.hpp"

namespace basekit {

/// Three texts of a module's version record ("CompanyName", "ProductName",
/// "ProductVersion"), each a heap copy owned by the instance or NULL when absent.
/// Every instance is entered in one process-wide table of 256 slots (taken in
/// order, never given back) so that VersionList can print all of them.
/// A module handle is a handle from dlopen (or load_library); NULL is the program.
class BASEKIT_API VersionInfo {
public:
    VersionInfo();
    explicit VersionInfo(void* module);
    /// Copies of the three texts; unlike the original, a NULL text is taken as absent.
    VersionInfo(const char* company, const char* product, const char* version);
    /// A copy owns its own texts and is entered in the table as a new instance.
    VersionInfo(const VersionInfo& other);
    VersionInfo& operator=(const VersionInfo& other);
    ~VersionInfo();

    [[nodiscard]] const char* GetCompanyName() const { return m_pCompanyName; }
    [[nodiscard]] const char* GetProductName() const { return m_pProductName; }
    [[nodiscard]] const char* GetProductVersion() const { return m_pProductVersion; }

    /// One line: "product: version (company)\n" with the company flag and a company
    /// name, else "product: version\n"; nothing when the product name or version is NULL.
    void Print(std::ostream& out, bool withCompany) const;
    void Print(FILE* out, bool withCompany) const;

    /// Replaces the texts with those of the module's record (first translation
    /// entry); a module without a record, or a text the record lacks, keeps the old text.
    void UpdateFromModule(void* module);
    /// The same for the module that holds an address: how a library reads its own record.
    void UpdateFromAddress(const void* address);

private:
    void enter();
    void take(const void* record);

    char* m_pCompanyName = nullptr;
    char* m_pProductName = nullptr;
    char* m_pProductVersion = nullptr;
};

/// Prints every listed instance in slot order; returns the number of slots
/// taken so far (emptied slots included), not the number of lines printed.
BASEKIT_API int VersionList(std::ostream& out, bool withCompany);
BASEKIT_API int VersionList(FILE* out, bool withCompany);

}  // namespace basekit
