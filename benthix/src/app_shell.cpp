// The remote-control command line, the recent-file list and the main window's settings.
#include "benthix/app_shell.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/ini_file.hpp"
#include "platform/named_mutex.hpp"
#include "platform/window_table.hpp"
#include "sensor/ui_services.hpp"

namespace benthix {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The decimal value at `pos` (0 when none). A window position or size travels in a signed 16-bit
// half of lParam: larger values stop at 32767 instead of wrapping round to the far side.
int number_at(const std::string& s, std::size_t pos) {
    long v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        v = std::min(v * 10 + (s[pos] - '0'), 32767L);
        ++pos;
    }
    return static_cast<int>(v);
}

}  // namespace

void CBXCmdLineInfo::ParseParam(const std::string& param) {
    const std::string p = upper(param);
    CmdLineItem item;
    if (p.rfind("MOVE", 0) == 0 || p.rfind("RESIZE", 0) == 0) {
        const bool move = p[0] == 'M';
        const std::size_t start = move ? 4 : 6;
        item.kind = move ? 1 : 2;
        item.a = number_at(p, start);
        const std::size_t x = p.find('X', start);
        item.b = x == std::string::npos ? 0 : number_at(p, x + 1);
        item.message = move ? WM_BX_MOVE : WM_BX_RESIZE;
        m_lparam = make_lparam(item.a, item.b);
    } else if (p == "HIDE" || p == "SHOW") {
        item.kind = p == "HIDE" ? 3 : 4;
        item.message = WM_BX_SHOW;
        m_show = p == "SHOW" ? 1 : 0;
    } else if (p == "SHUTDOWN") {
        item.kind = 5;
        item.message = WM_BX_SHUTDOWN;
    } else {
        // The first other parameter is the document to open. A switch is "-x" or "--x"; a name
        // beginning with "/" is a file name (an absolute path), not a switch.
        if (m_strFileName.empty() && !param.empty() && param[0] != '-') m_strFileName = param;
        return;
    }
    if (m_items.size() >= kMaxItems) return;
    // SHOW and HIDE carry their own flag; every message carries the last flag and numbers before it.
    item.wparam = m_show;
    item.lparam = m_lparam;
    m_items.push_back(item);
}

// --- Single instance --------------------------------------------------------------------------------
struct InstanceGuard::Impl {
    orvek::platform::NamedMutex mutex;
    bool owned = false;
};

InstanceGuard::InstanceGuard() : m_impl(std::make_unique<Impl>()) {
    auto m = orvek::platform::NamedMutex::create(std::string(kMainWindowClass) + "-Start",
                                                 orvek::platform::OpenMode::CreateOrOpen, false);
    if (!m) return;  // without the guard the program still starts (as without the rule's lock)
    m_impl->mutex = std::move(*m);
    // A program that hangs while starting holds the others back for at most this long.
    auto st = m_impl->mutex.lock(30000);
    m_impl->owned = st && *st != orvek::platform::WaitStatus::Timeout;
}

InstanceGuard::~InstanceGuard() { Release(); }

void InstanceGuard::Release() {
    if (m_impl && m_impl->owned) {
        (void)m_impl->mutex.unlock();
        m_impl->owned = false;
    }
}

int ForwardToRunningInstance(const CBXCmdLineInfo& cmd, uint32_t timeoutMs) {
    const auto running = orvek::platform::find_window(kMainWindowClass, "");
    if (!running || cmd.Items().empty()) return 0;
    int acknowledged = 0;
    for (const auto& item : cmd.Items()) {
        const auto reply =
            orvek::platform::send_window_message(*running, item.message, item.wparam, item.lparam, timeoutMs);
        if (reply && *reply == static_cast<int64_t>(item.message)) acknowledged = 1;
    }
    return acknowledged;
}

void CRecentFileList::ReadList(const std::string& iniPath) {
    m_entries.clear();
    for (std::size_t i = 1; i <= m_size; ++i) {
        const std::string key = "File" + std::to_string(i);
        const std::string v = orvek::profile_string(iniPath, kSection, key, "");
        if (!v.empty() && std::find(m_entries.begin(), m_entries.end(), v) == m_entries.end()) m_entries.push_back(v);
    }
}

void CRecentFileList::WriteList(const std::string& iniPath) const {
    for (std::size_t i = 1; i <= m_size; ++i) {
        const std::string key = "File" + std::to_string(i);
        const char* value = i <= m_entries.size() ? m_entries[i - 1].c_str() : nullptr;  // none: the key goes
        orvek::sensor::WriteProfileStringReported(kSection, key.c_str(), value, iniPath, kAppTitle);
    }
}

void CRecentFileList::Add(std::string path) {
    if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return;  // an INI line holds no line break
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), path), m_entries.end());
    m_entries.insert(m_entries.begin(), std::move(path));
    if (m_entries.size() > m_size) m_entries.resize(m_size);
}

void CRecentFileList::Remove(std::size_t index) {
    if (index < m_entries.size()) m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
}

void WindowSettings::Load(const std::string& iniPath) {
    const char* f = iniPath.c_str();
    x = orvek::GetPrivateProfileInt("Position", "X", 0, f);
    y = orvek::GetPrivateProfileInt("Position", "Y", 0, f);
    width = orvek::GetPrivateProfileInt("Position", "Width", 0, f);
    height = orvek::GetPrivateProfileInt("Position", "Height", 0, f);
    noCaption = orvek::GetPrivateProfileInt("Window", "NoCaption", 0, f);
}

}  // namespace benthix
