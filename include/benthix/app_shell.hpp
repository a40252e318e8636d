// The application shell's plain parts: the remote-control command line, the recent-file list,
// the main window's settings and the messages a second instance forwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace benthix {

/// Class of the main window, by which a second instance finds the first.
inline constexpr const char* kMainWindowClass = "BenthixClass";
/// Key name of the framework's state in the current user's key store section.
inline constexpr const char* kRegistryKey = "Benthix";
/// The application's caption (message boxes, the main window).
inline constexpr const char* kAppTitle = "Benthix";

/// Main window messages (WM_USER = 0x0400).
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t WM_BX_SHUTDOWN = kWmUser + 1;
inline constexpr uint32_t WM_BX_MOVE = kWmUser + 2;
inline constexpr uint32_t WM_BX_RESIZE = kWmUser + 3;
inline constexpr uint32_t WM_BX_SHOW = kWmUser + 4;

/// One remote-control item of the command line and the message it becomes.
struct CmdLineItem {
    int kind = 0;  ///< 1 MOVE, 2 RESIZE, 3 HIDE, 4 SHOW, 5 SHUTDOWN
    int a = 0;
    int b = 0;
    uint32_t message = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
};

class CBXCmdLineInfo {
public:
    static constexpr std::size_t kMaxItems = 32;
    /// Takes one parameter (as the framework's parser hands them over).
    void ParseParam(const std::string& param);
    /// The items with their messages, in order.
    [[nodiscard]] const std::vector<CmdLineItem>& Items() const { return m_items; }
    /// The first parameter that is no keyword and no switch (a document to open), or "".
    [[nodiscard]] const std::string& FileName() const { return m_strFileName; }

private:
    std::vector<CmdLineItem> m_items;
    uint64_t m_show = 0;
    int64_t m_lparam = 0;
    std::string m_strFileName;
};

/// Packs two 16-bit values as lParam: high in the upper 16 bits, low in the lower.
[[nodiscard]] constexpr int64_t make_lparam(int low, int high) {
    return static_cast<int64_t>((static_cast<uint32_t>(high & 0xFFFF) << 16) | static_cast<uint32_t>(low & 0xFFFF));
}
[[nodiscard]] constexpr int low_word(int64_t l) { return static_cast<int16_t>(l & 0xFFFF); }
[[nodiscard]] constexpr int high_word(int64_t l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

/// The framework's list of the most recent documents, kept in "Benthix.ini".
class CRecentFileList {
public:
    static constexpr const char* kSection = "Recent File List";
    explicit CRecentFileList(std::size_t size = 8) : m_size(size) {}
    /// Reads "File1".."File8" of the section (missing keys end nothing: gaps are skipped).
    void ReadList(const std::string& iniPath);
    /// Writes the list back (entries beyond it removed).
    void WriteList(const std::string& iniPath) const;
    /// Puts a document first (a path already listed moves up; the last drops off a full list).
    /// Taken by value: the caller may hand one of the list's own entries.
    void Add(std::string path);
    void Remove(std::size_t index);
    [[nodiscard]] const std::vector<std::string>& Entries() const { return m_entries; }

private:
    std::size_t m_size;
    std::vector<std::string> m_entries;
};

/// [Position] and [Window] of "Benthix.ini".
struct WindowSettings {
    int x = 0, y = 0, width = 0, height = 0;
    int noCaption = 0;
    [[nodiscard]] bool Maximised() const { return x == 0 && y == 0 && width == 0 && height == 0; }
    void Load(const std::string& iniPath);
};

/// Single instance: while one is held, no other Benthix of this user looks for or registers the
/// main window, so two programs started together cannot both miss each other.
class InstanceGuard {
public:
    InstanceGuard();
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;
    /// Lets the next program look (after this one registered its window, or gave up).
    void Release();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// Another Benthix runs: its main window ("BenthixClass") is sent this command line's items in order.
/// Non-zero when at least one message was acknowledged (its reply is the message number); this
/// instance then ends. No window or no items: 0.
int ForwardToRunningInstance(const CBXCmdLineInfo& cmd, uint32_t timeoutMs = 5000);

}  // namespace benthix

namespace benthix {
/// The framework's state in the current user's section: under "Software\" + the key name + the program.
inline constexpr const char* kFrameworkStateKey = "Software\\Benthix\\Benthix\\Settings";
inline constexpr const char* kApplicationLookValue = "ApplicationLook";
/// Every Application Look item selects this look.
inline constexpr int kApplicationLook = 216;
}  // namespace benthix
