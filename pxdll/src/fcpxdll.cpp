// FCPXdll: the client operations on a registration of the object's own.
#include "client.hpp"
#include "pxdll/PXdll.h"

namespace {

// A record whose broker has gone is dropped; the methods then report 0 without an error.
PXClientState* Live(const std::shared_ptr<PXClientState>& s) {
    // CheckAlive also returns false for a record that was never registered. It drops the channel
    // of an ended broker under the record's lock, so even a query can change the record.
    if (!s || !pxdll::CheckAlive(*s)) return nullptr;
    return s.get();
}

}  // namespace

// The record starts unregistered and belongs to this object, not to the calling thread, so one
// thread can hold several registrations beside the one PX_RegisterClient keeps for it.
FCPXdll::FCPXdll() : m_pState(std::make_shared<PXClientState>()) {}
// Copies share one record: registering or unregistering through one of them does so for them all.
FCPXdll::FCPXdll(const FCPXdll& other) = default;
FCPXdll& FCPXdll::operator=(const FCPXdll& other) = default;

// EndRegistration sends the unregister request only in the process that registered; in a forked
// child it just forgets the channel.
FCPXdll::~FCPXdll() {
    // The last object of a registration unregisters it (a dead broker's channel is just dropped).
    if (m_pState.use_count() == 1) pxdll::EndRegistration(*m_pState, true);
}

// The name skips the reserved-character check of PX_RegisterClientEx, so a full key such as
// host:application:instance is accepted. Thread 0 means the calling thread and PX_NO_THREAD none,
// message 0 means MessageId(), and a nonzero size must lie within the channel limits.
int FCPXdll::RegisterClient(const char* name, uint32_t* instance, uint32_t thread, uint32_t message,
                            uint32_t receiveSize, uint32_t sendSize) {
    if (m_pState) (void)pxdll::CheckAlive(*m_pState);
    return pxdll::RegisterInto(*m_pState, name, instance, thread, message, receiveSize, sendSize);
}

// When the request cannot be sent the record stays registered and the call can be repeated; once
// it is sent, the record is dropped for all copies.
int FCPXdll::UnregisterClient() {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::UnregisterState(*s) : 0;
}

int FCPXdll::SubscribeMessage(const char* host, const char* application, uint32_t instance, const char* message,
                              const char* subKey, uint32_t value, uint32_t interval) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::Subscribe(*s, host, application, instance, message, subKey, value, interval) : 0;
}

int FCPXdll::UnsubscribeMessage(const char* host, const char* application, uint32_t instance, const char* message,
                                const char* subKey) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::Unsubscribe(*s, host, application, instance, message, subKey) : 0;
}

int FCPXdll::PublishMessage(const char* message, const char* subKey, const void* layout, uint32_t layoutLength) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::Publish(*s, message, subKey, layout, layoutLength) : 0;
}

int FCPXdll::UnpublishMessage(const char* message, const char* subKey) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::Unpublish(*s, message, subKey) : 0;
}

int FCPXdll::SendMessageA(const char* message, const char* subKey, const void* data, uint32_t length) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::SendData(*s, message, subKey, data, length) : 0;
}

int FCPXdll::SendFakeMessage(const char* key, const void* data, uint32_t length) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::SendFake(*s, key, data, length) : 0;
}

int FCPXdll::WaitForMessage(uint32_t milliseconds) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::WaitForDelivery(*s, milliseconds) : 0;
}

int FCPXdll::MessageHandle(PXHANDLE* handle) {
    // Cleared before the liveness check, so a caller without a registration gets null and not an
    // old value.
    if (handle != nullptr) *handle = nullptr;
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::MessageHandleOf(*s, handle) : 0;
}

// Without a live registration none of the outputs is written, so the result must be looked at
// before they are read.
int FCPXdll::ReceiveMessage(char* host, uint32_t hostSize, char* application, uint32_t applicationSize,
                            uint32_t* instance, char* message, uint32_t messageSize, char* subKey, uint32_t subKeySize,
                            uint32_t* value, void* data, uint32_t dataSize, uint32_t* dataLength) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::ReceiveDelivery(*s, host, hostSize, application, applicationSize, instance, message,
                                                 messageSize, subKey, subKeySize, value, data, dataSize, dataLength)
                        : 0;
}

double FCPXdll::TimeOfLastMessage() {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? s->lastTime : 0.0;
}

const char* FCPXdll::HostName() {
    static char buffer[128];  // one for all objects
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::HostNameOf(*s, buffer, sizeof buffer) : nullptr;
}

int FCPXdll::IOBufferSize(uint32_t* receiveSize, uint32_t* sendSize) {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? pxdll::IOBufferSizeOf(*s, receiveSize, sendSize) : 0;
}

int FCPXdll::Command(uint8_t code, const void* request, uint32_t requestLength, void* reply, uint32_t replySize,
                     uint32_t* replyLength) {
    PXClientState* s = Live(m_pState);
    if (s == nullptr) return 0;
    // Codes 0 to 0x3F are moved to 0x40 to 0x7F: 0x05 is sent as 0x45. A code of 0x40 would land
    // on 0x80, outside that block, and is refused.
    if (code > 0x3F) return pxdll::Fail(PX_E_UNKNOWN);
    return pxdll::CommandWithReply(*s, static_cast<uint8_t>(0x40 + code), request, requestLength, reply, replySize,
                                   replyLength);
}

const char* FCPXdll::DLLVersion() { return PX_DLLVersion(); }

// The text lives in the record: a later registration through this object or a copy overwrites it,
// and it goes with the last copy.
const char* FCPXdll::PXVersion() {
    PXClientState* s = Live(m_pState);
    return s != nullptr ? s->brokerVersion.c_str() : nullptr;
}

uint32_t FCPXdll::MessageId() { return PX_MessageId(); }
const char* FCPXdll::ErrorMessage(uint32_t number) { return PX_ErrorMessage(number); }
