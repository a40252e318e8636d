// CPosnMsg: a named position with attitude and headings, its geometry helpers and the position-offset body.
#include <cmath>
#include <cstring>

#include "msg/messages.hpp"
#include "msg_internal.hpp"
#include "pxdll/PXdll.h"
#include "schemix/msgfmt.hpp"

using namespace msg_detail;

namespace {

// Holds one position with its attitude and headings and offers it in three forms: a versioned
// archive record, values addressed by member id, and a binary body sent under another message
// name. The ids in this table are the ones PosnReal maps to fields, so the format, copy, read and
// write methods share one mapping and pass unknown ids to CMsg. Grid and true heading are tied
// together by the convergence, and the heading setters derive one from the other. The sending path
// builds the body layout once, caches it in g_offsetLayout, publishes it and then sends the filled
// body.
const MsgMemberDef kPosnRows[] = {{100, 256, "Name"},      {101, 2, "Type"},         {102, 8, "East"},
                                  {103, 8, "North"},       {104, 8, "Depth"},        {105, 8, "Pitch"},
                                  {106, 8, "Roll"},        {107, 8, "Grid Heading"}, {108, 8, "True Heading"},
                                  {109, 8, "Convergence"}, {110, 8, "Latitude"},     {111, 8, "Longitude"},
                                  {0, 0, nullptr}};

// 180/pi; Polar uses it to turn the atan2 result into degrees.
constexpr double kDegPerRad = 57.29577951308232;
// pi/180, the inverse factor, used by ApplyPRH before the sines and cosines.
constexpr double kRadPerDeg = 0.017453292519943295;

// The wrap of the heading setters: the result lies in [0, 360) whatever the input.
double Wrap360(double v) {
    double r = std::fmod(v + 360.0, 360.0);
    // fmod keeps the sign of its first argument, so an input below -360 still leaves a negative
    // rest: -400 gives -40 and then 320. The next test keeps 360 itself out of the result should
    // the addition come to it.
    if (r < 0) r += 360.0;
    if (r >= 360.0) r -= 360.0;
    return r;
}

}  // namespace

CPosnMsg::CPosnMsg()
    : m_nType(0),
      m_dEast(0),
      m_dNorth(0),
      m_dDepth(0),
      m_dPitch(0),
      m_dRoll(0),
      m_dTrueHdg(0),
      m_dGridHdg(0),
      m_dConvergence(0),
      m_dLatitude(0),
      m_dLongitude(0) {
    m_strMsgName = "PRX~Position";
}

CPosnMsg::~CPosnMsg() = default;

// The storing order must match the reading order below field by field. Newer fields were put in
// front of the older ones, so a change to the layout needs a higher version number in both
// branches as well as a matching test when reading.
void CPosnMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << uint8_t(4) << m_strPrefix << m_strOldPrefix << m_dLatitude << m_dLongitude << m_strOldName << m_strName
           << m_nType << m_dEast << m_dNorth << m_dDepth << m_dPitch << m_dRoll << m_dTrueHdg << m_dGridHdg
           << m_dConvergence;
    } else {
        const uint8_t version = ReadVersion(ar, 4, "CPosnMsg");
        // Bodies below version 4 carry no prefixes. Clearing first keeps a prefix from the
        // object's previous content out of the loaded position.
        m_strPrefix.clear();
        m_strOldPrefix.clear();
        // The tests run from the newest fields to the oldest because that is their order in the
        // stream. A version 2 body, for example, skips both prefixes and the latitude pair and
        // starts with m_strOldName.
        if (version >= 4) ar >> m_strPrefix >> m_strOldPrefix;
        if (version >= 3) ar >> m_dLatitude >> m_dLongitude;
        if (version >= 2) ar >> m_strOldName;
        ar >> m_strName >> m_nType >> m_dEast >> m_dNorth >> m_dDepth >> m_dPitch >> m_dRoll >> m_dTrueHdg >>
            m_dGridHdg >> m_dConvergence;
    }
    // The base part follows the position fields in both directions, so this call has to stay last.
    CMsg::Serialize(ar);
}

CMsg& CPosnMsg::operator=(CMsg& source) {
    if (&source == this) return *this;
    CMsg::operator=(source);
    // The source arrives as a plain CMsg. When it is another message type the cast gives null and
    // just the base part is assigned.
    if (auto* p = dynamic_cast<CPosnMsg*>(&source)) {
        m_strName = p->m_strName;
        m_strPrefix = p->m_strPrefix;
        m_strOldName = p->m_strOldName;
        m_strOldPrefix = p->m_strOldPrefix;
        m_nType = p->m_nType;
        m_dEast = p->m_dEast;
        m_dNorth = p->m_dNorth;
        m_dDepth = p->m_dDepth;
        m_dPitch = p->m_dPitch;
        m_dRoll = p->m_dRoll;
        m_dTrueHdg = p->m_dTrueHdg;
        m_dGridHdg = p->m_dGridHdg;
        m_dConvergence = p->m_dConvergence;
        m_dLatitude = p->m_dLatitude;
        m_dLongitude = p->m_dLongitude;
    }
    return *this;
}

int CPosnMsg::GetVersion(std::string* out) {
    if (out == nullptr) return 0;
    *out = "1.0.0.0";
    return 1;
}

// The identifier is built on first use and then kept. After a change of name or prefix it stays as
// it was until SetInstanceIdentifier runs again.
int CPosnMsg::GetInstanceIdentifier(std::string* out) {
    if (out == nullptr) return 0;
    if (m_strInstanceIdentifier.empty()) SetInstanceIdentifier();
    *out = m_strInstanceIdentifier;
    return 1;
}

// Joins prefix and name with a slash, or uses the bare name when there is no prefix: "A" and "B"
// give "A/B". The old identifier is built the same way from the old parts, so SendKorvanePosn can
// withdraw the earlier publication.
int CPosnMsg::SetInstanceIdentifier() {
    m_strInstanceIdentifier = m_strPrefix.empty() ? m_strName : m_strPrefix + "/" + m_strName;
    if (m_strOldPrefix.empty() && m_strOldName.empty()) return 1;
    // An empty old part counts as unchanged and falls back on the current one. With prefix "A",
    // name "B" and just an old name "C", the old identifier becomes "A/C".
    const std::string& prefix = !m_strOldPrefix.empty() ? m_strOldPrefix : m_strPrefix;
    const std::string& name = !m_strOldName.empty() ? m_strOldName : m_strName;
    m_strOldInstanceIdentifier = prefix.empty() ? name : prefix + "/" + name;
    return 1;
}

// Appends the position rows before the base rows, to the same list.
int CPosnMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    AppendRows(rows, kPosnRows);
    return CMsg::GetMemberDefinitions(rows);
}

namespace {

// Returns a pointer to the live field, so one mapping serves reading as well as writing. Null
// means the id is not one of the double members, and callers then try their other cases or the
// base class.
double* PosnReal(CPosnMsg& m, uint16_t id) {
    switch (id) {
    case 102: return &m.m_dEast;
    case 103: return &m.m_dNorth;
    case 104: return &m.m_dDepth;
    case 105: return &m.m_dPitch;
    case 106: return &m.m_dRoll;
    case 107: return &m.m_dGridHdg;
    case 108: return &m.m_dTrueHdg;
    case 109: return &m.m_dConvergence;
    case 110: return &m.m_dLatitude;
    case 111: return &m.m_dLongitude;
    default: return nullptr;
    }
}

// Picks the members that go through PutAngle: both headings, latitude and longitude. Pitch, roll
// and convergence are formatted as plain reals.
bool IsAngle(uint16_t id) { return id == 107 || id == 108 || id == 110 || id == 111; }

}  // namespace

// The type is shown as the text of GetTypeString, whereas MemberCopy hands out its raw two bytes.
int CPosnMsg::FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    if (id == 100) return PutText(format, m_strName, out);
    if (id == 101) {
        std::string type;
        GetTypeString(&type);
        return PutText(format, type, out);
    }
    if (double* v = PosnReal(*this, id)) return IsAngle(id) ? PutAngle(format, *v, out) : PutReal(format, *v, out);
    return CMsg::FormatString(id, index, format, out);
}

// The byte counts follow the sizes in kPosnRows, so the caller's buffer needs 2 bytes for the type
// and 8 for a real.
int CPosnMsg::MemberCopy(uint16_t id, uint16_t index, void* out) {
    if (out == nullptr) return 0;
    if (id == 100) return CopyText(m_strName, out);
    if (id == 101) return CopyBytes(&m_nType, 2, out);
    if (double* v = PosnReal(*this, id)) return CopyBytes(v, 8, out);
    return CMsg::MemberCopy(id, index, out);
}

int CPosnMsg::GetMemberValue(uint16_t id, uint16_t index, double* out) {
    if (out == nullptr) return 0;
    if (double* v = PosnReal(*this, id)) {
        *out = *v;
        return 1;
    }
    // Name and type have no numeric form here. They are refused at once instead of being passed to
    // CMsg.
    if (id == 100 || id == 101) return 0;
    return CMsg::GetMemberValue(id, index, out);
}

// Writes just the addressed field. Setting id 107 leaves the true heading as it is; SetGridHdg is
// the way to change both together.
int CPosnMsg::SetMemberValue(uint16_t id, uint16_t index, double value) {
    if (double* v = PosnReal(*this, id)) {
        *v = value;
        return 1;
    }
    if (id == 100 || id == 101) return 0;
    return CMsg::SetMemberValue(id, index, value);
}

// Narrower than operator=: the CMsg part, the old name and prefix, and latitude and longitude of
// this object stay untouched.
void CPosnMsg::Copy(CPosnMsg& source) {
    m_strName = source.m_strName;
    m_strPrefix = source.m_strPrefix;
    m_nType = source.m_nType;
    m_dEast = source.m_dEast;
    m_dNorth = source.m_dNorth;
    m_dDepth = source.m_dDepth;
    m_dPitch = source.m_dPitch;
    m_dRoll = source.m_dRoll;
    m_dTrueHdg = source.m_dTrueHdg;
    m_dGridHdg = source.m_dGridHdg;
    m_dConvergence = source.m_dConvergence;
}

// --- Geometry -------------------------------------------------------------------------------------

void CPosnMsg::Polar(double east1, double north1, double east2, double north2, double* range, double* bearing) {
    const double dE = east2 - east1;
    const double dN = north2 - north1;
    double b;
    // Away from a purely east-west line, atan2 with east first gives a bearing clockwise from
    // north. East -1 and north 1 give -45, which becomes 315.
    if (std::fabs(dN) >= 1e-10) {
        b = std::fmod(std::atan2(dE, dN) * kDegPerRad + 360.0, 360.0);
    } else if (dE > 0) {
        b = 90.0;
    } else if (dE < 0) {
        b = 270.0;
    } else {
        // Coincident points report 360, while a point due north comes out of the branch above as
        // 0, so the two can be told apart.
        b = 360.0;
    }
    // Either output may be null when the caller needs just the other value. East 3 and north 4
    // give a range of 5.
    if (bearing != nullptr) *bearing = b;
    if (range != nullptr) *range = std::sqrt(dN * dN + dE * dE);
}

// The grid heading is taken as the fixed one, and the true heading is derived again from it. Grid
// 10 with convergence 15 gives -5, wrapped to 355.
void CPosnMsg::SetConvergence(double convergence) {
    m_dConvergence = convergence;
    m_dTrueHdg = Wrap360(m_dGridHdg - convergence);
}

void CPosnMsg::SetGridHdg(double gridHeading) {
    m_dGridHdg = gridHeading;
    m_dTrueHdg = Wrap360(gridHeading - m_dConvergence);
}

// Inverse of SetGridHdg: true 355 with convergence 15 gives 370, wrapped to 10. The heading passed
// in is stored unwrapped; just the derived one is brought into [0, 360).
void CPosnMsg::SetTrueHdg(double trueHeading) {
    m_dTrueHdg = trueHeading;
    m_dGridHdg = Wrap360(trueHeading + m_dConvergence);
}

// Rotates the point in place by roll about y, then pitch about x, then grid heading about z. The
// order matters, as these rotations do not commute. With heading 90 and no pitch or roll, (0, 1,
// 0) becomes (1, 0, 0). If one pointer is null, nothing is changed.
void CPosnMsg::ApplyPRH(double* x, double* y, double* z) {
    if (x == nullptr || y == nullptr || z == nullptr) return;
    const double r = -m_dRoll * kRadPerDeg;
    const double p = m_dPitch * kRadPerDeg;
    const double h = -m_dGridHdg * kRadPerDeg;
    // Results go to new variables because both coordinates of a rotation need the values from
    // before it.
    const double x1 = std::cos(r) * *x + std::sin(r) * *z;
    const double z1 = std::cos(r) * *z - std::sin(r) * *x;
    const double y1 = std::cos(p) * *y + std::sin(p) * z1;
    const double z2 = std::cos(p) * z1 - std::sin(p) * *y;
    const double x2 = std::cos(h) * x1 - std::sin(h) * y1;
    const double y2 = std::cos(h) * y1 + std::sin(h) * x1;
    *x = x2;
    *y = y2;
    *z = z2;
}

// Straight-line distance including depth. A null partner gives 0, the same as a coincident
// position.
double CPosnMsg::DistanceFrom(CPosnMsg* other) {
    if (other == nullptr) return 0.0;
    const double dE = m_dEast - other->m_dEast;
    const double dN = m_dNorth - other->m_dNorth;
    const double dD = m_dDepth - other->m_dDepth;
    return std::sqrt(dE * dE + dN * dN + dD * dD);
}

// Bit 0 chooses the base word and bit 1 adds the suffix, so type 2 gives "MANUAL+OFFSET" and type
// 3 "COMPUTED+OFFSET". Higher bits are ignored.
void CPosnMsg::GetTypeString(std::string* out) {
    if (out == nullptr) return;
    *out = (m_nType & 1) ? "COMPUTED" : "MANUAL";
    if (m_nType & 2) *out += "+OFFSET";
}

// --- Position-offset body ---------------------------------------------------------------------------

namespace {

msgfielddef Field(uint8_t type, uint8_t purpose, const char* name) {
    msgfielddef f{};
    f.type = type;
    f.purpose = purpose;
    // A struct opener gets a count of 1; scalars and struct ends get 0.
    f.count = (type == FT_STRUCT) ? 1 : 0;
    f.name = name;
    return f;
}

// Lists the body in order, with nested structs bracketed by FT_STRUCT and FT_STRUCT_END. Each of
// the two groups adds 17 entries, its own pair plus three blocks of five, so the list has 39 in
// total. The sequence has to agree with PositionOffsetBody, which SendKorvanePosn fills.
std::vector<msgfielddef> OffsetFields() {
    std::vector<msgfielddef> f;
    f.push_back(Field(FT_DOUBLE, FP_GPS, "Time"));
    f.push_back(Field(FT_LONG, FP_NONE, "AvailFlags"));
    for (const char* group : {"Position", "FilterPos"}) {
        f.push_back(Field(FT_STRUCT, FP_NONE, group));
        for (const char* block : {"LocalENH", "LocalGeog", "WGS84Geog"}) {
            f.push_back(Field(FT_STRUCT, FP_NONE, block));
            // Compares the text, since equal string literals need not share an address.
            const bool enh = std::strcmp(block, "LocalENH") == 0;
            f.push_back(Field(FT_DOUBLE, FP_NONE, enh ? "Easting" : "Latitude"));
            f.push_back(Field(FT_DOUBLE, FP_NONE, enh ? "Northing" : "Longitude"));
            f.push_back(Field(FT_DOUBLE, FP_NONE, "Height"));
            f.push_back(Field(FT_STRUCT_END, FP_NONE, nullptr));
        }
        f.push_back(Field(FT_STRUCT_END, FP_NONE, nullptr));
    }
    f.push_back(Field(FT_FLOAT, FP_HEADING, "GridHding"));
    f.push_back(Field(FT_FLOAT, FP_HEADING, "TrueHding"));
    f.push_back(Field(FT_LONG, FP_NONE, "ValidFlags"));
    return f;
}

// Owned here: set once by OffsetLayout after a successful build and given back by
// ReleaseOffsetLayout.
msgfmt* g_offsetLayout = nullptr;

// Builds the layout on the first call and returns the cached one afterwards. A failed build leaves
// the cache null, so the next call tries again.
const msgfmt* OffsetLayout() {
    if (g_offsetLayout != nullptr) return g_offsetLayout;
    const std::vector<msgfielddef> fields = OffsetFields();
    if (SchemixStart(4) != SCX_OK) {
        SchemixAbort();
        return nullptr;
    }
    if (SchemixAddFields(fields.data(), static_cast<uint32_t>(fields.size())) != SCX_OK) {
        SchemixAbort();
        return nullptr;
    }
    msgfmt* block = nullptr;
    uint32_t length = 0;
    if (SchemixFinish(kPositionOffsetBodySize, &block, &length) != SCX_OK) {
        SchemixRelease(block);
        return nullptr;
    }
    g_offsetLayout = block;
    return g_offsetLayout;
}

}  // namespace

extern "C" const msgfmt* MsgPositionOffsetLayout() { return OffsetLayout(); }

namespace msg_detail {
// Resetting the pointer lets a later OffsetLayout call build anew. Layout pointers handed out
// earlier must not be used after this.
void ReleaseOffsetLayout() {
    SchemixRelease(g_offsetLayout);
    g_offsetLayout = nullptr;
}
}  // namespace msg_detail

int CPosnMsg::SendKorvanePosn() {
    const msgfmt* layout = OffsetLayout();
    // Leaves before the message name is swapped, so there is nothing to restore here.
    if (layout == nullptr) return 0;
    // The object borrows another message name for this one sending. The exits after this point
    // have to put the saved name back.
    const std::string saved = m_strMsgName;
    m_strMsgName = "PRX~PositionOffset";
    // Rebuilds both identifiers so that a rename since the last use takes effect before they are
    // compared.
    SetInstanceIdentifier();
    if (!m_strOldInstanceIdentifier.empty() && m_strOldInstanceIdentifier != m_strInstanceIdentifier)
        Unpublish(m_strOldInstanceIdentifier);
    // A body whose publication cannot be declared would only be dropped by the broker.
    if (!Publish(layout)) {
        m_strMsgName = saved;
        return 0;
    }
    PositionOffsetBody body{};  // every other byte zero
    body.Time = m_dTime;
    body.AvailFlags = 0x386;
    // The body carries height, the negative of depth: a depth of 25 is sent as -25. FilterPos and
    // the WGS84Geog block are not filled and stay zero.
    body.Position.LocalENH = {m_dEast, m_dNorth, -m_dDepth};
    body.Position.LocalGeog = {m_dLatitude, m_dLongitude, -m_dDepth};
    // The layout declares the headings as FT_FLOAT, hence the narrowing from double.
    body.GridHding = static_cast<float>(m_dGridHdg);
    body.TrueHding = static_cast<float>(m_dTrueHdg);
    body.ValidFlags = 1;
    const int r = PX_SendMessage(m_strMsgName.c_str(), m_strInstanceIdentifier.c_str(), &body, sizeof body);
    m_strMsgName = saved;
    return r;
}
