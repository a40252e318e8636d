// CExtMsg: a message of any layout that its publisher registered with the broker, read member by member.
//
// AllocMsg makes one for a name outside the factory list when given the message's
// full broker key: the layout block is asked from the broker once per key (command
// GET_MESSAGE_INFO), checked, turned into a table of members with path names
// ("Block.Field", "Array[]") and cached for the process. The data is the raw record
// as delivered; members are read and written in place under ids from 100 on, in the
// layout's field order. The archive form is empty: the message is for reading records.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msg/msg.hpp"

/// One member of a layout: its path name and its description, offset absolute in the record.
class MSG_API CExtMsgField {
public:
    std::string m_strPath;
    msguser m_field{};
};

/// A layout as the broker gave it, with its members by path name.
class MSG_API CExtMsgLayout {
public:
    CExtMsgLayout() = default;
    CExtMsgLayout(const CExtMsgLayout&) = delete;
    ~CExtMsgLayout();

    std::vector<uint8_t> m_block;  ///< the layout definition block (owned)
    std::map<std::string, std::unique_ptr<CExtMsgField>> m_mapMembers;
    std::vector<std::string> m_order;  ///< path names in the layout's field order
    std::string m_strVersion;

    const msgfmt* Block() const { return reinterpret_cast<const msgfmt*>(m_block.data()); }
};

/// The process-wide layout cache: full broker key -> layout.
using CExtMsgLayoutCache = std::map<std::string, std::unique_ptr<CExtMsgLayout>>;

class MSG_API CExtMsg : public CMsg {
public:
    CExtMsg();
    ~CExtMsg() override;
    MSG_ASSIGNMENT(CExtMsg);

    /// Writes and reads nothing.
    void Serialize(CArchive& ar) override;
    /// The key fields, the data as it is and the layout reference (no encoding of the source).
    CMsg& operator=(CMsg& source) override;
    int GetVersion(std::string* out) override;
    int GetInstanceIdentifier(std::string* out) override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;

    /// Sets the key fields from the key and the layout from the cache or the broker; 1 on success.
    int GetMsgFmt(const std::string& key, CExtMsgLayoutCache& cache);
    /// The process's layout cache.
    static CExtMsgLayoutCache& LayoutCache();

    CExtMsgLayout* m_pLayout = nullptr;  ///< shared through the cache, not owned

protected:
    /// Adds the members of the top level (parent NULL) or of a block to the layout being built.
    int BuildDefn(CExtMsgLayout* layout, const msguser* parent, const std::string& path, int baseOffset);
    /// The member of row id - 100 and the byte offset of element `index`; NULL when none.
    const CExtMsgField* Locate(uint16_t id, uint16_t index, size_t* offset);

    std::vector<MsgMemberDef> m_members;  ///< this object's member table, built on first use
    bool m_bTable = false;
};
