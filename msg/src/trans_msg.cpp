// CTransMsg, CTransRange and CMobTransMsg: transponders and the ranges of a mobile transponder.
#include <memory>

#include "msg/messages.hpp"
#include "msg_internal.hpp"

using namespace msg_detail;

namespace {

// Describes transponders: CTransMsg holds one with its settings and sensor values, and
// CMobTransMsg adds a list of CTransRange entries, one per measured range. Ids 100 to 114 address
// the transponder itself, ids 199 to 217 address a field of the range chosen by the index, and
// others go on to CMsg. The text helpers of CTransMsg take the type and value as arguments, so the
// mobile class reuses them for its ranges. CMobTransMsg owns the range objects and replaces the
// whole list on loading.
const MsgMemberDef kTransRows[] = {{100, 256, "Name"},      {101, 2, "Address"},
                                   {102, 8, "Depth"},       {103, 8, "Pitch"},
                                   {104, 8, "Roll"},        {105, 8, "Temperature"},
                                   {106, 8, "Depth C-O"},   {107, 8, "Pitch C-O"},
                                   {108, 8, "Roll C-O"},    {109, 8, "Temperature C-O"},
                                   {110, 4, "IRF"},         {112, 12, "Interrogation Mode"},
                                   {111, 4, "Turn Around"}, {113, 4, "Positioning Method"},
                                   {114, 4, "Type"},        {0, 0, nullptr}};

// The rows are not in id order, so the table cannot be indexed by id. The brackets in the names
// mark members that need the index argument to choose a range.
const MsgMemberDef kMobRows[] = {{203, 256, "Transponder[].Name"},
                                 {204, 2, "Transponder[].Address"},
                                 {199, 8, "Transponder[].Range"},
                                 {200, 8, "Transponder[].2-Way Ms"},
                                 {201, 8, "Transponder[].Speed of Sound"},
                                 {202, 2, "Transponder[].Number of Holds"},
                                 {205, 8, "Transponder[].Depth"},
                                 {206, 8, "Transponder[].Pitch"},
                                 {207, 8, "Transponder[].Roll"},
                                 {208, 8, "Transponder[].Temperature"},
                                 {209, 8, "Transponder[].Depth C-O"},
                                 {210, 8, "Transponder[].Pitch C-O"},
                                 {211, 8, "Transponder[].Roll C-O"},
                                 {212, 8, "Transponder[].Temperature C-O"},
                                 {213, 4, "Transponder[].IRF"},
                                 {215, 4, "Transponder[].Interrogation Mode"},
                                 {214, 4, "Transponder[].Turn Around"},
                                 {216, 4, "Transponder[].Positioning Method"},
                                 {217, 4, "Transponder[].Type"},
                                 {0, 0, nullptr}};

// Maps the eight double members to their live fields. The integer and text members give null here,
// so callers handle those in their own switch.
double* TransReal(CTransMsg& m, uint16_t id) {
    switch (id) {
    case 102: return &m.m_dDepth;
    case 103: return &m.m_dPitch;
    case 104: return &m.m_dRoll;
    case 105: return &m.m_dTemperature;
    case 106: return &m.m_dDepthCO;
    case 107: return &m.m_dPitchCO;
    case 108: return &m.m_dRollCO;
    case 109: return &m.m_dTemperatureCO;
    default: return nullptr;
    }
}

// Counterpart of TransReal for one range. The gap from 202 to 204 belongs to the hold count, name
// and address, which are not doubles.
double* RangeReal(CTransRange& r, uint16_t id) {
    switch (id) {
    case 199: return &r.m_dRange;
    case 200: return &r.m_dTwoWayMs;
    case 201: return &r.m_dSpeedOfSound;
    case 205: return &r.m_dRangeDepth;
    case 206: return &r.m_dRangePitch;
    case 207: return &r.m_dRangeRoll;
    case 208: return &r.m_dRangeTemperature;
    case 209: return &r.m_dRangeDepthCO;
    case 210: return &r.m_dRangePitchCO;
    case 211: return &r.m_dRangeRollCO;
    case 212: return &r.m_dRangeTemperatureCO;
    default: return nullptr;
    }
}

// Keeps the writing and reading order of these seven 32-bit values side by side, for both classes
// that archive them. The flags argument must point to three elements.
void ArchiveFlags(orvek::framework::CArchive& ar, uint32_t& irf, uint32_t& turnAround, uint32_t* flags, uint32_t& type,
                  uint32_t& method) {
    if (ar.IsStoring()) {
        ar << irf << turnAround << flags[0] << flags[1] << flags[2] << type << method;
    } else {
        ar >> irf >> turnAround >> flags[0] >> flags[1] >> flags[2] >> type >> method;
    }
}

}  // namespace

CTransMsg::CTransMsg()
    : m_nAddress(0),
      m_dDepth(0),
      m_dPitch(0),
      m_dRoll(0),
      m_dTemperature(0),
      m_dDepthCO(0),
      m_dPitchCO(0),
      m_dRollCO(0),
      m_dTemperatureCO(0),
      m_nIRF(0),
      m_nTurnAround(0),
      m_nInterrogationMode{0, 0, 0},
      m_nType(0),
      m_nPositioningMethod(0) {
    m_strMsgName = "PRX~StaticTransponder";
}

CTransMsg::~CTransMsg() = default;

// Version 2 added the settings directly after the version byte. The name and the fields after it
// are common to both versions.
void CTransMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(2);
        ArchiveFlags(ar, m_nIRF, m_nTurnAround, m_nInterrogationMode, m_nType, m_nPositioningMethod);
        ar << m_strName << m_strOldName << m_nAddress << m_dDepth << m_dPitch << m_dRoll << m_dTemperature << m_dDepthCO
           << m_dPitchCO << m_dRollCO << m_dTemperatureCO;
    } else {
        const uint8_t version = ReadVersion(ar, 2, "CTransMsg");
        // A version 1 body has no settings, so these fields keep what they held, which is 0 in a
        // new object.
        if (version >= 2) ArchiveFlags(ar, m_nIRF, m_nTurnAround, m_nInterrogationMode, m_nType, m_nPositioningMethod);
        ar >> m_strName >> m_strOldName >> m_nAddress >> m_dDepth >> m_dPitch >> m_dRoll >> m_dTemperature >>
            m_dDepthCO >> m_dPitchCO >> m_dRollCO >> m_dTemperatureCO;
    }
    CMsg::Serialize(ar);
}

int CTransMsg::GetVersion(std::string* out) {
    if (out == nullptr) return 0;
    *out = "1.0.0.0";
    return 1;
}

// There is no prefix here; the name alone identifies the transponder. Copying the old name even
// when it is empty also clears an earlier old identifier.
int CTransMsg::SetInstanceIdentifier() {
    m_strInstanceIdentifier = m_strName;
    m_strOldInstanceIdentifier = m_strOldName;
    return 1;
}

int CTransMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    AppendRows(rows, kTransRows);
    return CMsg::GetMemberDefinitions(rows);
}

// The value has a meaning just for type 0; other types show "n/a" and still count as success. The
// signed cast makes 0xFFFFFFFF print as -1.
int CTransMsg::FormatIrf(uint32_t type, uint32_t irf, const char* format, std::string* out) {
    if (type != 0) {
        *out = "n/a";
        return 1;
    }
    return PutInteger(format, static_cast<int32_t>(irf), out);
}

int CTransMsg::FormatTurnAround(uint32_t type, uint32_t turnAround, const char* format, std::string* out) {
    if (type != 0) {
        *out = "n/a";
        return 1;
    }
    // The stored count is scaled by 62.5 for display: 4 shows as 250 and 3 as 187.5. Converting to
    // double first keeps the half. MemberCopy and GetMemberValue hand out the unscaled count.
    return PutReal(format, static_cast<double>(turnAround) * 62.5, out);
}

// Joins the names of the nonzero flags with slashes, so {1, 0, 1} gives "CIF/USBL". With no flag
// set the result is an empty text. The flags argument must have three elements, in the order of
// kNames.
int CTransMsg::FormatInterrogation(uint32_t type, const uint32_t* flags, std::string* out) {
    if (type != 0) {
        *out = "n/a";
        return 1;
    }
    static const char* const kNames[] = {"CIF", "IIF", "USBL"};
    std::string text;
    for (int i = 0; i < 3; ++i) {
        if (flags[i] == 0) continue;
        // The separator is added just when a name is already there, which avoids a leading slash
        // if the first flags are zero.
        if (!text.empty()) text += "/";
        text += kNames[i];
    }
    *out = text;
    return 1;
}

// The same method number reads differently by type: 1 is "CI(Array To Mobile)" for types 0 and 1
// but "II" for type 2. A number beyond the list leaves the output text as the caller passed it and
// still returns 1.
int CTransMsg::FormatMethod(uint32_t type, uint32_t method, std::string* out) {
    static const char* const kBeacon[] = {"Fixed", "CI(Array To Mobile)", "CI(Mobile To Array)", "SI", "CY", "FS"};
    static const char* const kDmt[] = {"Fixed", "CI(Array To Mobile)"};
    static const char* const kHydrophone[] = {"Fixed", "II", "LB"};
    switch (type) {
    case 0:
        // The bound has to equal the length of the name list; a new name needs a new bound here.
        if (method < 6) *out = kBeacon[method];
        break;
    case 1:
        if (method < 2) *out = kDmt[method];
        break;
    case 2:
        if (method < 3) *out = kHydrophone[method];
        break;
    // Type 3 has no choice of methods, so the number is not looked at.
    case 3: *out = "None"; break;
    default: break;
    }
    return 1;
}

int CTransMsg::FormatType(uint32_t type, std::string* out) {
    static const char* const kTypes[] = {"Beacon", "DMT", "Hydrophone", "MiniBeacon"};
    // Types from 4 upwards have no name; the output then keeps its earlier text and the call still
    // reports success.
    if (type < 4) *out = kTypes[type];
    return 1;
}

// Tries the members with their own text form first, then the doubles, then the base class. The
// formats of ids 112 to 114 are fixed, so the caller's format is not passed on for them.
int CTransMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 100: return PutText(format, m_strName, out);
    // The address is shown as a signed 16-bit number, so 65535 prints as -1. GetMemberValue uses
    // the same cast, which keeps text and number in step.
    case 101: return PutInteger(format, static_cast<int16_t>(m_nAddress), out);
    case 110: return FormatIrf(m_nType, m_nIRF, format, out);
    case 111: return FormatTurnAround(m_nType, m_nTurnAround, format, out);
    case 112: return FormatInterrogation(m_nType, m_nInterrogationMode, out);
    case 113: return FormatMethod(m_nType, m_nPositioningMethod, out);
    case 114: return FormatType(m_nType, out);
    default: break;
    }
    if (double* v = TransReal(*this, id)) return PutReal(format, *v, out);
    return CMsg::FormatString(id, index, format, out);
}

int CTransMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case 100: return CopyText(m_strName, out);
    case 101: return CopyBytes(&m_nAddress, 2, out);
    case 110: return CopyBytes(&m_nIRF, 4, out);
    case 111: return CopyBytes(&m_nTurnAround, 4, out);
    // Copies the three flags in one go, so the buffer for this id needs 12 bytes where the other
    // integer members take 2 or 4.
    case 112: return CopyBytes(m_nInterrogationMode, 12, out);
    case 113: return CopyBytes(&m_nPositioningMethod, 4, out);
    case 114: return CopyBytes(&m_nType, 4, out);
    default: break;
    }
    if (double* v = TransReal(*this, id)) return CopyBytes(v, 8, out);
    return CMsg::MemberCopy(id, index, out);
}

int CTransMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    switch (id) {
    // These four are refused outright and do not reach the base class. SetMemberValue refuses the
    // same ids, so type, method and interrogation mode cannot be changed by number.
    case 100:
    case 112:
    case 113:
    case 114: return 0;
    case 101: *out = static_cast<int16_t>(m_nAddress); return 1;
    case 110: *out = static_cast<int32_t>(m_nIRF); return 1;
    // Returns the raw count, not the figure shown as text: a stored 4 is read as 4 while
    // FormatString shows 250.
    case 111: *out = static_cast<int32_t>(m_nTurnAround); return 1;
    default: break;
    }
    if (double* v = TransReal(*this, id)) {
        *out = *v;
        return 1;
    }
    return CMsg::GetMemberValue(id, index, out);
}

int CTransMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    switch (id) {
    case 100:
    case 112:
    case 113:
    case 114: return 0;
    case 101: m_nAddress = Truncate<uint16_t>(value); return 1;
    // Takes the raw value. A turn-around below likewise has to be given as a count, without the
    // 62.5 scaling of the text form.
    case 110: m_nIRF = Truncate<uint32_t>(value); return 1;
    case 111: m_nTurnAround = Truncate<uint32_t>(value); return 1;
    default: break;
    }
    if (double* v = TransReal(*this, id)) {
        *v = value;
        return 1;
    }
    return CMsg::SetMemberValue(id, index, value);
}

// --- One range -----------------------------------------------------------------------------------------

CTransRange::CTransRange()
    : m_nRangeAddress(0),
      m_dRange(0),
      m_dTwoWayMs(0),
      m_dSpeedOfSound(0),
      m_nHolds(0),
      m_dRangeDepth(0),
      m_dRangePitch(0),
      m_dRangeRoll(0),
      m_dRangeTemperature(0),
      m_dRangeDepthCO(0),
      m_dRangePitchCO(0),
      m_dRangeRollCO(0),
      m_dRangeTemperatureCO(0),
      m_nRangeIRF(0),
      m_nRangeTurnAround(0),
      m_nRangeInterrogationMode{0, 0, 0},
      m_nRangeType(0),
      m_nRangePositioningMethod(0) {}

CTransRange::~CTransRange() = default;

// Writes one entry of the mobile transponder's list, with its own version byte. There is no base
// part to follow, so the next entry begins right after these fields.
void CTransRange::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(1) << m_strRangeName << m_nRangeAddress << m_dRange << m_dTwoWayMs << m_dSpeedOfSound << m_nHolds
           << m_dRangeDepth << m_dRangePitch << m_dRangeRoll << m_dRangeTemperature << m_dRangeDepthCO
           << m_dRangePitchCO << m_dRangeRollCO << m_dRangeTemperatureCO;
    } else {
        // The result is not needed while there is one layout, but the call must stay because it
        // takes the version byte out of the stream.
        ReadVersion(ar, 1, "CTransRange");
        ar >> m_strRangeName >> m_nRangeAddress >> m_dRange >> m_dTwoWayMs >> m_dSpeedOfSound >> m_nHolds >>
            m_dRangeDepth >> m_dRangePitch >> m_dRangeRoll >> m_dRangeTemperature >> m_dRangeDepthCO >>
            m_dRangePitchCO >> m_dRangeRollCO >> m_dRangeTemperatureCO;
    }
}

// --- Mobile transponder ----------------------------------------------------------------------------------

CMobTransMsg::CMobTransMsg() { m_strMsgName = "PRX~MobileTransponder"; }

// The list holds raw owning pointers, so the entries must be deleted here.
CMobTransMsg::~CMobTransMsg() { ClearRanges(); }

// Deletes the entries and then empties the list, so no dangling pointers stay behind and a second
// call does nothing. Pointers obtained from GetRange are invalid afterwards.
void CMobTransMsg::ClearRanges() {
    for (CTransRange* r : m_arrRanges) delete r;
    m_arrRanges.clear();
}

// Returns null for an index outside the list; with two ranges just 0 and 1 are valid. The object
// stays owned by the list, so the caller must not delete it.
CTransRange* CMobTransMsg::GetRange(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_arrRanges.size()) return nullptr;
    return m_arrRanges[static_cast<size_t>(index)];
}

// Writes its own version, the settings, the number of ranges and the ranges, and then the whole
// CTransMsg record. That record has a separate version byte, so the two layouts can change
// independently.
void CMobTransMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(2);
        // The settings are stored here and once more in the CTransMsg part at the end. When both
        // parts are at version 2, the values read last are the ones that stay.
        ArchiveFlags(ar, m_nIRF, m_nTurnAround, m_nInterrogationMode, m_nType, m_nPositioningMethod);
        ar << static_cast<uint32_t>(m_arrRanges.size());
        for (CTransRange* r : m_arrRanges) r->Serialize(ar);
    } else {
        const uint8_t version = ReadVersion(ar, 2, "CMobTransMsg");
        if (version >= 2) ArchiveFlags(ar, m_nIRF, m_nTurnAround, m_nInterrogationMode, m_nType, m_nPositioningMethod);
        // Loading replaces the list. Without this, a second load into the same object would append
        // to the old ranges and leak nothing but mix both sets.
        ClearRanges();
        int32_t count = 0;
        ar >> count;
        // The count was written as an unsigned 32-bit number and is read as a signed one; zero or
        // a negative value reads no ranges.
        for (int32_t i = 0; i < count; ++i) {
            auto range = std::make_unique<CTransRange>();  // freed when the body ends early
            range->Serialize(ar);
            m_arrRanges.push_back(range.release());
        }
    }
    // Comes last in both directions and brings in the name, the sensor values and the CMsg part.
    CTransMsg::Serialize(ar);
}

// Puts the range rows first, then the transponder's own rows, which in turn bring those of CMsg.
int CMobTransMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    AppendRows(rows, kMobRows);
    return CTransMsg::GetMemberDefinitions(rows);
}

namespace {
// Both ends belong to the block: 199 is the range itself and 217 the type. The block lies clear of
// ids 100 to 114, so the test alone decides which class answers.
bool RangeId(uint16_t id) { return id >= 199 && id <= 217; }
}  // namespace

// Range ids are resolved here and the rest go to CTransMsg with the index passed along. A missing
// range still returns 1, so a caller cannot tell from the result whether text was written.
int CMobTransMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    if (!RangeId(id)) return CTransMsg::FormatString(id, index, format, out);
    CTransRange* r = GetRange(index);
    if (r == nullptr) return 1;  // no such range: nothing written
    switch (id) {
    case 202: return PutInteger(format, static_cast<int16_t>(r->m_nHolds), out);
    case 203: return PutText(format, r->m_strRangeName, out);
    case 204: return PutInteger(format, static_cast<int16_t>(r->m_nRangeAddress), out);
    // Uses the type of the range entry, not that of the mobile transponder, so entries of
    // different types in one list are each shown by their own rules.
    case 213: return FormatIrf(r->m_nRangeType, r->m_nRangeIRF, format, out);
    case 214: return FormatTurnAround(r->m_nRangeType, r->m_nRangeTurnAround, format, out);
    case 215: return FormatInterrogation(r->m_nRangeType, r->m_nRangeInterrogationMode, out);
    case 216: return FormatMethod(r->m_nRangeType, r->m_nRangePositioningMethod, out);
    case 217: return FormatType(r->m_nRangeType, out);
    default: break;
    }
    if (double* v = RangeReal(*r, id)) return PutReal(format, *v, out);
    // The switch and RangeReal together cover ids 199 to 217, so this is reached just if RangeId
    // is widened without a matching case.
    return 0;
}

int CMobTransMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    if (!RangeId(id)) return CTransMsg::MemberCopy(id, index, out);
    // The settings of a range can be formatted but not copied out. They are refused before the
    // index is looked at, so the result is 0 even when the range does not exist.
    if (id >= 213) return 0;
    CTransRange* r = GetRange(index);
    if (r == nullptr) return 1;
    switch (id) {
    case 202: return CopyBytes(&r->m_nHolds, 2, out);
    case 203: return CopyText(r->m_strRangeName, out);
    case 204: return CopyBytes(&r->m_nRangeAddress, 2, out);
    default: break;
    }
    if (double* v = RangeReal(*r, id)) return CopyBytes(v, 8, out);
    return 0;
}

// For a numeric range member with an index past the end, the call returns 1 and leaves *out alone.
// Callers should set a starting value first.
int CMobTransMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    if (!RangeId(id)) return CTransMsg::GetMemberValue(id, index, out);
    if (id == 203 || id >= 213) return 0;
    CTransRange* r = GetRange(index);
    if (r == nullptr) return 1;
    switch (id) {
    // Signed like the text form: a stored 65535 holds is read as -1.
    case 202: *out = static_cast<int16_t>(r->m_nHolds); return 1;
    case 204: *out = static_cast<int16_t>(r->m_nRangeAddress); return 1;
    default: break;
    }
    if (double* v = RangeReal(*r, id)) {
        *out = *v;
        return 1;
    }
    return 0;
}

// An index without a range is accepted with 1 but changes nothing; no entry is created. The name
// and ids from 213 upwards are refused with 0, as in GetMemberValue.
int CMobTransMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    if (!RangeId(id)) return CTransMsg::SetMemberValue(id, index, value);
    if (id == 203 || id >= 213) return 0;
    CTransRange* r = GetRange(index);
    if (r == nullptr) return 1;
    switch (id) {
    // The 16-bit members are brought to their width by Truncate, while the doubles further down
    // are stored as given.
    case 202: r->m_nHolds = Truncate<uint16_t>(value); return 1;
    case 204: r->m_nRangeAddress = Truncate<uint16_t>(value); return 1;
    default: break;
    }
    if (double* v = RangeReal(*r, id)) {
        *v = value;
        return 1;
    }
    return 0;
}
