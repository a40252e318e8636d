// Window programs: display detection and stop signals turned into calls on the window thread.
#include "framework/app_shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QSocketNotifier>

namespace orvek::framework {

namespace {
int g_pipe[2] = {-1, -1};
struct sigaction g_old[3];
constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnStopSignal(int sig) {
    const int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
    }
    errno = saved;
}

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}
}  // namespace

bool DisplayAvailable() noexcept { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

StopSignals::StopSignals(std::function<void(int)> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
    if (g_pipe[0] >= 0) return;  // one per process
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_old[i]);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        int last = 0;
        while (::read(g_pipe[0], &b, 1) == 1) last = b;
        if (last != 0 && m_handler) m_handler(last);
    });
}

StopSignals::~StopSignals() {
    if (m_notifier == nullptr) return;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_old[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace orvek::framework
