// Window programs: display detection and stop signals turned into calls on the window thread.
#include "framework/app_shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <QSocketNotifier>
#include <QtGlobal>

#if defined(ORVEK_FRAMEWORK_XCB)
#include <xcb/xcb.h>
#endif

namespace orvek::framework {

namespace {
// Pipe from the signal handler to the window thread: OnStopSignal writes to [1], and the notifier
// of StopSignals reads [0]. Both ends are -1 while no StopSignals holds the pipe, which is how the
// constructor tells whether one already exists.
int g_pipe[2] = {-1, -1};
// The actions in force before StopSignals, index for index with kSignals, so that its destructor
// can put them back.
struct sigaction g_old[3];
constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// Runs in signal context, so it does no more than a write(), which is allowed there. The signal
// travels as one byte, SIGTERM as 15.
extern "C" void OnStopSignal(int sig) {
    // The interrupted code may be about to read errno after a failed call of its own, so write()
    // must not change it.
    const int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    if (g_pipe[1] >= 0) {
        // The pipe is non-blocking: when it is full the byte is dropped instead of hanging the
        // interrupted thread, and the bytes already waiting still wake the notifier.
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
    }
    errno = saved;
}

// A variable that is set but empty counts as not set.
bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

/// Whether a Wayland compositor answers on its socket.
bool WaylandAnswers(const char* name) {
    std::string path = name;
    // The name must not be empty. A relative one is looked up in the runtime directory:
    // "wayland-0" with /run/user/1000 gives /run/user/1000/wayland-0.
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime != '/') return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    // A path that just fills sun_path is refused too, because the copy below includes the
    // terminating zero.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

DisplayCheck Unusable(std::string reason) { return {DisplayCheck::Verdict::Unusable, std::move(reason)}; }

/// The X display `name`: opened, and its screen's visual one that Qt can paint (TrueColor or
/// DirectColor of 16 bits or more).
DisplayCheck CheckX(const char* name) {
    if (name == nullptr || *name == '\0') return Unusable("no X display is named (DISPLAY is not set)");
#if defined(ORVEK_FRAMEWORK_XCB)
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name, &screenNumber);
    // xcb_connect reports failure through an error state on a non-null connection, which still has
    // to be disconnected.
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        if (c != nullptr) xcb_disconnect(c);
        return Unusable(std::string("the display ") + name + " cannot be opened");
    }
    const xcb_screen_t* screen = nullptr;
    // Counts screenNumber down while walking the screens: for ":0.1" it is 1 at the first screen
    // and 0 at the second, which is taken. A number past the last screen leaves the pointer null.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it), --screenNumber) {
        if (screenNumber == 0) {
            screen = it.data;
            break;
        }
    }
    DisplayCheck check{DisplayCheck::Verdict::Usable, {}};
    if (screen == nullptr) {
        check = Unusable(std::string("the display ") + name + " has no such screen");
    } else {
        int depth = 0;
        int visualClass = -1;
        // Looks for the root window's visual in the list of each depth, since the depth belongs to
        // the list and not to the visual. Setting visualClass ends the outer loop; if nothing
        // matches, the message below says "0-bit unknown".
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && visualClass < 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != screen->root_visual) continue;
                depth = d.data->depth;
                visualClass = v.data->_class;
                break;
            }
        }
        const bool trueColour =
            visualClass == XCB_VISUAL_CLASS_TRUE_COLOR || visualClass == XCB_VISUAL_CLASS_DIRECT_COLOR;
        if (!trueColour || depth < 16) {
            static const char* const kClasses[] = {"StaticGray",  "GrayScale", "StaticColor",
                                                   "PseudoColor", "TrueColor", "DirectColor"};
            const char* kind = visualClass >= 0 && visualClass <= 5 ? kClasses[visualClass] : "unknown";
            check = Unusable(std::string("the display ") + name + " cannot be painted (its visual is " +
                             std::to_string(depth) + "-bit " + kind + "; windows need TrueColor of 16 bits or more)");
        }
    }
    // The screen and visual pointers lie in the connection's own setup data, so it is closed only
    // after their last use.
    xcb_disconnect(c);
    return check;
#else
    return {DisplayCheck::Verdict::Usable, {}};  // without the X library the display is not asked
#endif
}

/// The previous message handler of Qt, which gets every message not kept back.
QtMessageHandler g_previousHandler = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg) {
        const QByteArray text = message.toUtf8();
        const std::string_view line(text.constData(), static_cast<size_t>(text.size()));
        // The first notice is matched by its beginning only, the second as a whole. Other
        // warnings, and messages of other types, go on to the previous handler.
        if (line.rfind("QStandardPaths: XDG_RUNTIME_DIR not set", 0) == 0 ||
            line == "This plugin does not support propagateSizeHints()")
            return;
    }
    if (g_previousHandler != nullptr) g_previousHandler(type, context, message);
}
}  // namespace

bool DisplayAvailable() noexcept { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

// QT_QPA_PLATFORM decides first, then Wayland, then X. Only a null xDisplay falls back to DISPLAY;
// an empty one means that there is no X display. With nothing set the result is a default
// DisplayCheck.
DisplayCheck CheckDisplay(const char* xDisplay) {
    const char* x = xDisplay != nullptr ? xDisplay : std::getenv("DISPLAY");
    const bool haveX = x != nullptr && *x != '\0';
    if (Set("QT_QPA_PLATFORM")) {
        // Qt tries the platforms of the list in turn: the first that can be used is taken.
        const std::string list = std::getenv("QT_QPA_PLATFORM");
        DisplayCheck last;
        // For "wayland;xcb" the entries start at 0 and 8; after the last one, at becomes 12, past
        // the size of 11, and the loop ends. Without a further ';' find gives npos, which min cuts
        // to the size.
        for (size_t at = 0; at <= list.size();) {
            const size_t end = std::min(list.find(';', at), list.size());
            std::string platform = list.substr(at, end - at);
            platform = platform.substr(0, platform.find(':'));  // without the platform's own options
            at = end + 1;
            if (platform.empty()) continue;
            if (platform == "xcb") {
                last = CheckX(x);
            } else if (platform.rfind("wayland", 0) == 0) {
                const char* wayland = Set("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "wayland-0";
                last = WaylandAnswers(wayland)
                           ? DisplayCheck{DisplayCheck::Verdict::Usable, {}}
                           : Unusable(std::string("the Wayland display ") + wayland + " cannot be opened");
            } else {
                last = {DisplayCheck::Verdict::Usable, {}};  // offscreen, minimal, ...: the caller's choice
            }
            if (last.verdict == DisplayCheck::Verdict::Usable) return last;
        }
        // No entry was usable, so the reason given is that of the last one tried.
        return last;
    }
    if (Set("WAYLAND_DISPLAY")) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (WaylandAnswers(wayland)) return {DisplayCheck::Verdict::Usable, {}};
        // When an X display is named as well, a Wayland socket that doesn't answer is not final
        // and the X display is checked instead.
        if (!haveX) return Unusable(std::string("the Wayland display ") + wayland + " cannot be opened");
    }
    if (haveX) return CheckX(x);
    return {};
}

void QuietPlatformNotices() {
    static bool installed = false;
    // A second installation would return QuietHandler itself as the previous handler, and it would
    // then call itself without end.
    if (installed) return;
    installed = true;
    g_previousHandler = qInstallMessageHandler(QuietHandler);
}

StopSignals::StopSignals(std::function<void(int)> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
    // A further object gets no notifier: its handler is never called and its destructor leaves the
    // first one's pipe and signal actions alone.
    if (g_pipe[0] >= 0) return;  // one per process
    // The read loop below also relies on O_NONBLOCK: it ends when the empty pipe makes read() fail
    // instead of waiting.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // Restartable system calls that a stop signal interrupts go on instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_old[i]);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        // Signals that pile up before the event loop runs become one call with the newest: SIGINT
        // followed by SIGTERM gives a single call with 15.
        int last = 0;
        while (::read(g_pipe[0], &b, 1) == 1) last = b;
        if (last != 0 && m_handler) m_handler(last);
    });
}

StopSignals::~StopSignals() {
    if (m_notifier == nullptr) return;
    // The old actions come back first, so that later signals no longer reach OnStopSignal; then
    // the notifier goes, before the descriptor it watches is closed.
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_old[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace orvek::framework
