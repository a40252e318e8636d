// CExtMsg: messages of any layout held by the broker, read and written member by member in the raw record.
#include "msg/ext_msg.hpp"

#include <algorithm>
#include <cstring>

#include "msg_internal.hpp"
#include "platform/last_error.hpp"
#include "pxdll/PXdll.h"
#include "schemix/print.hpp"
#include "schemix/validate.hpp"

using namespace msg_detail;

namespace {

// Room for the first try only; GetMsgFmt enlarges the buffer to the length the broker reports when
// a layout needs more.
constexpr uint32_t kFirstReply = 1024;
constexpr uint32_t kLargestLayout = 65535;  // a block's length is a u16

bool IsBlock(uint8_t type) { return type == FT_STRUCT || type == FT_UNION; }
// Records that are no value of their own: fillers, members of enumerations and flag sets, constant groups.
bool IsNoValue(uint8_t type) { return type == FT_FILLER || type == FT_MEMBER || type == FT_CONSTANTS; }

// A member may start at any byte of the record, so the value is copied out instead of read through
// a cast pointer, which would need alignment. Nothing is checked here: the caller must have passed
// Locate first, which makes sure that the type's full width lies inside the data.
template <typename T>
T Load(const std::string& data, size_t offset) {
    T v;
    std::memcpy(&v, data.data() + offset, sizeof v);
    return v;
}

// Overwrites bytes in place and never lengthens the record, so the same check by Locate must come
// first.
template <typename T>
void Store(std::string& data, size_t offset, T v) {
    std::memcpy(data.data() + offset, &v, sizeof v);
}

}  // namespace

CExtMsgLayout::~CExtMsgLayout() = default;

CExtMsg::CExtMsg() = default;
CExtMsg::~CExtMsg() = default;

// The cache owns the layouts while messages keep plain pointers to them, so removing or replacing
// an entry would leave the messages that use it with a dangling m_pLayout.
CExtMsgLayoutCache& CExtMsg::LayoutCache() {
    static CExtMsgLayoutCache cache;  // emptied when the library unloads
    return cache;
}

// Nothing to stream: members have no decoded copies, they are read and written directly in
// m_strData.
void CExtMsg::Serialize(CArchive&) {}

CMsg& CExtMsg::operator=(CMsg& source) {
    if (&source == this) return *this;
    // The record is copied as it is: encoding an extended message would empty it.
    m_dTime = source.m_dTime;
    m_strInstanceIdentifier = source.m_strInstanceIdentifier;
    m_strHost = source.m_strHost;
    m_strApplication = source.m_strApplication;
    m_strMsgName = source.m_strMsgName;
    m_nInstance = source.m_nInstance;
    m_strData = source.m_strData;
    m_bNoDecode = source.m_bNoDecode;
    if (auto* e = dynamic_cast<CExtMsg*>(&source)) {
        // The member table holds name pointers into the old layout, so it is dropped with it;
        // member access by id then answers 0 until GetMemberDefinitions builds the new one. With
        // the same layout the table stays usable.
        if (e->m_pLayout != m_pLayout) {
            m_pLayout = e->m_pLayout;
            m_members.clear();
            m_bTable = false;
        }
    }
    return *this;
}

int CExtMsg::GetVersion(std::string* out) {
    if (out == nullptr || m_pLayout == nullptr) return 0;
    *out = m_pLayout->m_strVersion;
    return 1;
}

int CExtMsg::GetInstanceIdentifier(std::string* out) {
    if (out == nullptr || m_strInstanceIdentifier.empty()) return 0;
    *out = m_strInstanceIdentifier;
    return 1;
}

// Gives the message the layout for `key`, from the cache or else from the broker, whose answer is
// validated, flattened by BuildDefn and then cached. A failure is not cached, so the next call
// asks the broker again.
int CExtMsg::GetMsgFmt(const std::string& key, CExtMsgLayoutCache& cache) {
    if (!ExtractKeys(key.c_str())) return 0;
    m_bNoDecode = 0;
    if (auto it = cache.find(key); it != cache.end()) {
        m_pLayout = it->second.get();
        m_members.clear();
        m_bTable = false;
        return 1;
    }
    std::vector<uint8_t> reply(kFirstReply);
    uint32_t length = 0;
    // A layout of 3000 bytes fails the first call with length 3000, the buffer grows from 1024 to
    // 3000 and the second call fetches it. Each retry must enlarge the buffer and none may pass
    // kLargestLayout, so the loop ends even if the reported length changes between calls.
    while (true) {
        length = 0;
        const int r = PX_Command(PX_CMD_GET_MESSAGE_INFO, key.c_str(), static_cast<uint32_t>(key.size() + 1),
                                 reply.data(), static_cast<uint32_t>(reply.size()), &length);
        if (r) break;
        const uint32_t error = orvek::platform::last_error();
        if ((error & PX_E_TOO_SMALL) == PX_E_TOO_SMALL && length > reply.size() && length <= kLargestLayout &&
            reply.size() < kLargestLayout) {
            reply.assign(length, 0);
            continue;
        }
        return 0;
    }
    // A success that reports no bytes, or more than the buffer holds, is refused; otherwise the
    // resize below would add zero bytes that the broker never sent.
    if (length == 0 || length > reply.size()) return 0;
    reply.resize(length);
    // The block comes from another program: it is checked before anything reads it.
    if (length < kSchemixHeaderSize ||
        SchemixValidate(reinterpret_cast<const msgfmt*>(reply.data()), length) != SCX_OK) {
        orvek::platform::set_last_error(PX_E_UNKNOWN);
        return 0;
    }
    auto layout = std::make_unique<CExtMsgLayout>();
    layout->m_block = std::move(reply);
    layout->m_strVersion = SchemixGetVersion(layout->Block());
    // This fails when the block has no top-level fields. The layout is then destroyed on return,
    // so the message must not keep a pointer to it.
    if (!BuildDefn(layout.get(), nullptr, std::string(), 0)) {
        m_pLayout = nullptr;
        return 0;
    }
    // Taken before the move into the cache, which empties `layout`; the object itself stays where
    // it is, so the pointer remains valid.
    m_pLayout = layout.get();
    m_members.clear();
    m_bTable = false;
    cache[key] = std::move(layout);
    return 1;
}

// Flattens nested structures and unions into one list of members with dotted paths and offsets
// from the start of the record. A block "pos" at offset 8 with an array "lat" at offset 4 inside
// it gives "pos.lat[]" at offset 12.
int CExtMsg::BuildDefn(CExtMsgLayout* layout, const msguser* parent, const std::string& path, int baseOffset) {
    if (layout == nullptr || layout->m_block.empty()) return 0;
    const msgfmt* block = layout->Block();
    std::string here = path;
    if (parent != nullptr) here = path.empty() ? std::string(parent->name) : path + "." + parent->name;
    std::vector<msguser> fields(block->count > 0 ? block->count : 1);
    int found = 0;
    // A failed query counts as no fields: at the top level that fails the whole layout, in a
    // nested block it only adds no members.
    if (SchemixGetFields(block, parent, fields.data(), static_cast<int>(fields.size()), &found) != SCX_OK) found = 0;
    if (parent == nullptr && found == 0) return 0;
    for (int i = 0; i < found; ++i) {
        const msguser& f = fields[static_cast<size_t>(i)];
        if (IsBlock(f.type)) {
            (void)BuildDefn(layout, &f, here, baseOffset + f.offset);
            continue;
        }
        if (IsNoValue(f.type)) continue;
        std::string name = here.empty() ? std::string(f.name) : here + "." + f.name;
        if (f.count > 0) name += "[]";
        auto field = std::make_unique<CExtMsgField>();
        field->m_strPath = name;
        field->m_field = f;
        field->m_field.offset = static_cast<uint16_t>(baseOffset + f.offset);
        field->m_field.name = nullptr;  // the name lives in the block; the path is the member's name
        // The first of two equal paths wins. The name joins m_order only when the map took it, so
        // both hold the same members and a duplicate uses up no id.
        if (layout->m_mapMembers.emplace(name, std::move(field)).second) layout->m_order.push_back(name);
    }
    return 1;
}

// Member ids are 100 plus the position in m_order, and Locate turns them back; ids below 100
// belong to CMsg. The other member methods answer 0 until this has run once for the layout. A null
// `rows` still builds the table, though the result is 0.
int CExtMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (m_pLayout == nullptr || m_pLayout->m_order.empty()) return 0;
    if (!m_bTable) {
        m_members.clear();
        for (size_t i = 0; i < m_pLayout->m_order.size(); ++i) {
            const CExtMsgField& f = *m_pLayout->m_mapMembers.at(m_pLayout->m_order[i]);
            m_members.push_back({static_cast<uint16_t>(100 + i), f.m_field.size, f.m_strPath.c_str()});
        }
        m_members.push_back({0, 0, nullptr});
        m_bTable = true;
    }
    if (rows == nullptr) return 0;
    AppendRows(rows, m_members.data());
    return CMsg::GetMemberDefinitions(rows);
}

// Finds where an element lies in the record, or gives null. With offset 10 and size 4, index 2
// starts at 18 and needs 22 bytes of data. The data may be shorter than the layout says, so every
// access is checked anew. The caller must have made sure that m_pLayout is set.
const CExtMsgField* CExtMsg::Locate(uint16_t id, uint16_t index, size_t* offset) {
    const size_t i = static_cast<size_t>(id) - 100;
    if (i >= m_pLayout->m_order.size()) return nullptr;
    auto it = m_pLayout->m_mapMembers.find(m_pLayout->m_order[i]);
    if (it == m_pLayout->m_mapMembers.end()) return nullptr;
    const CExtMsgField* f = it->second.get();
    // Index 0 is valid even for a member with count 0, which is no array; a count of 3 allows 0 to
    // 2.
    if (index != 0 && index >= f->m_field.count) return nullptr;
    const size_t at = static_cast<size_t>(f->m_field.offset) + static_cast<size_t>(index) * f->m_field.size;
    // At least the room of the member's type, whatever size the layout gives it.
    const size_t size = std::max<size_t>(f->m_field.size, SchemixTypeSize(f->m_field.type));
    // An element of size 0 passes the first test even when it starts exactly at the end (20 + 0 is
    // not above 20), so the second one demands a start inside the data.
    if (at + size > m_strData.size() || (size == 0 && at >= m_strData.size())) return nullptr;
    *offset = at;
    return f;
}

int CExtMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (m_pLayout == nullptr || !m_bTable) return 0;
    if (id < 100) return CMsg::FormatString(id, index, format, out);
    if (out == nullptr) return 0;
    size_t at = 0;
    const CExtMsgField* f = Locate(id, index, &at);
    if (f == nullptr) return 0;
    const msguser& d = f->m_field;
    // Purpose goes before type: a time held in an integer would otherwise be printed as a bare
    // number by the switch below.
    if (d.purpose >= FP_HP && d.purpose <= FP_ACAD_DAYS) {
        const char* fmt = (format == nullptr || *format == '\0') ? "%d %m %y %H:%M:%S" : format;
        char text[256] = {};
        // The whole member from its first element; the element index is not used.
        if (static_cast<size_t>(d.offset) + d.size <= m_strData.size() &&
            SchemixPrintTimeDataN(text, sizeof text, m_strData.data() + d.offset, d.type, d.purpose, 0, 2, fmt) ==
                SCX_OK) {
            *out = Cut(std::string(text, strnlen(text, sizeof text)));
        }
        // The result is 1 even when no text could be made; *out then keeps what it held.
        return 1;
    }
    if (d.purpose >= FP_DEGREES && d.purpose <= FP_LONGITUDE && (d.type == FT_FLOAT || d.type == FT_DOUBLE)) {
        const double v = d.type == FT_FLOAT ? Load<float>(m_strData, at) : Load<double>(m_strData, at);
        return PutAngle(format, v, out);
    }
    switch (d.type) {
    case FT_STRING: {
        // A text held in the record ends at its zero byte or at the end of the data.
        const char* p = m_strData.data() + at;
        return PutText(format, std::string(p, strnlen(p, m_strData.size() - at)), out);
    }
    case FT_CHAR: return PutInteger(format, Load<int8_t>(m_strData, at), out);
    case FT_UCHAR: return PutInteger(format, Load<uint8_t>(m_strData, at), out);
    case FT_SHORT: return PutInteger(format, Load<int16_t>(m_strData, at), out);
    case FT_USHORT: return PutInteger(format, Load<uint16_t>(m_strData, at), out);
    case FT_LONG:
    case FT_ENUM: return PutInteger(format, Load<int32_t>(m_strData, at), out);
    case FT_ULONG:
    case FT_FLAGS: return PutInteger(format, Load<uint32_t>(m_strData, at), out);
    case FT_FLOAT: return PutReal(format, Load<float>(m_strData, at), out);
    case FT_DOUBLE: return PutReal(format, Load<double>(m_strData, at), out);
    default: return 0;
    }
}

// Copies the raw bytes of one element, as many as the size given in its member row. `out` must
// have that room, and a text gets no zero byte added.
int CExtMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (m_pLayout == nullptr || !m_bTable) return 0;
    if (id < 100) return CMsg::MemberCopy(id, index, out);
    if (out == nullptr) return 0;
    size_t at = 0;
    const CExtMsgField* f = Locate(id, index, &at);
    if (f == nullptr) return 0;
    std::memcpy(out, m_strData.data() + at, f->m_field.size);
    return 1;
}

// Every type handled here fits a double exactly, 32-bit integers included. Texts and other types
// answer 0 and leave *out alone.
int CExtMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (m_pLayout == nullptr || !m_bTable) return 0;
    if (id < 100) return CMsg::GetMemberValue(id, index, out);
    if (out == nullptr) return 0;
    size_t at = 0;
    const CExtMsgField* f = Locate(id, index, &at);
    if (f == nullptr) return 0;
    switch (f->m_field.type) {
    case FT_CHAR: *out = Load<int8_t>(m_strData, at); return 1;
    case FT_UCHAR: *out = Load<uint8_t>(m_strData, at); return 1;
    case FT_SHORT: *out = Load<int16_t>(m_strData, at); return 1;
    case FT_USHORT: *out = Load<uint16_t>(m_strData, at); return 1;
    case FT_LONG:
    case FT_ENUM: *out = Load<int32_t>(m_strData, at); return 1;
    case FT_ULONG:
    case FT_FLAGS: *out = Load<uint32_t>(m_strData, at); return 1;
    case FT_FLOAT: *out = Load<float>(m_strData, at); return 1;
    case FT_DOUBLE: *out = Load<double>(m_strData, at); return 1;
    default: return 0;
    }
}

int CExtMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    if (m_pLayout == nullptr || !m_bTable) return 0;
    if (id < 100) return CMsg::SetMemberValue(id, index, value);
    size_t at = 0;
    const CExtMsgField* f = Locate(id, index, &at);
    if (f == nullptr) return 0;
    switch (f->m_field.type) {
    case FT_CHAR:
    // Signed and unsigned types of one width share a store, since only the bits go into the record
    // and Load gives them their sign: the byte 0xFF reads as -1 from FT_CHAR and as 255 from
    // FT_UCHAR.
    case FT_UCHAR: Store(m_strData, at, Truncate<uint8_t>(value)); return 1;
    case FT_SHORT:
    case FT_USHORT: Store(m_strData, at, Truncate<uint16_t>(value)); return 1;
    case FT_LONG:
    case FT_ULONG:
    case FT_ENUM:
    case FT_FLAGS: Store(m_strData, at, Truncate<uint32_t>(value)); return 1;
    case FT_FLOAT: Store(m_strData, at, static_cast<float>(value)); return 1;
    case FT_DOUBLE: Store(m_strData, at, value); return 1;
    default: return 0;
    }
}
