// CObsMsg and CAcObsMsg: survey observations and acoustic ranges.
#include "msg/messages.hpp"
#include "msg_internal.hpp"

using namespace msg_detail;

namespace {

// Rows that GetMemberDefinitions hands out: member id, size in bytes, caption. The sizes must
// agree with what MemberCopy writes for the same id, for example 2 for the type and 8 for each
// double, so change both together. The all-zero row closes the table.
const MsgMemberDef kObsRows[] = {{100, 256, "Name"},     {101, 2, "Type"},        {102, 8, "Value"},
                                 {103, 8, "Residual"},   {104, 8, "ScaleFactor"}, {105, 8, "Weight"},
                                 {106, 4, "Time Out"},   {107, 4, "Timed out?"},  {108, 4, "Used in comp?"},
                                 {109, 8, "Correction"}, {0, 0, nullptr}};

const MsgMemberDef kAcObsRows[] = {
    {110, 8, "Speed Of Sound"}, {111, 8, "2-Way Milliseconds"}, {112, 4, "Hold Count"}, {0, 0, nullptr}};

// Indexed by type minus one: type 1 gives "Range" and type 12 gives "Bearing". The order is
// therefore fixed by the type numbers.
const char* const kTypeTexts[] = {"Range",   "Depth",    "East",     "North",    "Pitch",    "Roll",
                                  "Heading", "X Offset", "Y Offset", "Z Offset", "Baseline", "Bearing"};

// One mapping from id to double member, shared by the format, copy, get and set methods so that
// they cannot disagree. Null means the id is not one of the five doubles, and callers then pass it
// on to CMsg. The pointer goes into the message itself, so writing through it changes the member.
double* ObsReal(CObsMsg& m, uint16_t id) {
    switch (id) {
    case 102: return &m.m_dValue;
    case 103: return &m.m_dResidual;
    case 104: return &m.m_dScaleFactor;
    case 105: return &m.m_dWeight;
    case 109: return &m.m_dCorrection;
    default: return nullptr;
    }
}

}  // namespace

// The type starts at 0, outside 1..12, so a new observation has no type text until a type is set.
// Weight and scale factor start at the neutral 1.0, the other numbers at 0.
CObsMsg::CObsMsg()
    : m_nType(0),
      m_dValue(0),
      m_dWeight(1.0),
      m_dScaleFactor(1.0),
      m_dCorrection(0),
      m_dResidual(0),
      m_nTimeOut(0),
      m_nStatus(0) {
    m_strMsgName = "RAW~Observation";
}

CObsMsg::~CObsMsg() = default;

void CObsMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The fields added by later versions stand in front of the version 1 fields, so all
        // versions share the same tail. The order must match the reading branch exactly.
        ar << uint8_t(3) << m_dCorrection << m_strOldSource << m_strOldTarget << m_nType << m_dValue << m_nStatus
           << m_nTimeOut << m_strSource << m_strTarget << m_dWeight << m_dScaleFactor << m_dResidual;
    } else {
        const uint8_t version = ReadVersion(ar, 3, "CObsMsg");
        // Older archives lack these fields, so they are read only when the version has them. A
        // version 1 archive goes straight to the type, and the correction and the old names keep
        // the values they had before the call.
        if (version >= 3) ar >> m_dCorrection;
        if (version >= 2) ar >> m_strOldSource >> m_strOldTarget;
        ar >> m_nType >> m_dValue >> m_nStatus >> m_nTimeOut >> m_strSource >> m_strTarget >> m_dWeight >>
            m_dScaleFactor >> m_dResidual;
    }
    // The base part follows in the archive after the fields of this class, when storing as well as
    // when loading.
    CMsg::Serialize(ar);
}

// The text is constant and independent of the archive version number that Serialize writes.
int CObsMsg::GetVersion(std::string* out) {
    if (out == nullptr) return 0;
    *out = "1.0.0.0";
    return 1;
}

int CObsMsg::GetInstanceIdentifier(std::string* out) {
    if (out == nullptr) return 0;
    // The identifier is built on first use and then kept. After a change of type, source or
    // target, SetInstanceIdentifier has to be called again for the change to show here.
    if (m_strInstanceIdentifier.empty()) SetInstanceIdentifier();
    *out = m_strInstanceIdentifier;
    return 1;
}

// Pair types are measured between two points and need source and target in their id. The others,
// such as a depth or a heading, belong to the source alone.
bool CObsMsg::IsPairType() const { return m_nType == Range || (m_nType >= XOffset && m_nType <= Bearing); }

int CObsMsg::SetId() {
    // With source "A" and target "B", a range gets the id "A->B" and a depth gets "A".
    m_strId = IsPairType() ? m_strSource + "->" + m_strTarget : m_strSource;
    return 1;
}

int CObsMsg::SetOldId() {
    // No old name at all means nothing was renamed, and the old id is emptied.
    if (m_strOldSource.empty() && m_strOldTarget.empty()) {
        m_strOldId.clear();
    } else if (IsPairType()) {
        // When only one end was renamed, the current name stands in for the other. Old source "A1"
        // with target "B" and no old target gives "A1->B".
        const std::string& s = !m_strOldSource.empty() ? m_strOldSource : m_strSource;
        const std::string& t = !m_strOldTarget.empty() ? m_strOldTarget : m_strTarget;
        m_strOldId = s + "->" + t;
    } else {
        m_strOldId = m_strOldSource;
    }
    return 1;
}

int CObsMsg::SetInstanceIdentifier() {
    // SetId comes first because the identifier is put together from m_strId. A range from "A" to
    // "B" becomes "Range/A->B". With a type outside 1..12 the type text stays empty and the
    // identifier starts with "/".
    SetId();
    std::string type;
    GetTypeString(&type);
    m_strInstanceIdentifier = type + "/" + m_strId;
    SetOldId();
    // The old identifier is written only when there is an old id, otherwise it keeps its previous
    // value. It uses the current type text.
    if (!m_strOldId.empty()) m_strOldInstanceIdentifier = type + "/" + m_strOldId;
    return 1;
}

void CObsMsg::GetTypeString(std::string* out) {
    // For a type outside 1..12 the out text is left untouched, so callers pass in an empty string.
    if (out == nullptr || m_nType < 1 || m_nType > 12) return;
    *out = kTypeTexts[m_nType - 1];
}

// Replaces the current weight by the default for the type: 0.5 for the angles, 2500 for a
// baseline, 1.0 for the rest, including an unset type.
void CObsMsg::AssignWeight() {
    switch (m_nType) {
    case Pitch:
    case Roll:
    case Heading:
    case Bearing: m_dWeight = 0.5; break;
    case Baseline: m_dWeight = 2500.0; break;
    default: m_dWeight = 1.0; break;
    }
}

void CObsMsg::SetStatusBit(int bit, int value) {
    // The remainder keeps the shift within the 32 bits of the word, as a larger shift would be
    // undefined. Bit 33 addresses bit 1, and -1 addresses bit 31.
    const uint32_t mask = 1u << (static_cast<unsigned>(bit) % 32u);
    // Only the value 1 sets the bit; any other value, 2 for instance, clears it.
    if (value == 1) {
        m_nStatus |= mask;
    } else {
        m_nStatus &= ~mask;
    }
}

int CObsMsg::GetStatusBit(int bit) { return (m_nStatus >> (static_cast<unsigned>(bit) % 32u)) & 1u; }

int CObsMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    // Own rows go in first, then those of the base. An acoustic observation thus lists 110 to 112,
    // then 100 to 109, then the CMsg rows.
    AppendRows(rows, kObsRows);
    return CMsg::GetMemberDefinitions(rows);
}

int CObsMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 100:
        if (m_strId.empty()) SetId();
        return PutText(format, m_strId, out);
    case 101: {
        if (m_nType < 1 || m_nType > 12) return 1;  // no text: the out text stays as it was
        std::string type;
        GetTypeString(&type);
        return PutText(format, type, out);
    }
    case 106: return PutInteger(format, static_cast<long long>(m_nTimeOut), out);
    // Bit 0 of the status word is the time-out flag and bit 1 the used flag. A status of 3 reads
    // "TIMED OUT" for id 107 and "USED" for id 108.
    case 107: return PutText(format, (m_nStatus & 1) ? "TIMED OUT" : "OK", out);
    case 108: return PutText(format, (m_nStatus & 2) ? "USED" : "NOT USED", out);
    default: break;
    }
    if (double* v = ObsReal(*this, id)) return PutReal(format, *v, out);
    return CMsg::FormatString(id, index, format, out);
}

int CObsMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 100:
        if (m_strId.empty()) SetId();
        return CopyText(m_strId, out);
    case 101: return CopyBytes(&m_nType, 2, out);
    case 106: return CopyBytes(&m_nTimeOut, 4, out);
    // Both ids copy the whole status word, so the caller has to test the bit itself.
    case 107:
    case 108: return CopyBytes(&m_nStatus, 4, out);
    default: break;
    }
    if (double* v = ObsReal(*this, id)) return CopyBytes(v, 8, out);
    return CMsg::MemberCopy(id, index, out);
}

int CObsMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 100:
    case 101: return 0;
    case 106: *out = static_cast<double>(m_nTimeOut); return 1;
    case 107:
    case 108: *out = static_cast<double>(m_nStatus); return 1;
    default: break;
    }
    if (double* v = ObsReal(*this, id)) {
        *out = *v;
        return 1;
    }
    return CMsg::GetMemberValue(id, index, out);
}

int CObsMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    switch (id) {
    case 100:
    case 101: return 0;
    case 106: m_nTimeOut = Truncate<uint32_t>(value); return 1;
    // Either id replaces the whole status word, both flags included. SetStatusBit changes a single
    // flag and leaves the rest alone.
    case 107:
    case 108: m_nStatus = Truncate<uint32_t>(value); return 1;
    default: break;
    }
    if (double* v = ObsReal(*this, id)) {
        *v = value;
        return 1;
    }
    return CMsg::SetMemberValue(id, index, value);
}

// --- Acoustic observation ---------------------------------------------------------------------

CAcObsMsg::CAcObsMsg() : m_dSpeedOfSound(0), m_dTwoWayMs(0), m_nHoldCount(0) {
    // The CObsMsg constructor has already run, so these lines override its message name and its
    // type 0.
    m_strMsgName = "RAW~AcousticObservation";
    m_nType = Range;
}

CAcObsMsg::~CAcObsMsg() = default;

void CAcObsMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(1) << m_dSpeedOfSound << m_dTwoWayMs << m_nHoldCount;
    } else {
        // The block has its own version byte, separate from the one CObsMsg writes after it. The
        // result is not needed while 1 is the only version, but the byte must still be read to
        // reach the fields.
        ReadVersion(ar, 1, "CAcObsMsg");
        ar >> m_dSpeedOfSound >> m_dTwoWayMs >> m_nHoldCount;
    }
    CObsMsg::Serialize(ar);
}

int CAcObsMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    AppendRows(rows, kAcObsRows);
    return CObsMsg::GetMemberDefinitions(rows);
}

int CAcObsMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 110: return PutReal(format, m_dSpeedOfSound, out);
    case 111: return PutReal(format, m_dTwoWayMs, out);
    case 112: return PutInteger(format, static_cast<long long>(m_nHoldCount), out);
    default: return CObsMsg::FormatString(id, index, format, out);
    }
}

int CAcObsMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 110: return CopyBytes(&m_dSpeedOfSound, 8, out);
    case 111: return CopyBytes(&m_dTwoWayMs, 8, out);
    case 112: return CopyBytes(&m_nHoldCount, 4, out);
    default: return CObsMsg::MemberCopy(id, index, out);
    }
}

int CAcObsMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 110: *out = m_dSpeedOfSound; return 1;
    case 111: *out = m_dTwoWayMs; return 1;
    case 112: *out = static_cast<double>(m_nHoldCount); return 1;
    default: return CObsMsg::GetMemberValue(id, index, out);
    }
}

int CAcObsMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    switch (id) {
    case 110: m_dSpeedOfSound = value; return 1;
    case 111: m_dTwoWayMs = value; return 1;
    // The count is cut toward zero and held within the unsigned range: 2.9 stores 2 and -3.7
    // stores 0.
    case 112: m_nHoldCount = Truncate<uint32_t>(value); return 1;
    default: return CObsMsg::SetMemberValue(id, index, value);
    }
}
