// The control panel's archive block and the page record shape its pages share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/archive.hpp"
#include "sonar/export.hpp"

namespace orvek::sonar {

/// One page's floating adjusters as its record stores them.
class SONAR_API CPageRecord {
public:
    /// One adjuster: whether it is open, how to open it, and its own place record (reading gives
    /// false for a record of another version, after its message).
    struct Adjuster {
        std::function<bool()> isOpen;
        std::function<void()> open;  ///< the page's toggle (gives entries, spin range and label)
        std::function<bool(orvek::framework::CArchive&)> serialize;
    };
    CPageRecord(uint32_t version, std::string versionError) : m_version(version), m_error(std::move(versionError)) {}
    virtual ~CPageRecord() = default;
    void AddAdjuster(Adjuster a) { m_adjusters.push_back(std::move(a)); }
    /// u32 version, then per adjuster a u32 open flag followed, when 1, by the adjuster's record.
    /// Reading gives false for a record of another version (its message shown once) or one that
    /// holds a place record of another version: nothing after it can be found.
    virtual bool Serialize(orvek::framework::CArchive& ar);

private:
    uint32_t m_version;
    std::string m_error;
    std::vector<Adjuster> m_adjusters;
};

/// The control-panel block: version 2, then the Markers, Surface, Subsea and Display page records
/// (version 1 has no Markers record). Any page may be null (not made yet): nothing is then written for it.
/// A block or page record of another version shows its one message, and nothing more of the block
/// is read: the records after it cannot be found.
SONAR_API void SerializeControlPanelBlock(orvek::framework::CArchive& ar, CPageRecord* markers, CPageRecord* surface,
                                          CPageRecord* subsea, CPageRecord* display);

inline constexpr const char* kControlPanelVersionError =
    "Invalid or unsupported file version. Cannot read SONAR control panel configuration.";

}  // namespace orvek::sonar
