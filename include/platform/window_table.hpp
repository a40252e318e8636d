// The window table: top-level windows of every process of this user, found by class or caption.
//
// A window registers its class, caption, process and thread; it is one small
// file under the object root's "windows" folder, removed when the window goes.
// An entry whose thread has ended is ignored (and tidied away). Messages sent
// to a window go to its owner thread's message queue; the owner answers a sent
// message by posting kWindowReply back to the sender's main thread (whose id is
// its process id), so send_window_message can wait for the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/export.hpp"
#include "platform/thread_id.hpp"

namespace orvek::platform {

/// Posted by a window's owner to answer a sent message: wparam = the message, lparam = the result.
inline constexpr std::uint32_t kWindowReply = 0x7FF0;

struct WindowEntry {
    std::string className;
    std::string caption;
    ThreadIdentity owner;  ///< the thread that reads the window's messages
    std::string file;      ///< the entry's file name in the table
};

/// One registered window; unregisters when it goes.
class ORVEK_PLATFORM_API WindowRegistration {
public:
    WindowRegistration() = default;
    /// Registers a window of the calling thread; false when the table cannot be written.
    bool Register(const std::string& className, const std::string& caption);
    void SetCaption(const std::string& caption);
    void Unregister();
    [[nodiscard]] bool IsRegistered() const { return !m_file.empty(); }
    ~WindowRegistration() { Unregister(); }
    WindowRegistration(const WindowRegistration&) = delete;
    WindowRegistration& operator=(const WindowRegistration&) = delete;

private:
    bool write();
    std::string m_file;
    std::string m_class;
    std::string m_caption;
};

/// The living windows of this user, oldest first.
[[nodiscard]] ORVEK_PLATFORM_API std::vector<WindowEntry> list_windows();
/// The first living window of the class (empty class: any) and caption (empty caption: any).
[[nodiscard]] ORVEK_PLATFORM_API std::optional<WindowEntry> find_window(const std::string& className,
                                                                        const std::string& caption);
/// Sends a message to the window's owner and waits (at most timeout_ms) for its answer. Must be
/// called from the process's main thread, which receives the answer. nullopt: no answer came.
[[nodiscard]] ORVEK_PLATFORM_API std::optional<std::int64_t> send_window_message(const WindowEntry& window,
                                                                                 std::uint32_t message,
                                                                                 std::uint64_t wparam,
                                                                                 std::int64_t lparam,
                                                                                 std::uint32_t timeout_ms);
/// The owner's answer to a sent message (posted to the sender's main thread).
ORVEK_PLATFORM_API void reply_window_message(std::uint32_t senderPid, std::uint32_t message, std::int64_t result);

}  // namespace orvek::platform
