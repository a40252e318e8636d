// CTargMsg and CCopMsg: target offsets from a reference position, and COP parameters.
#include <cstdio>

#include "msg/messages.hpp"
#include "msg_internal.hpp"

using namespace msg_detail;

namespace {

// Provides two messages: a target given by offsets, range and bearing from a named reference, and
// a set of COP parameters with an event counter, checksum and local time. Range and bearing of a
// target are stored values; nothing here works them out from the offsets. Both classes answer for
// their own member ids first and pass the rest to CMsg, and both archive their own fields before
// the base part. The local time depends on the zone offset and is brought up to date by
// UpdateTime.
const MsgMemberDef kTargRows[] = {
    {100, 256, "Name"},  {101, 256, "Reference Position"}, {102, 8, "Delta X"},           {103, 8, "Delta Y"},
    {104, 8, "Delta Z"}, {105, 8, "Range to target"},      {106, 8, "Bearing to target"}, {0, 0, nullptr}};

// The ids start at 100 again because they are resolved per message class. The sizes match the byte
// counts in CCopMsg::MemberCopy.
const MsgMemberDef kCopRows[] = {{100, 4, "Event Counter"},
                                 {101, 1, "NMEA Checksum"},
                                 {102, 8, "Time Zone Offset"},
                                 {103, 8, "Local Time"},
                                 {0, 0, nullptr}};

// Gives access to the live double behind an id, for reading and writing alike. Null sends the
// caller on to the base class.
double* TargReal(CTargMsg& m, uint16_t id) {
    switch (id) {
    case 102: return &m.m_dDeltaX;
    case 103: return &m.m_dDeltaY;
    case 104: return &m.m_dDeltaZ;
    case 105: return &m.m_dRange;
    case 106: return &m.m_dBearing;
    default: return nullptr;
    }
}

}  // namespace

CTargMsg::CTargMsg() : m_dDeltaX(0), m_dDeltaY(0), m_dDeltaZ(0), m_dRange(0), m_dBearing(0) {
    m_strMsgName = "PRX~Target";
}

CTargMsg::~CTargMsg() = default;

// Version 2 put the prefix and the three old identity parts in front of the name. A version 1 body
// therefore starts with m_strName right after the version byte.
void CTargMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(2) << m_strPrefix << m_strOldName << m_strOldPrefix << m_strOldReference << m_strName
           << m_strReference << m_dDeltaX << m_dDeltaY << m_dDeltaZ << m_dRange << m_dBearing;
    } else {
        // A version 1 body has no prefix, so one left from earlier content has to go before
        // reading.
        m_strPrefix.clear();
        const uint8_t version = ReadVersion(ar, 2, "CTargMsg");
        if (version >= 2) ar >> m_strPrefix >> m_strOldName >> m_strOldPrefix >> m_strOldReference;
        ar >> m_strName >> m_strReference >> m_dDeltaX >> m_dDeltaY >> m_dDeltaZ >> m_dRange >> m_dBearing;
    }
    CMsg::Serialize(ar);
}

int CTargMsg::GetVersion(std::string* out) {
    if (out == nullptr) return 0;
    *out = "1.0.0.0";
    return 1;
}

// Builds the identifier when it is still empty and reuses it later. A changed name, reference or
// prefix shows up after the next SetInstanceIdentifier.
int CTargMsg::GetInstanceIdentifier(std::string* out) {
    if (out == nullptr) return 0;
    if (m_strInstanceIdentifier.empty()) SetInstanceIdentifier();
    *out = m_strInstanceIdentifier;
    return 1;
}

// The reference is part of the identity, so one target seen from two references gives two
// instances. Prefix "P", reference "R" and name "T" give "P/R->T"; without a prefix the result is
// "R->T".
int CTargMsg::SetInstanceIdentifier() {
    const std::string ident = m_strReference + "->" + m_strName;
    m_strInstanceIdentifier = m_strPrefix.empty() ? ident : m_strPrefix + "/" + ident;
    // With no old part set there is no earlier identity, and clearing the text keeps one from a
    // previous rename from lingering.
    if (m_strOldName.empty() && m_strOldPrefix.empty() && m_strOldReference.empty()) {
        m_strOldInstanceIdentifier.clear();
        return 1;
    }
    // Old parts that are empty are taken from the current identity. If just the old name "S" is
    // set in the example above, the old identifier is "P/R->S".
    const std::string& prefix = !m_strOldPrefix.empty() ? m_strOldPrefix : m_strPrefix;
    const std::string& reference = !m_strOldReference.empty() ? m_strOldReference : m_strReference;
    const std::string& name = !m_strOldName.empty() ? m_strOldName : m_strName;
    const std::string old = reference + "->" + name;
    m_strOldInstanceIdentifier = prefix.empty() ? old : prefix + "/" + old;
    return 1;
}

int CTargMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    AppendRows(rows, kTargRows);
    return CMsg::GetMemberDefinitions(rows);
}

int CTargMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    if (id == 100) return PutText(format, m_strName, out);
    if (id == 101) return PutText(format, m_strReference, out);
    // Has to come before the TargReal test, which also knows id 106 and would format the bearing
    // as a plain real.
    if (id == 106) return PutAngle(format, m_dBearing, out);
    if (double* v = TargReal(*this, id)) return PutReal(format, *v, out);
    return CMsg::FormatString(id, index, format, out);
}

// Texts go through CopyText and the five reals as 8 bytes, in line with the sizes in kTargRows.
int CTargMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    if (id == 100) return CopyText(m_strName, out);
    if (id == 101) return CopyText(m_strReference, out);
    if (double* v = TargReal(*this, id)) return CopyBytes(v, 8, out);
    return CMsg::MemberCopy(id, index, out);
}

int CTargMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    // Name and reference have no numeric value, so they fail here without reaching the base class.
    if (id == 100 || id == 101) return 0;
    if (double* v = TargReal(*this, id)) {
        *out = *v;
        return 1;
    }
    return CMsg::GetMemberValue(id, index, out);
}

// Stores the one addressed value. Changing an offset does not alter the range or bearing.
int CTargMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    if (id == 100 || id == 101) return 0;
    if (double* v = TargReal(*this, id)) {
        *v = value;
        return 1;
    }
    return CMsg::SetMemberValue(id, index, value);
}

// --- COP parameters --------------------------------------------------------------------------------

CCopMsg::CCopMsg() : m_nEventCounter(0), m_nChecksum(0), m_dTimeZoneOffset(0), m_dLocalTime(0) {
    m_strMsgName = "Standard COP Parameters";
    // The zone offset is still 0 at this point, so this agrees with the sum that UpdateTime forms.
    m_dLocalTime = m_dTime;
}

CCopMsg::~CCopMsg() = default;

// Version 1 held just the event counter; version 2 put the two time values before it. The checksum
// is not written among these fields.
void CCopMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(2) << m_dTimeZoneOffset << m_dLocalTime << m_nEventCounter;
    } else {
        const uint8_t version = ReadVersion(ar, 2, "CCopMsg");
        if (version >= 2) ar >> m_dTimeZoneOffset >> m_dLocalTime;
        ar >> m_nEventCounter;
    }
    CMsg::Serialize(ar);
}

int CCopMsg::GetVersion(std::string* out) {
    if (out == nullptr) return 0;
    *out = "1.0.0.0";
    return 1;
}

int CCopMsg::GetInstanceIdentifier(std::string* out) {
    if (out == nullptr) return 0;
    if (m_strInstanceIdentifier.empty()) SetInstanceIdentifier();
    *out = m_strInstanceIdentifier;
    return 1;
}

// Uses the message name alone, so objects with the same message name share one identifier.
int CCopMsg::SetInstanceIdentifier() {
    m_strInstanceIdentifier = m_strMsgName;
    return 1;
}

// The base call comes first because the local time is formed from m_dTime as it stands afterwards.
// The offset must be in the unit of m_dTime: a time of 1000 with an offset of 3600 gives 4600.
void CCopMsg::UpdateTime() {
    CMsg::UpdateTime();
    m_dLocalTime = m_dTime + m_dTimeZoneOffset;
}

int CCopMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    AppendRows(rows, kCopRows);
    return CMsg::GetMemberDefinitions(rows);
}

int CCopMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    switch (id) {
    // The wider type holds the full range of a 32-bit counter without a change of sign.
    case 100: return PutInteger(format, static_cast<long long>(m_nEventCounter), out);
    case 101: {
        // Room for two hex digits and the terminating null. A one-byte checksum fits: 10 gives
        // "0A" and 255 gives "FF". The caller's format is not used for this member.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(m_nChecksum));
        *out = hex;
        return 1;
    }
    case 102: return PutReal(format, m_dTimeZoneOffset, out);
    case 103: {
        std::string text;
        // Passing m_dLocalTime explicitly makes the text show the zone-adjusted time.
        FormatTime(format, &text, m_dLocalTime);
        *out = Cut(text);
        return 1;
    }
    default: return CMsg::FormatString(id, index, format, out);
    }
}

int CCopMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 100: return CopyBytes(&m_nEventCounter, 4, out);
    case 101: return CopyBytes(&m_nChecksum, 1, out);
    case 102: return CopyBytes(&m_dTimeZoneOffset, 8, out);
    case 103: return CopyBytes(&m_dLocalTime, 8, out);
    default: return CMsg::MemberCopy(id, index, out);
    }
}

// The checksum is readable as a number here, so a value shown as "0A" by FormatString is returned
// as 10.
int CCopMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 100: *out = static_cast<double>(m_nEventCounter); return 1;
    case 101: *out = static_cast<double>(m_nChecksum); return 1;
    case 102: *out = m_dTimeZoneOffset; return 1;
    case 103: *out = m_dLocalTime; return 1;
    default: return CMsg::GetMemberValue(id, index, out);
    }
}

// Integer members pass through Truncate to reach their own width. A new zone offset does not touch
// m_dLocalTime until UpdateTime runs, and a local time set here is replaced by that same call.
int CCopMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    switch (id) {
    case 100: m_nEventCounter = Truncate<uint32_t>(value); return 1;
    case 101: m_nChecksum = Truncate<uint8_t>(value); return 1;
    case 102: m_dTimeZoneOffset = value; return 1;
    case 103: m_dLocalTime = value; return 1;
    default: return CMsg::SetMemberValue(id, index, value);
    }
}
