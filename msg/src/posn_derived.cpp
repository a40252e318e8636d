// CCompPosnMsg, CPosnListMsg and CProfProcessedMsg: computed positions, position lists, processed profiles.
#include <cmath>
#include <limits>

#include "msg/messages.hpp"
#include "msg_internal.hpp"

using namespace msg_detail;

namespace {

// Ids 200 to 208 repeat the CObsMsg rows 100 to 108, and 209 to 211 the CAcObsMsg rows 110 to 112,
// with the same sizes, because the copy is made by the observation itself. The index given with
// the id chooses the observation. The correction, id 109, has no row here.
const MsgMemberDef kCompRows[] = {{199, 8, "Standard Deviation"},
                                  {200, 256, "Observation[].name"},
                                  {201, 2, "Observation[].type"},
                                  {202, 8, "Observation[].value"},
                                  {203, 8, "Observation[].residual"},
                                  {204, 8, "Observation[].scale factor"},
                                  {205, 8, "Observation[].weight"},
                                  {206, 4, "Observation[].time out"},
                                  {207, 4, "Observation[].timed out?"},
                                  {208, 4, "Observation[].used in comp?"},
                                  {209, 8, "Observation[].Speed of Sound"},
                                  {210, 8, "Observation[].2-way milliseconds"},
                                  {211, 4, "Observation[].number of holds"},
                                  {0, 0, nullptr}};

// These ids overlap those of CCompPosnMsg with other meanings: 211 is a hold count there and a
// coordinate here. An id can be read only together with the message class. Ids 199 to 224 and 227
// to 230 are doubles kept in two arrays, so their order is also the array order.
const MsgMemberDef kProfRows[] = {{199, 8, "Port Seabed X"},
                                  {200, 8, "Port Seabed Y"},
                                  {201, 8, "Starboard Seabed X"},
                                  {202, 8, "Starboard Seabed Y"},
                                  {203, 8, "Mean Seabed Level"},
                                  {204, 8, "Port Adjacent X"},
                                  {205, 8, "Port Adjacent Y"},
                                  {206, 8, "Starboard Adjacent X"},
                                  {207, 8, "Starboard Adjacent Y"},
                                  {208, 8, "Mean Adjacent Level"},
                                  {209, 8, "Port Top X"},
                                  {210, 8, "Port Top Y"},
                                  {211, 8, "Starboard Top X"},
                                  {212, 8, "Starboard Top Y"},
                                  {213, 8, "Port Bottom X"},
                                  {214, 8, "Port Bottom Y"},
                                  {215, 8, "Starboard Bottom X"},
                                  {216, 8, "Starboard Bottom Y"},
                                  {217, 8, "Bottom X"},
                                  {218, 8, "Bottom Y"},
                                  {219, 8, "Port Trench Width"},
                                  {220, 8, "Starboard Trench Width"},
                                  {221, 8, "Pipe Centre X"},
                                  {222, 8, "Pipe Centre Y"},
                                  {223, 8, "Top of Pipe Level"},
                                  {224, 8, "Pipe Diameter"},
                                  {225, 2, "Pipe Position Status"},
                                  {226, 4, "Pipe Buried Status"},
                                  {227, 8, "Depth of Burial"},
                                  {228, 8, "Minimum Cover"},
                                  {229, 8, "Minimum Cover X"},
                                  {230, 8, "Minimum Cover Y"},
                                  {0, 0, nullptr}};

}  // namespace

// --- Computed position ---------------------------------------------------------------------------------

CCompPosnMsg::CCompPosnMsg() : m_dStdDev(0) {
    // Set after the CPosnMsg constructor has run, so this name and type replace whatever it
    // assigned. CProfProcessedMsg does the same with type 2.
    m_strMsgName = "PRX~ComputedPosition";
    m_nType = 1;
}

CCompPosnMsg::~CCompPosnMsg() = default;

void CCompPosnMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(1) << m_dStdDev;
    } else {
        ReadVersion(ar, 1, "CCompPosnMsg");
        ar >> m_dStdDev;
    }
    // The position part comes after the own block, and the loading side relies on that order.
    CPosnMsg::Serialize(ar);
}

CMsg& CCompPosnMsg::operator=(CMsg& source) {
    // Assigning a message to itself ends here, before the base assignment is run with the same
    // object on both sides.
    if (&source == this) return *this;
    CPosnMsg::operator=(source);
    // The source may be of any message class. The deviation is taken over only from another
    // computed position; otherwise the present one stays.
    if (auto* c = dynamic_cast<CCompPosnMsg*>(&source)) m_dStdDev = c->m_dStdDev;
    return *this;
}

// Observations have no container of their own. They are kept among the message dependencies, which
// is where GetObservation looks them up.
int CCompPosnMsg::AddObservation(CObsMsg& observation) { return AddMsgDependency(observation); }

int CCompPosnMsg::RemoveObservation(CObsMsg* observation) { return RemoveMsgDependency(observation); }

CObsMsg* CCompPosnMsg::GetObservation(uint16_t index) {
    // The check must come before the walk, since advancing past the end of the map is undefined.
    // An index equal to the size already gives null.
    if (index >= m_mapDependencies.size()) return nullptr;
    auto it = m_mapDependencies.begin();
    // The index is a place in the iteration order of the map, so adding or removing a dependency
    // can shift it. Dependencies that are no observations count as places too.
    std::advance(it, index);
    // A received position may carry dependencies of other classes: those are no observations.
    return dynamic_cast<CObsMsg*>(it->second);
}

int CCompPosnMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    AppendRows(rows, kCompRows);
    return CPosnMsg::GetMemberDefinitions(rows);
}

namespace {

// The observation id that an own id 200 to 211 forwards to (0: not forwarded).
uint16_t ObservationId(uint16_t id) {
    // Ids 200 to 208 lie 100 above the observation ids: 202 becomes 102, the value.
    if (id >= 200 && id <= 208) return static_cast<uint16_t>(id - 100);
    // The acoustic ids skip 109, so the distance is 99 here: 209 becomes 110, the speed of sound.
    if (id >= 209 && id <= 211) return static_cast<uint16_t>(id - 99);
    return 0;
}

// Ids that the numeric operations forward (the others go to the position part).
bool NumericForward(uint16_t id) { return (id >= 202 && id <= 206) || (id >= 209 && id <= 211); }

}  // namespace

int CCompPosnMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    if (id == 199) {
        // Positive infinity marks a position without a solution and is shown as a fixed text,
        // whatever format was passed. Negative infinity and NaN are printed as numbers.
        if (std::isinf(m_dStdDev) && m_dStdDev > 0) {
            *out = "NO SOLUTION";
            return 1;
        }
        return PutReal(format, m_dStdDev, out);
    }
    // A result of 0 counts as false, so ids that are not forwarded drop through to the position
    // part.
    if (const uint16_t obsId = ObservationId(id)) {
        CObsMsg* obs = GetObservation(index);
        // With no observation at that index the call still returns 1 and leaves the out text as it
        // was. A caller that must tell the cases apart has to preset it.
        if (obs == nullptr) return 1;
        // The index has done its work in choosing the observation, so 0 is passed on. The call is
        // answered by the class of the observation, which matters for 110 to 112: CAcObsMsg
        // handles them, while a plain CObsMsg hands them to CMsg.
        return obs->FormatString(obsId, 0, format, out);
    }
    return CPosnMsg::FormatString(id, index, format, out);
}

int CCompPosnMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    if (id == 199) return CopyBytes(&m_dStdDev, 8, out);
    if (const uint16_t obsId = ObservationId(id)) {
        CObsMsg* obs = GetObservation(index);
        // The buffer is not written in this case, although 1 is returned.
        if (obs == nullptr) return 1;
        return obs->MemberCopy(obsId, 0, out);
    }
    return CPosnMsg::MemberCopy(id, index, out);
}

int CCompPosnMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    if (id == 199) {
        *out = m_dStdDev;
        return 1;
    }
    // Name, type and the two flags (200, 201, 207, 208) are not forwarded here, unlike in
    // FormatString and MemberCopy, and go to CPosnMsg instead.
    if (NumericForward(id)) {
        CObsMsg* obs = GetObservation(index);
        if (obs == nullptr) return 1;
        return obs->GetMemberValue(ObservationId(id), 0, out);
    }
    return CPosnMsg::GetMemberValue(id, index, out);
}

int CCompPosnMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    if (id == 199) {
        // Infinity is accepted too, and FormatString then reports "NO SOLUTION".
        m_dStdDev = value;
        return 1;
    }
    if (NumericForward(id)) {
        CObsMsg* obs = GetObservation(index);
        if (obs == nullptr) return 1;
        // This changes the observation object itself, not a copy held by the position, so whoever
        // else uses that object sees the new value.
        return obs->SetMemberValue(ObservationId(id), 0, value);
    }
    return CPosnMsg::SetMemberValue(id, index, value);
}

// --- Position list ---------------------------------------------------------------------------------------

CPosnListMsg::CPosnListMsg() { m_strMsgName = "VLK~PosnList"; }

CPosnListMsg::~CPosnListMsg() = default;

void CPosnListMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The number of entries goes in front of them, because the loading loop has no other sign
        // of where the list ends.
        ar << uint8_t(1) << m_strListName << m_strOldListName << static_cast<uint32_t>(m_arrList.size());
        for (const std::string& s : m_arrList) ar << s;
    } else {
        ReadVersion(ar, 1, "CPosnListMsg");
        // Loading replaces the list. Without this, reading into a message already in use would
        // append to its old entries.
        m_arrList.clear();
        ar >> m_strListName >> m_strOldListName;
        int32_t count = 0;
        ar >> count;
        // A count of zero or less leaves the list empty. The list grows as the strings arrive; no
        // room is reserved from the count.
        for (int32_t i = 0; i < count; ++i) {
            std::string s;
            ar >> s;
            m_arrList.push_back(std::move(s));
        }
    }
    CMsg::Serialize(ar);
}

int CPosnListMsg::GetVersion(std::string* out) {
    if (out == nullptr) return 0;
    *out = "1.0.0.0";
    return 1;
}

int CPosnListMsg::GetInstanceIdentifier(std::string* out) {
    if (out == nullptr) return 0;
    // As long as the list name is empty, the identifier is empty too and is built again at each
    // call. Once it has text it is kept, and a renamed list needs a call of SetInstanceIdentifier.
    if (m_strInstanceIdentifier.empty()) SetInstanceIdentifier();
    *out = m_strInstanceIdentifier;
    return 1;
}

int CPosnListMsg::SetInstanceIdentifier() {
    // The names are used as they are, without a type prefix. An empty old name also empties the
    // old identifier, whereas CObsMsg leaves its old one standing.
    m_strInstanceIdentifier = m_strListName;
    m_strOldInstanceIdentifier = m_strOldListName;
    return 1;
}

// Takes over the name and the entries only. The old list name, the identifiers already built and
// the rest of the CMsg part stay those of this message.
void CPosnListMsg::Copy(CPosnListMsg& source) {
    m_strListName = source.m_strListName;
    m_arrList = source.m_arrList;
}

// --- Processed profile -------------------------------------------------------------------------------------

CProfProcessedMsg::CProfProcessedMsg() : m_dPoints{}, m_nPipePositionStatus(0), m_nPipeBuriedStatus(0), m_dBurial{} {
    m_strMsgName = "PRX~ProfProcessed";
    m_nType = 2;
}

CProfProcessedMsg::~CProfProcessedMsg() = default;

void CProfProcessedMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(1);
        // The arrays are written without a length, so their sizes are part of the version 1
        // layout. The two status fields stand between them, and reading follows the same order.
        for (double v : m_dPoints) ar << v;
        ar << m_nPipePositionStatus << m_nPipeBuriedStatus;
        for (double v : m_dBurial) ar << v;
    } else {
        ReadVersion(ar, 1, "CProfProcessedMsg");
        for (double& v : m_dPoints) ar >> v;
        ar >> m_nPipePositionStatus >> m_nPipeBuriedStatus;
        for (double& v : m_dBurial) ar >> v;
    }
    CPosnMsg::Serialize(ar);
}

CMsg& CProfProcessedMsg::operator=(CMsg& source) {
    if (&source == this) return *this;
    // The position part is copied for any source; the profile fields follow only if the source is
    // a processed profile too.
    CPosnMsg::operator=(source);
    if (auto* p = dynamic_cast<CProfProcessedMsg*>(&source)) {
        // The bounds match the id ranges in ProfReal: 199 to 224 makes 26 values, 227 to 230 makes
        // 4.
        for (int i = 0; i < 26; ++i) m_dPoints[i] = p->m_dPoints[i];
        m_nPipePositionStatus = p->m_nPipePositionStatus;
        m_nPipeBuriedStatus = p->m_nPipeBuriedStatus;
        for (int i = 0; i < 4; ++i) m_dBurial[i] = p->m_dBurial[i];
    }
    return *this;
}

int CProfProcessedMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    AppendRows(rows, kProfRows);
    return CPosnMsg::GetMemberDefinitions(rows);
}

namespace {

double* ProfReal(CProfProcessedMsg& m, uint16_t id) {
    // Id 199 is element 0 and id 224, the pipe diameter, is element 25.
    if (id >= 199 && id <= 224) return &m.m_dPoints[id - 199];
    // The second array starts again at 0: 227 is the depth of burial and 230 is element 3. Ids 225
    // and 226 fall between the ranges because they are integers, and get null here.
    if (id >= 227 && id <= 230) return &m.m_dBurial[id - 227];
    return nullptr;
}

}  // namespace

int CProfProcessedMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    if (double* v = ProfReal(*this, id)) return PutReal(format, *v, out);
    if (id == 225) {
        static const char* const kTexts[] = {"Manual", "Pipe Tracker", "Automatic"};
        // The check keeps the index within the three texts. Another status, which SetMemberValue
        // does accept, returns 1 without writing a text.
        if (m_nPipePositionStatus < 0 || m_nPipePositionStatus > 2) return 1;  // no text: left as it was
        return PutText(format, kTexts[m_nPipePositionStatus], out);
    }
    // Any value other than 0 counts as buried, negative ones included.
    if (id == 226) return PutText(format, m_nPipeBuriedStatus == 0 ? "Exposed" : "Buried", out);
    return CPosnMsg::FormatString(id, index, format, out);
}

int CProfProcessedMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    if (double* v = ProfReal(*this, id)) return CopyBytes(v, 8, out);
    // The two integers are copied at their own widths, 2 and 4 bytes, as listed in kProfRows.
    if (id == 225) return CopyBytes(&m_nPipePositionStatus, 2, out);
    if (id == 226) return CopyBytes(&m_nPipeBuriedStatus, 4, out);
    return CPosnMsg::MemberCopy(id, index, out);
}

int CProfProcessedMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    if (double* v = ProfReal(*this, id)) {
        *out = *v;
        return 1;
    }
    if (id == 225) {
        *out = m_nPipePositionStatus;
        return 1;
    }
    if (id == 226) {
        *out = m_nPipeBuriedStatus;
        return 1;
    }
    return CPosnMsg::GetMemberValue(id, index, out);
}

int CProfProcessedMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    if (double* v = ProfReal(*this, id)) {
        *v = value;
        return 1;
    }
    if (id == 225) {
        // Limited to the 16-bit range but not to 0..2: 40000 stores 32767, and 1.9 stores 1, "Pipe
        // Tracker".
        m_nPipePositionStatus = Truncate<int16_t>(value);
        return 1;
    }
    if (id == 226) {
        // Fractions are cut first, so 0.9 stores 0 and reads "Exposed".
        m_nPipeBuriedStatus = Truncate<int32_t>(value);
        return 1;
    }
    return CPosnMsg::SetMemberValue(id, index, value);
}
