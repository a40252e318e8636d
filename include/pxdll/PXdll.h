// PXdll: the broker client library. Register with the broker, publish, subscribe, send, receive, wait, commands.
//
// Every function returns non-zero for success; 0 (a null pointer, 0.0) for failure,
// with the calling thread's last error set to a broker error number (PX_E_...) or a
// system error number: PX_GetLastError reads it (from C as from C++, where it is also
// orvek::platform::last_error()), PX_ErrorMessage gives the text of either.
//
// A registration belongs to the thread that made it; a thread that has not
// registered uses the registration of the thread that loaded the library.
// The broker program is started when it does not run. Every call notices a broker
// that has ended: its channel is dropped and the call fails with PX_E_NOT_REGISTERED.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <memory>
#endif

#if defined(PXDLL_BUILD)
#define PXDLL_API __attribute__((visibility("default")))
#else
#define PXDLL_API
#endif

/// An object one can wait on together with others: points to the registration's
/// "-from" semaphore (an orvek::platform::NamedSemaphore), valid while registered.
typedef void* PXHANDLE;

// --- Broker error numbers -----------------------------------------------------------
/// A broker error number (0x20000200 + n, and the buffer-size numbers 0x20000220 + bits),
/// or a system error number; the library's last error holds one of them after a failure.
typedef uint32_t PXError;
#define PX_E_UNKNOWN 0x20000200u             ///< "Unknown PX Error"
#define PX_E_ALREADY_REGISTERED 0x20000201u  ///< "Application already registered with Postex"
#define PX_E_NOT_REGISTERED 0x20000202u      ///< "Application not registered with Postex"
#define PX_E_MESSAGE_TOO_BIG 0x20000203u     ///< "Message size exceeds current limit of Postex connection"
#define PX_E_RESERVED_CHARS 0x20000204u      ///< "Reserved Characters used in Key, i.e. one of ,: or ?[]*|"
#define PX_E_KEY_TOO_LONG 0x20000205u        ///< "Total key of host:application:instance:message exceeds limit"
#define PX_E_NO_MESSAGE 0x20000206u          ///< "No message received"
#define PX_E_NOT_DATA 0x20000207u            ///< "Message received is not a data message ???"
#define PX_E_BAD_INSTANCE 0x20000208u        ///< "Illegal instance number"
#define PX_E_FLOW_CONTROL 0x20000209u        ///< "Postex Flow Control problem identification received"
#define PX_E_THREAD_NOTIFY 0x2000020Au       ///< "Can't use WaitForMessage because thread notification is selected"
#define PX_E_BUFFER_SIZE 0x2000020Bu         ///< "Illegal buffer size specified"
#define PX_E_VERSION 0x2000020Cu             ///< "Incompatible PX version"
/// "Supplied buffer is too small", plus one bit per part that did not fit:
#define PX_E_TOO_SMALL 0x20000220u
#define PX_TOO_SMALL_HOST 0x01u
#define PX_TOO_SMALL_APPLICATION 0x02u
#define PX_TOO_SMALL_MESSAGE 0x04u
#define PX_TOO_SMALL_SUBKEY 0x08u
#define PX_TOO_SMALL_DATA 0x10u

// --- Broker command codes (PX_Command) ----------------------------------------------
#define PX_CMD_NOP 0
#define PX_CMD_EXIT 1
#define PX_CMD_HIDE 2
#define PX_CMD_SHOW 3
#define PX_CMD_GET_MESSAGE_INFO 4
#define PX_CMD_MODE_LOCAL 5
#define PX_CMD_MODE_REMOTE 6
#define PX_CMD_UPDATE_REMOTE 7
#define PX_CMD_GET_HOST_LIST 8
#define PX_CMD_GET_CLIENT_LIST 9
#define PX_CMD_GET_PUBLICATION_LIST 10
#define PX_CMD_GET_SUBSCRIPTION_LIST 11
#define PX_CMD_PUBLICATION_MATCH 12
#define PX_CMD_SUBSCRIPTION_MATCH 13
#define PX_CMD_PUBLICATION_COUNT 14
#define PX_CMD_SUBSCRIPTION_COUNT 15
#define PX_CMD_HOSTNAME 16
#define PX_CMD_GET_STATISTICS 18
#define PX_CMD_RESET_STATISTICS 19
#define PX_CMD_STATISTICS_SUMMARY 20

/// PX_RegisterClient's thread argument: 0 = the calling thread, this = no thread
/// (wait with PX_WaitForMessage or PX_MessageHandle).
#define PX_NO_THREAD 0xFFFFFFFFu

#ifdef __cplusplus
extern "C" {
#endif

// --- Registration ---------------------------------------------------------------------
/// Registers the calling thread under an application name (none of ",:&@[]?*|!^", no line
/// ends, no "/", "\" or control characters, at most 127 characters). thread: 0 the calling
/// thread (given a message queue here), PX_NO_THREAD none, else that thread id, which must
/// have a message queue; message: 0 = "PXdataMsg". instance (may be null) gets the
/// broker's instance number. Returns 1.
PXDLL_API int PX_RegisterClient(const char* name, uint32_t* instance, uint32_t thread, uint32_t message);
/// As PX_RegisterClient with the "-from" (receive) and "-to" (send) mapping sizes in
/// bytes: 0 = 32768, else 4096 to 16 MiB (PX_E_BUFFER_SIZE otherwise).
PXDLL_API int PX_RegisterClientEx(const char* name, uint32_t* instance, uint32_t thread, uint32_t message,
                                  uint32_t receiveSize, uint32_t sendSize);
/// Without the reserved-character test: a full client key host:application:instance
/// registers exactly that identity.
PXDLL_API int PX_RegisterFakeClient(const char* name, uint32_t* instance, uint32_t thread, uint32_t message);
PXDLL_API int PX_RegisterFakeClientEx(const char* name, uint32_t* instance, uint32_t thread, uint32_t message,
                                      uint32_t receiveSize, uint32_t sendSize);
/// Unregisters the calling thread (or the loading thread's registration). PX_E_NOT_REGISTERED without one.
PXDLL_API int PX_UnregisterClient(void);

/// The library's version text (at most 16 characters).
PXDLL_API const char* PX_Version(void);
PXDLL_API const char* PX_DLLVersion(void);
/// The broker's version text from the registration reply; null when not registered.
PXDLL_API const char* PX_PXVersion(void);
/// The id of the registered message "PXdataMsg".
PXDLL_API uint32_t PX_MessageId(void);

// --- Requests -------------------------------------------------------------------------
/// Declares a publication of message[@subKey], with its layout block (or none).
PXDLL_API int PX_PublishMessage(const char* message, const char* subKey, const void* layout, uint32_t layoutLength);
PXDLL_API int PX_UnpublishMessage(const char* message, const char* subKey);
/// Sends one message of a declared publication. A packet larger than the "-to" ring
/// can hold fails at once with PX_E_MESSAGE_TOO_BIG; a full ring is waited for.
PXDLL_API int PX_SendMessage(const char* message, const char* subKey, const void* data, uint32_t length);
/// Sends on behalf of another client's publication (its full exact key).
PXDLL_API int PX_SendFakeMessage(const char* key, const void* data, uint32_t length);
/// Subscribes to a wildcard key (null fields and instance 0 mean any). value comes back
/// with each delivery; interval: at most one delivery per this many ms (0 = every one).
PXDLL_API int PX_SubscribeMessage(const char* host, const char* application, uint32_t instance, const char* message,
                                  const char* subKey, uint32_t value, uint32_t interval);
/// The key must equal the subscribed one, character for character.
PXDLL_API int PX_UnsubscribeMessage(const char* host, const char* application, uint32_t instance, const char* message,
                                    const char* subKey);

// --- Receiving --------------------------------------------------------------------------
/// For a registration without notify thread: waits for a delivery notice. 1 signalled;
/// 0 with PX_E_NO_MESSAGE (time-out), PX_E_THREAD_NOTIFY, PX_E_NOT_REGISTERED (broker gone).
PXDLL_API int PX_WaitForMessage(uint32_t milliseconds);
/// The "-from" semaphore, to wait on it with other objects; null with PX_E_THREAD_NOTIFY.
PXDLL_API int PX_MessageHandle(PXHANDLE* handle);
/// Reads one delivery (consumed whatever the result). Text buffers may be null or of size
/// 0 (skipped). Parts that do not fit are cut and reported as PX_E_TOO_SMALL + bits;
/// data that exactly fill the data buffer are complete and not reported.
PXDLL_API int PX_ReceiveMessage(char* host, uint32_t hostSize, char* application, uint32_t applicationSize,
                                uint32_t* instance, char* message, uint32_t messageSize, char* subKey,
                                uint32_t subKeySize, uint32_t* value, void* data, uint32_t dataSize,
                                uint32_t* dataLength);
/// The publisher's time stamp of the last delivery read (seconds since 1980-01-06).
PXDLL_API double PX_TimeOfLastMessage(void);

// --- Commands -------------------------------------------------------------------------
/// Sends command `code` and waits for the broker's answer. A reply longer than replySize
/// (or any reply with reply null) gives PX_E_TOO_SMALL; its length is still stored.
PXDLL_API int PX_Command(uint8_t code, const void* request, uint32_t requestLength, void* reply, uint32_t replySize,
                         uint32_t* replyLength);
PXDLL_API int PX_GetClientList(char* buffer, uint32_t size);
PXDLL_API int PX_GetMessageList(char* buffer, uint32_t size);
/// The broker's host name, in a buffer of the library (overwritten by the next call).
PXDLL_API const char* PX_HostName(void);
/// Asks the current mapping sizes; 1 when each given non-0xFFFFFFFF size equals the current one.
PXDLL_API int PX_IOBufferSize(uint32_t* receiveSize, uint32_t* sendSize);

// --- Keys and texts -----------------------------------------------------------------
/// Exact key of the fields (instance 0: no instance field) into out.
PXDLL_API int PX_CombineKeys(char* out, uint32_t size, const char* host, const char* application, uint32_t instance,
                             const char* message, const char* subKey);
/// Wildcard key (null fields and instance 0 become "*").
PXDLL_API int PX_CombineWildCardKeys(char* out, uint32_t size, const char* host, const char* application,
                                     uint32_t instance, const char* message, const char* subKey);
/// Splits the key at *cursor in place (the text may hold several keys, ended by newline,
/// "," or "!"); *cursor is left on the zeroed separator, or null at the end.
PXDLL_API int PX_ExtractKeys(char** cursor, char** host, char** application, uint32_t* instance, char** message,
                             char** subKey);
/// The text of a broker or system error number, in a buffer of the library.
PXDLL_API const char* PX_ErrorMessage(uint32_t number);

// --- Last error -------------------------------------------------------------------------
/// The calling thread's last error number, as the last failed call left it (a PX_E_ number or
/// a system error number; 0 when none was set). A call that succeeds leaves it as it was.
PXDLL_API uint32_t PX_GetLastError(void);
/// Sets the calling thread's last error (0 clears it, so that a later failure is told from an
/// earlier one).
PXDLL_API void PX_SetLastError(uint32_t number);
/// The text of the calling thread's last error (PX_ErrorMessage of PX_GetLastError), in a
/// buffer of the library; reading it leaves the last error as it was.
PXDLL_API const char* PX_LastErrorMessage(void);

#ifdef __cplusplus
}  // extern "C"

struct PXClientState;

/// The same operations on a registration of its own (not the thread's). Copies and
/// assignment share one registration; it is unregistered when the last of them goes.
/// Methods on a registration whose broker has ended drop it and return 0 without an error.
class PXDLL_API FCPXdll {
public:
    FCPXdll();
    FCPXdll(const FCPXdll& other);
    FCPXdll& operator=(const FCPXdll& other);
    ~FCPXdll();

    int RegisterClient(const char* name, uint32_t* instance, uint32_t thread = 0, uint32_t message = 0,
                       uint32_t receiveSize = 0, uint32_t sendSize = 0);
    int UnregisterClient();
    int SubscribeMessage(const char* host, const char* application, uint32_t instance, const char* message,
                         const char* subKey, uint32_t value, uint32_t interval);
    int UnsubscribeMessage(const char* host, const char* application, uint32_t instance, const char* message,
                           const char* subKey);
    int PublishMessage(const char* message, const char* subKey, const void* layout, uint32_t layoutLength);
    int UnpublishMessage(const char* message, const char* subKey);
    int SendMessageA(const char* message, const char* subKey, const void* data, uint32_t length);
    int SendFakeMessage(const char* key, const void* data, uint32_t length);
    int WaitForMessage(uint32_t milliseconds);
    int MessageHandle(PXHANDLE* handle);
    int ReceiveMessage(char* host, uint32_t hostSize, char* application, uint32_t applicationSize, uint32_t* instance,
                       char* message, uint32_t messageSize, char* subKey, uint32_t subKeySize, uint32_t* value,
                       void* data, uint32_t dataSize, uint32_t* dataLength);
    double TimeOfLastMessage();
    const char* HostName();
    int IOBufferSize(uint32_t* receiveSize, uint32_t* sendSize);
    int Command(uint8_t code, const void* request, uint32_t requestLength, void* reply, uint32_t replySize,
                uint32_t* replyLength);
    const char* DLLVersion();
    const char* PXVersion();
    uint32_t MessageId();
    const char* ErrorMessage(uint32_t number);

private:
    std::shared_ptr<PXClientState> m_pState;
};
#endif
