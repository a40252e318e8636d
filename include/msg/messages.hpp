// The message classes of Msg: observations, positions, transponders, computed positions,
// position lists, processed profiles, targets and COP parameters.
//
// Every class follows CMsg (msg/msg.hpp): its archive form is its own version byte and
// fields, then its parent's part; its members answer the member-access protocol under
// the ids listed with each class. GetVersion gives "1.0.0.0".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msg/msg.hpp"

// --- Observations ------------------------------------------------------------------

/// "RAW~Observation": one survey observation at one point or between two.
class MSG_API CObsMsg : public CMsg {
public:
    enum Type : uint16_t {
        Range = 1,
        Depth,
        East,
        North,
        Pitch,
        Roll,
        Heading,
        XOffset,
        YOffset,
        ZOffset,
        Baseline,
        Bearing
    };
    CObsMsg();
    ~CObsMsg() override;
    MSG_ASSIGNMENT(CObsMsg);

    void Serialize(CArchive& ar) override;
    int GetVersion(std::string* out) override;
    int GetInstanceIdentifier(std::string* out) override;
    int SetInstanceIdentifier() override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;

    int SetId();
    int SetOldId();
    /// The type's text; NULL or a type outside 1 to 12 leaves the text unchanged.
    void GetTypeString(std::string* out);
    void AssignWeight();
    void SetStatusBit(int bit, int value);
    int GetStatusBit(int bit);
    /// Types 1 and 8 to 12 relate two points.
    bool IsPairType() const;

    std::string m_strId;
    std::string m_strOldId;
    uint16_t m_nType;
    double m_dValue;
    std::string m_strSource;
    std::string m_strTarget;
    std::string m_strOldSource;
    std::string m_strOldTarget;
    double m_dWeight;
    double m_dScaleFactor;
    double m_dCorrection;
    double m_dResidual;
    uint32_t m_nTimeOut;
    uint32_t m_nStatus;  ///< bit 0 timed out, bit 1 used in the computation
};

/// "RAW~AcousticObservation": a range with its acoustic figures.
class MSG_API CAcObsMsg : public CObsMsg {
public:
    CAcObsMsg();
    ~CAcObsMsg() override;
    MSG_ASSIGNMENT(CAcObsMsg);

    void Serialize(CArchive& ar) override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;

    double m_dSpeedOfSound;
    double m_dTwoWayMs;
    uint32_t m_nHoldCount;
};

// --- Positions -------------------------------------------------------------------------

/// "PRX~Position": a named position with attitude and headings (degrees).
class MSG_API CPosnMsg : public CMsg {
public:
    CPosnMsg();
    ~CPosnMsg() override;
    MSG_ASSIGNMENT(CPosnMsg);

    void Serialize(CArchive& ar) override;
    /// The base assignment, then every member when the source is a position.
    CMsg& operator=(CMsg& source) override;
    int GetVersion(std::string* out) override;
    int GetInstanceIdentifier(std::string* out) override;
    int SetInstanceIdentifier() override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;
    /// Publishes the position as a 168-byte "PRX~PositionOffset" body.
    virtual int SendKorvanePosn();
    /// Name, prefix, type and the eight values from east to convergence (latitude, longitude
    /// and the old name and prefix stay as they are).
    virtual void Copy(CPosnMsg& source);

    /// Range and bearing (degrees, 0 to 360; coincident points give 360) from point 1 to point 2.
    static void Polar(double east1, double north1, double east2, double north2, double* range, double* bearing);
    void SetConvergence(double convergence);
    void SetGridHdg(double gridHeading);
    void SetTrueHdg(double trueHeading);
    /// Rotates a vector by roll, pitch and grid heading.
    void ApplyPRH(double* x, double* y, double* z);
    double DistanceFrom(CPosnMsg* other);
    /// "COMPUTED" or "MANUAL", then "+OFFSET" when the offset was applied.
    void GetTypeString(std::string* out);

    std::string m_strName;
    std::string m_strPrefix;
    std::string m_strOldName;
    std::string m_strOldPrefix;
    uint16_t m_nType;  ///< bit 0 computed, bit 1 offset applied
    double m_dEast;
    double m_dNorth;
    double m_dDepth;  ///< positive down
    double m_dPitch;
    double m_dRoll;
    double m_dTrueHdg;
    double m_dGridHdg;
    double m_dConvergence;  ///< grid heading = true heading + convergence
    double m_dLatitude;
    double m_dLongitude;
};

/// Size of the "PRX~PositionOffset" body.
inline constexpr uint32_t kPositionOffsetBodySize = 168;

/// The "PRX~PositionOffset" body as SendKorvanePosn sends it: 168 bytes, alignment 4, in the
/// machine's byte order; member names are the field names of its layout.
#pragma pack(push, 4)
struct PositionOffsetENH {
    double Easting;
    double Northing;
    double Height;
};
struct PositionOffsetGeog {
    double Latitude;
    double Longitude;
    double Height;
};
struct PositionOffsetBlock {
    PositionOffsetENH LocalENH;
    PositionOffsetGeog LocalGeog;
    PositionOffsetGeog WGS84Geog;
};
struct PositionOffsetBody {
    double Time;         ///< seconds since 1980-01-06 00:00
    int32_t AvailFlags;  ///< 0x386
    PositionOffsetBlock Position;
    PositionOffsetBlock FilterPos;  ///< sent as zeros
    float GridHding;
    float TrueHding;
    int32_t ValidFlags;  ///< 1
};
#pragma pack(pop)
static_assert(sizeof(PositionOffsetBody) == kPositionOffsetBodySize);
/// The layout of the "PRX~PositionOffset" body as Msg publishes it (built once per process;
/// NULL when it cannot be built). Owned by the library.
extern "C" MSG_API const msgfmt* MsgPositionOffsetLayout();

/// "PRX~ComputedPosition": a position computed from observations (its dependencies).
class MSG_API CCompPosnMsg : public CPosnMsg {
public:
    CCompPosnMsg();
    ~CCompPosnMsg() override;
    MSG_ASSIGNMENT(CCompPosnMsg);

    void Serialize(CArchive& ar) override;
    CMsg& operator=(CMsg& source) override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;

    int AddObservation(CObsMsg& observation);
    int RemoveObservation(CObsMsg* observation);
    /// Observation number `index` in the order of the dependencies; NULL past the end.
    CObsMsg* GetObservation(uint16_t index);

    double m_dStdDev;  ///< +infinity: no solution
};

/// "VLK~PosnList": a named list of texts.
class MSG_API CPosnListMsg : public CMsg {
public:
    CPosnListMsg();
    ~CPosnListMsg() override;
    MSG_ASSIGNMENT(CPosnListMsg);

    void Serialize(CArchive& ar) override;
    int GetVersion(std::string* out) override;
    int GetInstanceIdentifier(std::string* out) override;
    int SetInstanceIdentifier() override;
    virtual void Copy(CPosnListMsg& source);

    std::string m_strListName;
    std::string m_strOldListName;
    std::vector<std::string> m_arrList;
};

/// "PRX~ProfProcessed": a processed cross profile of a pipe and its trench.
class MSG_API CProfProcessedMsg : public CPosnMsg {
public:
    CProfProcessedMsg();
    ~CProfProcessedMsg() override;
    MSG_ASSIGNMENT(CProfProcessedMsg);

    void Serialize(CArchive& ar) override;
    CMsg& operator=(CMsg& source) override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;

    /// Ids 199 to 224, indexed by id - 199.
    double m_dPoints[26];
    int16_t m_nPipePositionStatus;  ///< id 225: 0 manual, 1 pipe tracker, 2 automatic
    int32_t m_nPipeBuriedStatus;    ///< id 226: 0 exposed, else buried
    /// Ids 227 to 230.
    double m_dBurial[4];
};

// --- Transponders ----------------------------------------------------------------------

/// "PRX~StaticTransponder": one transponder.
class MSG_API CTransMsg : public CMsg {
public:
    CTransMsg();
    ~CTransMsg() override;
    MSG_ASSIGNMENT(CTransMsg);

    void Serialize(CArchive& ar) override;
    int GetVersion(std::string* out) override;
    int SetInstanceIdentifier() override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;

    std::string m_strName;
    std::string m_strOldName;
    uint16_t m_nAddress;
    double m_dDepth;
    double m_dPitch;
    double m_dRoll;
    double m_dTemperature;
    double m_dDepthCO;
    double m_dPitchCO;
    double m_dRollCO;
    double m_dTemperatureCO;
    uint32_t m_nIRF;
    uint32_t m_nTurnAround;
    uint32_t m_nInterrogationMode[3];  ///< flags CIF, IIF, USBL
    uint32_t m_nType;                  ///< 0 Beacon, 1 DMT, 2 Hydrophone, 3 MiniBeacon
    uint32_t m_nPositioningMethod;

protected:
    /// Texts of the transponder kinds, shared with the ranges of a mobile transponder.
    static int FormatIrf(uint32_t type, uint32_t irf, const char* format, std::string* out);
    static int FormatTurnAround(uint32_t type, uint32_t turnAround, const char* format, std::string* out);
    static int FormatInterrogation(uint32_t type, const uint32_t* flags, std::string* out);
    static int FormatMethod(uint32_t type, uint32_t method, std::string* out);
    static int FormatType(uint32_t type, std::string* out);
};

/// One range of a mobile transponder to another transponder (never sent alone).
class MSG_API CTransRange : public CTransMsg {
public:
    CTransRange();
    ~CTransRange() override;
    MSG_ASSIGNMENT(CTransRange);

    /// Only the range's own values, without any parent part.
    void Serialize(CArchive& ar) override;

    std::string m_strRangeName;
    uint16_t m_nRangeAddress;
    double m_dRange;
    double m_dTwoWayMs;
    double m_dSpeedOfSound;
    uint16_t m_nHolds;
    double m_dRangeDepth;
    double m_dRangePitch;
    double m_dRangeRoll;
    double m_dRangeTemperature;
    double m_dRangeDepthCO;
    double m_dRangePitchCO;
    double m_dRangeRollCO;
    double m_dRangeTemperatureCO;
    uint32_t m_nRangeIRF;
    uint32_t m_nRangeTurnAround;
    uint32_t m_nRangeInterrogationMode[3];
    uint32_t m_nRangeType;
    uint32_t m_nRangePositioningMethod;
};

/// "PRX~MobileTransponder": a transponder with its ranges to others (owned).
class MSG_API CMobTransMsg : public CTransMsg {
public:
    CMobTransMsg();
    ~CMobTransMsg() override;
    MSG_ASSIGNMENT(CMobTransMsg);

    void Serialize(CArchive& ar) override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;

    void ClearRanges();

    std::vector<CTransRange*> m_arrRanges;

protected:
    CTransRange* GetRange(int index);
};

// --- Targets and COP ---------------------------------------------------------------------

/// "PRX~Target": offset, range and bearing of a target from a reference position.
class MSG_API CTargMsg : public CMsg {
public:
    CTargMsg();
    ~CTargMsg() override;
    MSG_ASSIGNMENT(CTargMsg);

    void Serialize(CArchive& ar) override;
    int GetVersion(std::string* out) override;
    int GetInstanceIdentifier(std::string* out) override;
    int SetInstanceIdentifier() override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    using CMsg::FormatString;

    std::string m_strName;
    std::string m_strPrefix;
    std::string m_strReference;
    double m_dDeltaX;
    double m_dDeltaY;
    double m_dDeltaZ;
    double m_dRange;
    double m_dBearing;
    std::string m_strOldName;
    std::string m_strOldPrefix;
    std::string m_strOldReference;
};

/// "Standard COP Parameters": event counter, NMEA checksum, time-zone offset and local time.
class MSG_API CCopMsg : public CMsg {
public:
    CCopMsg();
    ~CCopMsg() override;
    MSG_ASSIGNMENT(CCopMsg);

    void Serialize(CArchive& ar) override;
    int GetVersion(std::string* out) override;
    int GetInstanceIdentifier(std::string* out) override;
    int SetInstanceIdentifier() override;
    int GetMemberDefinitions(MsgMemberDefs* rows) override;
    int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out) override;
    int MemberCopy(uint16_t id, uint16_t index, void* out) override;
    int GetMemberValue(uint16_t id, uint16_t index, double* out) override;
    int SetMemberValue(uint16_t id, uint16_t index, double value) override;
    void UpdateTime() override;
    using CMsg::FormatString;

    uint32_t m_nEventCounter;
    uint8_t m_nChecksum;       ///< local only: not part of the archive form
    double m_dTimeZoneOffset;  ///< seconds
    double m_dLocalTime;
};
