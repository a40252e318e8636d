// Msg, the message class library: CMsg, the base of every message object, and the message factory.
//
// A message object holds a time stamp (seconds since 1980-01-06 00:00 UTC), the
// parts of its broker key, its data in encoded form (the archive bytes) and a set
// of dependent messages that it owns. It encodes itself into the archive form
// (each class's own version byte and fields first, its parent's part after, the
// base part last), publishes and sends that encoding through PXdll, receives a
// delivery into its fields and decodes it again. A member-access protocol by
// numeric id lets generic viewers list, print, copy, read and write the members
// of any message without knowing its class.
//
// The calling thread must have registered with the broker (PX_RegisterClient)
// before any broker operation. The library has no thread and no locks: use it
// from one thread at a time. Texts are 8-bit strings (std::string).
//
// Decode and the loading Serialize raise orvek::framework::CArchiveException
// (bad-schema with the class name as its text, or end-of-file): callers that
// decode received data catch it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/archive.hpp"
#include "msg/export.hpp"
#include "schemix/msgfmt.hpp"

/// One member definition row: id, size as MemberCopy writes it (1, 2, 4, 8, 12,
/// or 256 for a text), label. Rows are constant data of the library.
struct MsgMemberDef {
    uint16_t id;
    uint16_t size;
    const char* label;
};

/// The rows that GetMemberDefinitions appends to.
using MsgMemberDefs = std::vector<const MsgMemberDef*>;

/// Ids of the base members.
enum : uint16_t {
    kMsgIdTime = 1,
    kMsgIdName = 2,
    kMsgIdApplication = 3,
    kMsgIdInstance = 4,
    kMsgIdHost = 5,
    kMsgIdInstanceIdentifier = 6,
};

/// The largest archive form that Encode stores.
inline constexpr size_t kMsgEncodeLimit = 122880;
/// Nesting of dependencies that a reader accepts (deeper bodies are refused as bad schema).
inline constexpr int kMsgMaxDependencyDepth = 16;

class MSG_API CMsg {
public:
    using CArchive = orvek::framework::CArchive;

    CMsg();
    CMsg(const CMsg&) = delete;
    virtual ~CMsg();

    // --- Virtual operations, in this order in every class -------------------------
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const {}
    virtual void Dump() const {}
    /// Encodes the source, then takes it over with operator<<.
    virtual CMsg& operator=(CMsg& source);
    /// Instance identifier, host, application, message name and instance number equal.
    virtual int operator==(CMsg& other);
    /// Copies time, key fields, data and the no-decode flag, then decodes the data.
    virtual CMsg& operator<<(CMsg& source);
    virtual int GetVersion(std::string* out);
    virtual int GetInstanceIdentifier(std::string* out);
    virtual int SetInstanceIdentifier();
    virtual int GetMemberDefinitions(MsgMemberDefs* rows);
    virtual int FormatString(uint16_t id, uint16_t index, const char* format, std::string* out);
    virtual int MemberCopy(uint16_t id, uint16_t index, void* out);
    virtual int GetMemberValue(uint16_t id, uint16_t index, double* out);
    virtual int SetMemberValue(uint16_t id, uint16_t index, double value);
    virtual void UpdateTime();

    // --- Broker operations ----------------------------------------------------------
    /// Declares the publication of the message name and instance identifier once per process.
    int Publish(const msgfmt* layout);
    void Unpublish();
    void Unpublish(const std::string& identifier);
    /// Stamps, encodes, publishes and sends; after a change of identifier, sends once
    /// more under the old one and withdraws it first.
    int Send();
    /// Waits for a delivery (registration without notify thread), then OnReceive.
    int Receive(uint32_t timeoutMs);
    /// Reads one delivery into the key fields and the data; does not decode.
    int OnReceive();
    int Subscribe(uint16_t intervalMs);
    int Unsubscribe();
    /// The full key of the message (at most 255 characters); emptied when it cannot be built.
    int CombineKeys(std::string* out);
    /// Sets host, application, instance, name and identifier from a key; NULL splits the
    /// message's own data (and marks it not to be decoded).
    int ExtractKeys(const char* key);
    int ExtractKeys(const char** cursor);

    // --- Encoding -------------------------------------------------------------------
    /// Stores Serialize into m_strData (at most kMsgEncodeLimit bytes; a larger form
    /// raises the archive's exception). Returns 1.
    int Encode();
    /// Loads this message's Serialize from the data of `source` (this message when NULL).
    int Decode(CMsg* source);

    // --- Dependencies ---------------------------------------------------------------
    /// Stores (and from then on owns) the message under its identifier; when that key is
    /// held already, the stored one is assigned from it and the caller keeps the object.
    int AddMsgDependency(CMsg* message);
    /// Stores a copy made by AllocMsg under the message's identifier (or updates the held one).
    int AddMsgDependency(CMsg& message);
    int RemoveMsgDependency(CMsg* message);
    void RemoveAllMsgDependencies();

    // --- Time -------------------------------------------------------------------------
    /// The time library's timeGetSeconds, or the PC clock in UTC when it is absent.
    static double TimeGetSeconds();
    double Age();

    // --- Text formatting --------------------------------------------------------------
    /// One number as text: "%c", a degree format, or a checked number format (default "%f").
    static void FormatString(double value, const char* format, std::string* out);
    /// 0 when the format holds a string conversion, else 1.
    static int ValidNumberFormat(const char* format);
    /// Splits source "->" target.
    static int ExtractSourceAndTarget(const std::string& text, std::string* source, std::string* target);

    // --- Data -------------------------------------------------------------------------
    double m_dTime;
    std::string m_strMsgName;
    std::string m_strHost;
    std::string m_strApplication;
    uint32_t m_nInstance;
    std::string m_strInstanceIdentifier;
    std::string m_strOldInstanceIdentifier;
    std::string m_strData;
    /// Dependent messages by instance identifier (owned; freed with FreeMsg).
    std::map<std::string, CMsg*> m_mapDependencies;
    int m_bNoDecode;

protected:
    int Published(const std::string& identifier);
    /// UTC calendar text of a time (0.0 means the message's own time).
    int FormatTime(const char* format, std::string* out, double time);
    static void FormatDegrees(std::string& out, const char* format, double angle);
    static int SpecialDegreesFormat(const std::string& format);

    // Member kinds of every class (the 255-character cut applied).
    static int PutText(const char* format, const std::string& text, std::string* out);
    static int PutInteger(const char* format, long long value, std::string* out);
    static int PutReal(const char* format, double value, std::string* out);
    static int PutAngle(const char* format, double value, std::string* out);
    static int CopyText(const std::string& text, void* out);
    static int CopyBytes(const void* value, size_t size, void* out);
    /// Appends rows up to (not including) a row of id 0.
    static void AppendRows(MsgMemberDefs* rows, const MsgMemberDef* table);
    /// Whether the base class handles an id (1 to 6).
    static bool BaseId(uint16_t id) { return id >= 1 && id <= 6; }

private:
    void LoadDependencies(CArchive& ar);
};

/// Makes `Class& operator=(Class&)` forward to the virtual assignment, so that plain
/// assignment between two objects of one class uses it.
#define MSG_ASSIGNMENT(Class)                                                                                    \
    Class& operator=(Class& source) { return static_cast<Class&>(this->operator=(static_cast<CMsg&>(source))); } \
    using CMsg::operator=

extern "C" {
/// The names of the built-in message kinds, in factory order, ended by NULL.
MSG_API const char* const* GetMsgList();
/// Creates the object for a message name (exact match), or a CExtMsg for another name
/// whose full broker key is given and whose layout the broker holds. 1 on success.
MSG_API int AllocMsg(const char* name, const char* key, CMsg** out);
/// Destroys an object made by AllocMsg; 0 for NULL.
MSG_API int FreeMsg(CMsg* message);
}
