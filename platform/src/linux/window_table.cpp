// The window table: one file per top-level window under the object root's ".windows" folder.
#include "platform/window_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/object_root.hpp"
#include "platform/thread_message.hpp"

namespace orvek::platform {

namespace {

// Keeps a table of windows as small text files in a folder owned by the current user, and
// exchanges messages with the threads that own those windows. Registering writes a file that
// records the calling thread as owner; listing reads the files back and removes those whose thread
// has ended, and a lookup takes the first match in the listing's order. Sending posts to the
// owner's thread, then waits on the caller's own queue for a reply naming the same message. An
// empty folder path means that there is no usable table.
std::string table_folder() {
    auto root = ObjectRoot::current();
    if (!root) return {};
    std::string dir = (*root)->path() + "/.windows";
    ::mkdir(dir.c_str(), 0700);
    // lstat does not follow links, so a symbolic link in place of the folder is refused, as is a
    // folder of another user. The mkdir result needs no check: an existing folder is the normal
    // case.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    return dir;
}

// Class and caption are stored one to a line: line breaks in them become blanks.
std::string one_line(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
}

std::optional<WindowEntry> read_entry(const std::string& dir, const std::string& name) {
    std::ifstream in(dir + "/" + name);
    WindowEntry e;
    std::string ids;
    // Three lines are required, such as "Main", "Survey", "4120 4118 99812", the last being tid,
    // pid and start time. An empty class or caption still counts as a line.
    if (!std::getline(in, e.className) || !std::getline(in, e.caption) || !std::getline(in, ids)) return std::nullopt;
    std::istringstream s(ids);
    if (!(s >> e.owner.tid >> e.owner.pid >> e.owner.start_time)) return std::nullopt;
    e.file = name;
    return e;
}

}  // namespace

bool WindowRegistration::Register(const std::string& className, const std::string& caption) {
    Unregister();
    static std::atomic<unsigned> counter{0};
    const ThreadIdentity me = current_thread();
    m_class = one_line(className);
    m_caption = one_line(caption);
    // The counter is shared by the threads of the process, so a thread's second window gets
    // another name, such as "4118-4120-2" after "4118-4120-1".
    m_file = std::to_string(me.pid) + "-" + std::to_string(me.tid) + "-" + std::to_string(++counter);
    if (!write()) {
        m_file.clear();
        return false;
    }
    return true;
}

bool WindowRegistration::write() {
    const std::string dir = table_folder();
    if (dir.empty() || m_file.empty()) return false;
    const ThreadIdentity me = current_thread();
    // The leading dot hides the half-written file from list_windows. The rename within the same
    // folder then replaces the entry in one step, so a reader finds the old text or the new, not a
    // part.
    const std::string tmp = dir + "/.tmp-" + m_file;
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << m_class << '\n' << m_caption << '\n' << me.tid << ' ' << me.pid << ' ' << me.start_time << '\n';
        if (!out.flush()) return false;
    }
    return ::rename(tmp.c_str(), (dir + "/" + m_file).c_str()) == 0;
}

void WindowRegistration::SetCaption(const std::string& caption) {
    m_caption = one_line(caption);
    if (IsRegistered()) write();
}

void WindowRegistration::Unregister() {
    if (m_file.empty()) return;
    const std::string dir = table_folder();
    if (!dir.empty()) ::unlink((dir + "/" + m_file).c_str());
    m_file.clear();
}

std::vector<WindowEntry> list_windows() {
    std::vector<WindowEntry> out;
    const std::string dir = table_folder();
    if (dir.empty()) return out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    // Names are gathered first, so that the unlink below does not change a folder that is still
    // being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& name : names) {
        auto entry = read_entry(dir, name);
        if (!entry) continue;
        if (!is_thread_alive(entry->owner)) {
            ::unlink((dir + "/" + name).c_str());  // its window went with its thread
            continue;
        }
        out.push_back(std::move(*entry));
    }
    // Oldest first: by the file's registration order within a process, then by process.
    std::sort(out.begin(), out.end(), [](const WindowEntry& a, const WindowEntry& b) {
        return a.owner.start_time != b.owner.start_time ? a.owner.start_time < b.owner.start_time : a.file < b.file;
    });
    return out;
}

std::optional<WindowEntry> find_window(const std::string& className, const std::string& caption) {
    for (auto& w : list_windows()) {
        // An empty class or caption matches any window; with both empty the first one listed is
        // returned.
        if ((className.empty() || w.className == className) && (caption.empty() || w.caption == caption)) return w;
    }
    return std::nullopt;
}

std::optional<std::int64_t> send_window_message(const WindowEntry& window, std::uint32_t message, std::uint64_t wparam,
                                                std::int64_t lparam, std::uint32_t timeout_ms) {
    if (!ensure_thread_queue()) return std::nullopt;
    if (!post_thread_message(window.owner.tid, message, wparam, lparam)) return std::nullopt;
    // One deadline covers the whole wait: with 500 ms, a message read after 200 ms that is not the
    // reply leaves 300 ms for the next read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto got = get_message(static_cast<std::uint32_t>(left.count()));
        if (!got) return std::nullopt;
        if (!*got) continue;
        const ThreadMessage& m = **got;
        if (m.message == kWindowReply && m.sender_pid == window.owner.pid && m.wparam == message) return m.lparam;
    }
}

// The message number goes back in wparam and the result in lparam, the fields send_window_message
// compares and returns.
void reply_window_message(std::uint32_t senderPid, std::uint32_t message, std::int64_t result) {
    (void)post_thread_message(senderPid, kWindowReply, message, result);
}

}  // namespace orvek::platform
