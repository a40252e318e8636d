// CMsg: time stamp, key fields, archive form of the base part, dependencies, broker operations, base members.
#include "msg/msg.hpp"

#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "msg_internal.hpp"
#include "platform/last_error.hpp"
#include "platform/process.hpp"
#include "pxdll/PXdll.h"
#include "pxdll/registration_number.hpp"

using namespace msg_detail;

namespace msg_detail {

PublishedKeys& Publications() {
    // Made before the library's unload object (see factory.cpp), so it is destroyed after it.
    static PublishedKeys keys;
    return keys;
}

// Uses find rather than the index operator, so asking about an unknown registration does not
// create an entry for it.
bool PublishedKeys::Contains(uint64_t registration, const std::string& key) {
    std::lock_guard lock(m_lock);
    const auto it = m_registrations.find(registration);
    return it != m_registrations.end() && it->second.keys.count(key) != 0;
}

// Records a publication under a registration. For a registration not seen before, the calling
// thread's lower-numbered entries go first, then entries from the front of the map until fewer
// than kRegistrations remain. Keys of a dropped entry are forgotten: Contains denies them and
// Unpublish no longer reaches the broker for them.
void PublishedKeys::Add(uint64_t registration, const std::string& key, const std::string& name) {
    std::lock_guard lock(m_lock);
    if (m_registrations.count(registration) == 0) {
        // A thread's earlier registrations have ended: it registers one at a time.
        const std::thread::id user = std::this_thread::get_id();
        std::erase_if(m_registrations, [&](const auto& r) { return r.first < registration && r.second.user == user; });
        while (m_registrations.size() >= kRegistrations) m_registrations.erase(m_registrations.begin());
        m_registrations[registration].user = user;
    }
    m_registrations[registration].keys[key] = name;
}

// Returns true only for the call that really removed the key. CMsg::Unpublish uses this to
// withdraw a publication from the broker once.
bool PublishedKeys::Remove(uint64_t registration, const std::string& key) {
    std::lock_guard lock(m_lock);
    const auto it = m_registrations.find(registration);
    return it != m_registrations.end() && it->second.keys.erase(key) != 0;
}

// Moves the keys out and drops the entry under one lock, so two callers cannot both get them. The
// unload code can then call the broker for each key without holding the lock.
std::map<std::string, std::string> PublishedKeys::Take(uint64_t registration) {
    std::lock_guard lock(m_lock);
    const auto it = m_registrations.find(registration);
    if (it == m_registrations.end()) return {};
    auto keys = std::move(it->second.keys);
    m_registrations.erase(it);
    return keys;
}

void PublishedKeys::Clear() {
    std::lock_guard lock(m_lock);
    m_registrations.clear();
}

// Does not return. Callers continue without a check of their own, for example LoadDependencies
// right after a failed AllocMsg.
void BadSchema(const char* className) { throw CArchiveException(CArchiveException::badSchema, className); }

// Versions start at 1, so both a 0 and a number above the newest one known to the class are
// refused before any field is read.
uint8_t ReadVersion(CArchive& ar, uint8_t newest, const char* className) {
    uint8_t version = 0;
    ar >> version;
    if (version < 1 || version > newest) BadSchema(className);
    return version;
}

}  // namespace msg_detail

namespace {

// The row with id 0 ends the table for AppendRows. Only the time is listed; name, application,
// instance, host and identifier are still served by id in FormatString and MemberCopy.
const MsgMemberDef kBaseRows[] = {{kMsgIdTime, 8, "Msg Time"}, {0, 0, nullptr}};

// How deep the dependency being loaded lies (a body of nested dependencies from any
// publisher must not exhaust the stack).
thread_local int t_loadDepth = 0;

// Counts one nesting level for as long as it lives. The destructor also runs when loading throws,
// so a broken body does not leave the thread's depth too high for the next load.
struct DepthGuard {
    DepthGuard() { ++t_loadDepth; }
    ~DepthGuard() { --t_loadDepth; }
};

// Receive sizes, process-wide: they grow when a delivery did not fit.
uint32_t g_receiveData = 40960;
uint32_t g_receiveText = 64;
// Text and data sizes are doubled together and reach their limits at the same step: five doublings
// take 64 to 2048 and 40960 to 1310720. Change the four numbers together to keep that.
constexpr uint32_t kMaxReceiveText = 2048;
constexpr uint32_t kMaxReceiveData = 1310720;

// The unload code in factory.cpp takes the identifier back out by skipping the name and one
// character: "PRX~Position/7" is cut at 13 and leaves "7". The separator must therefore stay one
// character long and directly follow the name.
std::string Key(const std::string& name, const std::string& identifier) { return name + "/" + identifier; }

}  // namespace

CMsg::CMsg() : m_dTime(TimeGetSeconds()), m_nInstance(0), m_bNoDecode(0) {}

// The message owns the dependencies in its map, and each is freed with it, along with its own
// dependencies in turn.
CMsg::~CMsg() { RemoveAllMsgDependencies(); }

// --- Archive form of the base part ---------------------------------------------------------

void CMsg::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // Layout of the base part: a version byte, the time, a 32-bit count, then a name and an
        // archived body for each dependency. The name comes first because the loader must create
        // an object of the right class before it can read the body.
        ar << uint8_t(1) << m_dTime << static_cast<uint32_t>(m_mapDependencies.size());
        for (auto& [key, dep] : m_mapDependencies) {
            ar << dep->m_strMsgName;
            dep->Serialize(ar);
        }
        return;
    }
    ReadVersion(ar, 1, "CMsg");
    ar >> m_dTime;
    // Loading replaces the dependencies and does not add to them, so a message object can be
    // decoded into again and again.
    RemoveAllMsgDependencies();
    LoadDependencies(ar);
    // The identifier is set again after the base part has been read. The version in this class
    // does nothing; a derived class can override it.
    SetInstanceIdentifier();
}

void CMsg::LoadDependencies(CArchive& ar) {
    int32_t count = 0;
    ar >> count;
    // The limit applies only when there are dependencies to load, so a message without any is
    // still accepted at the deepest level. Each nested body comes back here through its own
    // Serialize, and t_loadDepth counts those levels for the thread.
    if (count > 0 && t_loadDepth >= kMsgMaxDependencyDepth) BadSchema("CMsg");
    DepthGuard depth;
    for (int32_t i = 0; i < count; ++i) {
        std::string name;
        ar >> name;
        CMsg* raw = nullptr;
        // No key is passed, so AllocMsg can only create the classes in its fixed list; any other
        // name ends the load with an exception.
        if (!AllocMsg(name.c_str(), nullptr, &raw) || raw == nullptr) BadSchema("CMsg");
        // Holds the new object until the map takes it over, so it is freed when reading its body
        // throws or when its key is already present.
        std::unique_ptr<CMsg, int (*)(CMsg*)> dep(raw, &FreeMsg);
        dep->Serialize(ar);
        std::string key;
        dep->GetInstanceIdentifier(&key);
        auto it = m_mapDependencies.find(key);
        if (it != m_mapDependencies.end()) {
            // A second dependency under the same key updates the first; the copy read is dropped.
            *it->second = *dep;
        } else {
            m_mapDependencies.emplace(key, dep.release());
        }
    }
}

// --- Virtual operations ---------------------------------------------------------------------

CMsg& CMsg::operator=(CMsg& source) {
    // Copies by encoding the source and decoding the bytes here, which gives this message its own
    // copies of the dependencies. The source is not const because Encode rewrites its m_strData.
    // Encode and Decode can throw, for example when the archive form exceeds the encode limit.
    if (&source == this) return *this;
    source.Encode();
    return *this << source;
}

// Compares who sent the message and what it is called, not its time, data or dependencies. Two
// updates of the same message from one sender are therefore equal.
int CMsg::operator==(CMsg& other) {
    return (m_strInstanceIdentifier == other.m_strInstanceIdentifier && m_strHost == other.m_strHost &&
            m_strApplication == other.m_strApplication && m_strMsgName == other.m_strMsgName &&
            m_nInstance == other.m_nInstance)
               ? 1
               : 0;
}

// Takes over the source's fields and its last encoded bytes without encoding it again, so member
// changes made since then do not come across; operator= encodes first for that reason. With itself
// as the source it only decodes its own bytes. If m_bNoDecode was set in the source, the bytes are
// copied but not decoded.
CMsg& CMsg::operator<<(CMsg& source) {
    if (&source != this) {
        m_dTime = source.m_dTime;
        m_strInstanceIdentifier = source.m_strInstanceIdentifier;
        m_strHost = source.m_strHost;
        m_strApplication = source.m_strApplication;
        m_strMsgName = source.m_strMsgName;
        m_nInstance = source.m_nInstance;
        m_strData = source.m_strData;
        m_bNoDecode = source.m_bNoDecode;
    }
    Decode(nullptr);
    return *this;
}

int CMsg::GetVersion(std::string*) { return 0; }
// Leaves the caller's string untouched. A message class that does not override this is therefore
// stored under the empty key as a dependency, and a second one updates the first.
int CMsg::GetInstanceIdentifier(std::string*) { return 0; }
int CMsg::SetInstanceIdentifier() { return 0; }

int CMsg::GetMemberDefinitions(MsgMemberDefs* rows) {
    if (rows == nullptr) return 0;
    // Rows are appended to what the list already holds, so a caller that wants only these rows
    // must pass an empty list.
    AppendRows(rows, kBaseRows);
    return 1;
}

int CMsg::FormatString(uint16_t id, uint16_t, const char* format, std::string* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case kMsgIdTime: {
        std::string text;
        // The result of FormatTime is not passed on: a time that cannot be formatted gives empty
        // text, and the member still counts as handled.
        FormatTime(format, &text, m_dTime);
        *out = Cut(text);
        return 1;
    }
    case kMsgIdName: return PutText(format, m_strMsgName, out);
    case kMsgIdApplication: return PutText(format, m_strApplication, out);
    case kMsgIdInstance: return PutInteger(format, static_cast<long long>(m_nInstance), out);
    case kMsgIdHost: return PutText(format, m_strHost, out);
    case kMsgIdInstanceIdentifier:
        // An identifier not yet set is worked out on demand here. MemberCopy does not do this and
        // copies the empty text.
        if (m_strInstanceIdentifier.empty()) SetInstanceIdentifier();
        return PutText(format, m_strInstanceIdentifier, out);
    default: return 0;
    }
}

// The id decides how much is written: 8 bytes for the time, 4 for the instance and up to 256 with
// the terminator for a text. The caller must size the buffer for the member it asks for.
int CMsg::MemberCopy(uint16_t id, uint16_t, void* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case kMsgIdTime: return CopyBytes(&m_dTime, 8, out);
    case kMsgIdName: return CopyText(m_strMsgName, out);
    case kMsgIdApplication: return CopyText(m_strApplication, out);
    case kMsgIdInstance: return CopyBytes(&m_nInstance, 4, out);
    case kMsgIdHost: return CopyText(m_strHost, out);
    case kMsgIdInstanceIdentifier: return CopyText(m_strInstanceIdentifier, out);
    default: return 0;
    }
}

// Only the time and the instance have a numeric value; for the text members 0 is returned and *out
// is left alone.
int CMsg::GetMemberValue(uint16_t id, uint16_t, double* out) {
    if (out == nullptr) return 0;
    switch (id) {
    case kMsgIdTime: *out = m_dTime; return 1;
    case kMsgIdInstance: *out = static_cast<double>(m_nInstance); return 1;
    default: return 0;
    }
}

int CMsg::SetMemberValue(uint16_t id, uint16_t, double value) {
    switch (id) {
    case kMsgIdTime: m_dTime = value; return 1;
    case kMsgIdInstance: m_nInstance = Truncate<uint32_t>(value); return 1;
    default: return 0;
    }
}

void CMsg::UpdateTime() { m_dTime = TimeGetSeconds(); }

// --- Encoding -----------------------------------------------------------------------------------

int CMsg::Encode() {
    // The device is bounded by kMsgEncodeLimit. If Serialize throws, m_strData is not reached and
    // keeps the earlier bytes; Send catches that exception and reports the message as too big.
    orvek::framework::MemoryDevice device(kMsgEncodeLimit);
    CArchive ar(device, CArchive::store);
    Serialize(ar);
    // The archive buffers its output, so it must be flushed before the device's data is taken, or
    // the end of the message would be lost.
    ar.Flush();
    m_strData = device.data();
    return 1;
}

int CMsg::Decode(CMsg* source) {
    if (m_bNoDecode) return 0;
    // Works on a copy because the device only views the bytes, and a Serialize that changed
    // m_strData would otherwise pull them away while they are being read.
    const std::string bytes = (source != nullptr ? source : this)->m_strData;
    // Nothing to decode is reported as 0 and leaves the members unchanged, while malformed data
    // leaves this method as an exception.
    if (bytes.empty()) return 0;
    orvek::framework::MemoryDevice device{std::string_view(bytes)};
    CArchive ar(device, CArchive::load);
    Serialize(ar);
    return 1;
}

// --- Dependencies ---------------------------------------------------------------------------------

int CMsg::AddMsgDependency(CMsg* message) {
    // Ownership depends on the key. Under a new key the map takes the pointer and later frees it
    // with FreeMsg, so it must come from new or AllocMsg. If the key is present, only the contents
    // are copied into the stored object and the caller still owns its own. Both cases return 1.
    if (message == nullptr) return 0;
    std::string key;
    message->GetInstanceIdentifier(&key);
    auto it = m_mapDependencies.find(key);
    if (it != m_mapDependencies.end()) {
        // Adding the object that is already stored changes nothing.
        if (it->second != message) *it->second = *message;
        return 1;
    }
    m_mapDependencies.emplace(key, message);
    return 1;
}

// Stores a copy, so the caller keeps its message whatever happens. A new entry needs a name from
// AllocMsg's fixed list, since no key is passed; otherwise 0 is returned and nothing is added.
int CMsg::AddMsgDependency(CMsg& message) {
    std::string key;
    message.GetInstanceIdentifier(&key);
    auto it = m_mapDependencies.find(key);
    if (it != m_mapDependencies.end()) {
        if (it->second != &message) *it->second = message;
        return 1;
    }
    CMsg* copy = nullptr;
    if (!AllocMsg(message.m_strMsgName.c_str(), nullptr, &copy) || copy == nullptr) return 0;
    *copy = message;
    m_mapDependencies.emplace(key, copy);
    return 1;
}

// The entry is found by identifier, not by address, so the object freed may be a different one
// from the one passed in. If the stored pointer itself was passed, it must not be used after this
// call.
int CMsg::RemoveMsgDependency(CMsg* message) {
    if (message == nullptr) return 0;
    std::string key;
    message->GetInstanceIdentifier(&key);
    auto it = m_mapDependencies.find(key);
    if (it == m_mapDependencies.end()) return 0;
    CMsg* stored = it->second;
    m_mapDependencies.erase(it);
    FreeMsg(stored);
    return 1;
}

void CMsg::RemoveAllMsgDependencies() {
    // The map is moved to a local first, so the member is already empty while the dependencies are
    // being destroyed.
    auto deps = std::move(m_mapDependencies);
    m_mapDependencies.clear();
    for (auto& [key, dep] : deps) FreeMsg(dep);
}

// --- Time ---------------------------------------------------------------------------------------------

namespace {

using TimeFunction = double (*)();

double PcClockUtc() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    // Microseconds are cut to whole milliseconds by the integer division: 123456 gives 0.123. The
    // subtraction moves the Unix time to the 1980 origin that FormatTime adds back.
    return static_cast<double>(tv.tv_sec - 315964800) + static_cast<double>(tv.tv_usec / 1000) / 1000.0;
}

TimeFunction BindTime() {
    // "Time" is tried once per process, whatever the outcome.
    static TimeFunction fn = [] {
        TimeFunction f = nullptr;
        if (auto handle = orvek::load_library("Time")) {
            f = reinterpret_cast<TimeFunction>(orvek::find_symbol(*handle, "timeGetSeconds"));
        }
        // The system clock serves both when the library cannot be loaded and when it has no such
        // function. The choice is kept in a static, so it holds for the life of the process.
        return f != nullptr ? f : &PcClockUtc;
    }();
    return fn;
}

}  // namespace

double CMsg::TimeGetSeconds() { return BindTime()(); }

// Negative when the time stamp lies ahead of the current clock.
double CMsg::Age() { return TimeGetSeconds() - m_dTime; }

// --- Broker operations ------------------------------------------------------------------------------------

int CMsg::Publish(const msgfmt* layout) {
    const std::string key = Key(m_strMsgName, m_strInstanceIdentifier);
    // A key already declared under this registration returns at once, so a layout passed on a
    // later call does not reach the broker. A new registration number has no keys yet, and its
    // first Publish declares them again.
    if (Publications().Contains(pxdll::CurrentRegistrationNumber(), key)) return 1;
    if (!PX_PublishMessage(m_strMsgName.c_str(), m_strInstanceIdentifier.c_str(), layout,
                           layout != nullptr ? layout->length : 0))
        return 0;
    // Recorded only after the broker accepted it, so a failed declaration is tried again by the
    // next Publish or Send.
    Publications().Add(pxdll::CurrentRegistrationNumber(), key, m_strMsgName);
    return 1;
}

void CMsg::Unpublish() {
    if (m_strInstanceIdentifier.empty()) SetInstanceIdentifier();
    Unpublish(m_strInstanceIdentifier);
}

void CMsg::Unpublish(const std::string& identifier) {
    // The key leaves the table before the broker is called, and the broker is called only for
    // publications made under the current registration.
    if (!Publications().Remove(pxdll::CurrentRegistrationNumber(), Key(m_strMsgName, identifier))) return;
    PX_UnpublishMessage(m_strMsgName.c_str(), identifier.c_str());
}

int CMsg::Published(const std::string& identifier) {
    return Publications().Contains(pxdll::CurrentRegistrationNumber(), Key(m_strMsgName, identifier)) ? 1 : 0;
}

int CMsg::Send() {
    // The time is written into the archive form, so it must be set before Encode, and the
    // identifier must be current before Publish builds its key from it.
    m_dTime = TimeGetSeconds();
    SetInstanceIdentifier();
    try {
        Encode();
    } catch (const CArchiveException&) {
        // The archive form does not fit the send buffer.
        orvek::platform::set_last_error(PX_E_MESSAGE_TOO_BIG);
        return 0;
    }
    // A message whose publication cannot be declared would only be dropped by the broker.
    if (!Publish(nullptr)) return 0;
    const auto length = static_cast<uint32_t>(m_strData.size());
    // After a change of identifier the subscribers of the old one see the last state
    // before it is withdrawn. An "old" identifier equal to the current one is no change.
    if (!m_strOldInstanceIdentifier.empty() && m_strOldInstanceIdentifier != m_strInstanceIdentifier &&
        Published(m_strOldInstanceIdentifier)) {
        // The old identifier gets the bytes just encoded. Unpublish then takes its key out of the
        // table, so Published is false on the next Send and this step is not repeated, even though
        // the old identifier stays set.
        PX_SendMessage(m_strMsgName.c_str(), m_strOldInstanceIdentifier.c_str(), m_strData.data(), length);
        Unpublish(m_strOldInstanceIdentifier);
    }
    return PX_SendMessage(m_strMsgName.c_str(),
                          m_strInstanceIdentifier.empty() ? nullptr : m_strInstanceIdentifier.c_str(), m_strData.data(),
                          length);
}

int CMsg::Receive(uint32_t timeoutMs) {
    if (!PX_WaitForMessage(timeoutMs)) return 0;
    return OnReceive();
}

// Fills the sender fields and the raw bytes but does not decode them; the members change only when
// Decode is called. After a failed receive these texts and the data are empty, so nothing from an
// earlier message is left in them.
int CMsg::OnReceive() {
    while (true) {
        if (g_receiveText > kMaxReceiveText) return 0;
        std::vector<char> host(g_receiveText), app(g_receiveText), name(g_receiveText), sub(g_receiveText);
        std::string data(g_receiveData, '\0');
        uint32_t instance = 0, value = 0, length = 0;
        const int r =
            PX_ReceiveMessage(host.data(), g_receiveText, app.data(), g_receiveText, &instance, name.data(),
                              g_receiveText, sub.data(), g_receiveText, &value, data.data(), g_receiveData, &length);
        if (r) {
            m_strHost.assign(host.data(), strnlen(host.data(), host.size()));
            m_strApplication.assign(app.data(), strnlen(app.data(), app.size()));
            m_strMsgName.assign(name.data(), strnlen(name.data(), name.size()));
            m_strInstanceIdentifier.assign(sub.data(), strnlen(sub.data(), sub.size()));
            m_nInstance = instance;
            // Drops the unused end of the buffer, and the reported length is held to the buffer
            // size so that resize cannot add bytes that were not received.
            data.resize(std::min<size_t>(length, data.size()));
            m_strData = std::move(data);
            return r;
        }
        const uint32_t error = orvek::platform::last_error();
        m_strHost.clear();
        m_strApplication.clear();
        m_strMsgName.clear();
        m_strInstanceIdentifier.clear();
        m_strData.clear();
        // The error must contain every bit of PX_E_TOO_SMALL. Any other failure ends the loop here
        // and leaves the buffer sizes as they are.
        if ((error & PX_E_TOO_SMALL) != PX_E_TOO_SMALL) return 0;
        // The delivery that did not fit is gone; larger buffers serve the next ones.
        // At the largest sizes the sizes stay, so later deliveries are still read.
        if (g_receiveText >= kMaxReceiveText || g_receiveData >= kMaxReceiveData) return 0;
        g_receiveText *= 2;
        g_receiveData *= 2;
    }
}

int CMsg::Subscribe(uint16_t intervalMs) {
    return PX_SubscribeMessage("*", "*", 0, m_strMsgName.c_str(), m_strInstanceIdentifier.c_str(), 0, intervalMs) ? 1
                                                                                                                  : 0;
}

// Passes the same host, application, instance, name and identifier as Subscribe, so neither the
// name nor the identifier should change between the two calls.
int CMsg::Unsubscribe() {
    return PX_UnsubscribeMessage("*", "*", 0, m_strMsgName.c_str(), m_strInstanceIdentifier.c_str());
}

int CMsg::CombineKeys(std::string* out) {
    if (out == nullptr) return 0;
    if (m_strInstanceIdentifier.empty()) SetInstanceIdentifier();
    // The combined key has to fit into 256 bytes here. When PX_CombineKeys fails, the result is
    // cleared so that no old key is taken for a new one.
    char buffer[256] = {};
    const int r = PX_CombineKeys(buffer, sizeof buffer, m_strHost.c_str(), m_strApplication.c_str(), m_nInstance,
                                 m_strMsgName.c_str(), m_strInstanceIdentifier.c_str());
    if (r) {
        out->assign(buffer, strnlen(buffer, sizeof buffer));
    } else {
        out->clear();
    }
    return r;
}

int CMsg::ExtractKeys(const char* key) {
    std::string copy;
    if (key == nullptr) {
        // Here the message's data is a key and not an archive, so later Decode calls are switched
        // off. The flag stays set even when the key cannot be split.
        m_bNoDecode = 1;
        // The data is not terminated: the key ends at its first zero byte or its end.
        copy.assign(m_strData.c_str(), strnlen(m_strData.c_str(), m_strData.size()));
    } else {
        copy = key;
    }
    // PX_ExtractKeys needs a writable, terminated text, so it works on a private copy. The parts
    // are copied into the members while that buffer still exists.
    std::vector<char> buffer(copy.begin(), copy.end());
    buffer.push_back('\0');
    char* cursor = buffer.data();
    char *host = nullptr, *app = nullptr, *name = nullptr, *sub = nullptr;
    uint32_t instance = 0;
    if (!PX_ExtractKeys(&cursor, &host, &app, &instance, &name, &sub)) return 0;
    // The members are changed only after the split succeeded, and a part reported as null becomes
    // empty text instead of keeping its old value.
    m_strHost = host != nullptr ? host : "";
    m_strApplication = app != nullptr ? app : "";
    m_strMsgName = name != nullptr ? name : "";
    m_strInstanceIdentifier = sub != nullptr ? sub : "";
    m_nInstance = instance;
    return 1;
}

int CMsg::ExtractKeys(const char** cursor) {
    if (cursor == nullptr) return 0;
    if (*cursor == nullptr) {
        *cursor = m_strData.c_str();
        // With a null *cursor the key is read from the message's own data, and the caller's
        // pointer is left on that data. It stays valid only until m_strData changes.
        return ExtractKeys(static_cast<const char*>(nullptr));
    }
    return ExtractKeys(*cursor);
}
