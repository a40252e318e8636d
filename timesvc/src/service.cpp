// Start-up, registration with the broker, layouts, the message loop and the end of the time service.
#include "service.hpp"

#include "bodies.hpp"
#include "settings_file.hpp"
#include "time_app.hpp"
#include "time_library.hpp"
#include "window/time_dialog.hpp"

#include "channel/object_names.hpp"
#include "framework/app_shell.hpp"
#include "framework/message_box.hpp"
#include "platform/object_root.hpp"
#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "platform/thread_message.hpp"
#include "pxdll/PXdll.h"
#include "pxdll/broker_start.hpp"
#include "schemix/msgfmt.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvek::timesvc {

namespace {

using namespace orvek::platform;

constexpr std::uint32_t kNotifyMessage = kWmUser + 1;  // 1025
constexpr const char* kTickSubKeys[7] = {"OneSecond",    "TenSecond", "ThirtySecond", "OneMinute",
                                         "ThirtyMinute", "OneHour",   "OneDay"};

/// Message boxes before the settings are read (always shown).
void StartupMessage(const std::string& text) {
    (void)framework::MessageBox(text, kApplicationName, framework::MB_OK | framework::MB_ICONSTOP);
}

/// The broker as PXdll gives it.
class PxBroker : public BrokerPort {
public:
    bool Send(const char* message, const char* subKey, const void* data, std::uint32_t length) override {
        if (PX_SendMessage(message, subKey, data, length)) return true;
        if (last_error() == PX_E_NOT_REGISTERED) m_gone = true;
        return false;
    }
    double TimeOfLastMessage() override { return PX_TimeOfLastMessage(); }
    bool Gone() override { return m_gone; }
    void SetGone() { m_gone = true; }

private:
    bool m_gone = false;
};

struct Layout {
    msgfmt* block = nullptr;
    std::uint32_t length = 0;
    ~Layout() { SchemixRelease(block); }
};

/// Builds a layout (alignment 4) of the expected size; an empty one when it fails to build.
void BuildLayout(const msgfielddef* fields, std::uint32_t n, std::uint32_t size, Layout* out) {
    if (SchemixStart(4) != 0) {
        SchemixAbort();
        return;
    }
    if (SchemixAddFields(fields, n) != 0) {
        SchemixAbort();
        return;
    }
    if (SchemixFinish(size, &out->block, &out->length) != 0) {
        out->block = nullptr;
        out->length = 0;
    }
}

void Publish(const char* message, const char* subKey, const Layout& layout) {
    (void)PX_PublishMessage(message, subKey, layout.block, layout.block ? layout.length : 0);
}

struct Subscription {
    const char* host;
    const char* message;
    const char* subKey;
    std::uint32_t value;
};
constexpr Subscription kSubscriptions[5] = {
    {"local", kMsgTimeUpdate, "*", kValueTimeUpdate}, {"*", kMsgTimeUpdate, kSubKeyNetwork, kValueTimeUpdate},
    {"*", kMsgGpsUtcParams, "*", kValueGpsUtcParams}, {"local", kMsgVeltrixControl, nullptr, kValueVeltrixControl},
    {"*", kMsgFixing, nullptr, kValueFixing},
};

/// Reads every waiting delivery and hands it to the application.
void OnBrokerMessage(CTimeApp& app, PxBroker& broker) {
    for (;;) {
        char host[128], application[128], message[128], subKey[128];
        std::uint8_t data[1024];
        std::uint32_t instance = 0, value = 0, length = 0;
        if (!PX_ReceiveMessage(host, sizeof host, application, sizeof application, &instance, message, sizeof message,
                               subKey, sizeof subKey, &value, data, sizeof data, &length)) {
            const std::uint32_t error = last_error();
            if (error == PX_E_NO_MESSAGE) return;
            if (error == PX_E_NOT_REGISTERED) {
                broker.SetGone();  // the broker has gone
                return;
            }
            if ((error & ~0x1Fu) == PX_E_TOO_SMALL) continue;  // an oversized delivery: refused as a whole
            app.MessageBox(PX_ErrorMessage(error), false);
            return;
        }
        app.HandleDelivery(value, host, subKey, std::span<const std::uint8_t>(data, length));
    }
}

/// True when the service ends because its broker has gone (killed, or ended without it).
bool Orphaned(PxBroker& broker) {
    if (broker.Gone()) return true;
    return PX_Command(PX_CMD_NOP, nullptr, 0, nullptr, 0, nullptr) == 0 && last_error() == PX_E_NOT_REGISTERED;
}

/// A broker started in place of a killed one may have loaded the time library while this
/// service, about to end, still ran: it started none. Once "TimeRunning" is closed, a service
/// is started beside that broker (unless one runs or starts already), so a time service always
/// runs beside a broker. `ours` tells the broker this service served (its "PX-Running"): while
/// that one is still closing nothing is started.
void HandOver(const TimeLibrary& library, std::uint64_t ours) {
    if (const char* autostart = std::getenv(settings::kTimeAutostart); autostart && std::strcmp(autostart, "0") == 0)
        return;
    const std::uint64_t now = object_identity(orvek::channel::kRunningEventName);
    if (now == 0 || now == ours || library.handle == nullptr) return;
    using EnsureService = int (*)();
    if (auto ensure = reinterpret_cast<EnsureService>(find_symbol(library.handle, "timeEnsureService"))) (void)ensure();
}

/// True while a broker runs, comes up or closes, or clients start one.
bool BrokerThere() {
    return object_identity(orvek::channel::kRunningEventName) != 0 ||
           object_identity(orvek::channel::kInstanceLockName) != 0 ||
           object_identity(orvek::channel::kStartingEventName) != 0;
}

/// The broker that started this service closed before it registered (its last client left), and
/// none runs or comes up: the service ends without serving, and starts no broker of its own. A
/// broker that came up all the same while it gave up gets a service of its own (as HandOver).
void EndUnserved() {
    if (object_identity(orvek::channel::kRunningEventName) == 0) return;
    TimeLibrary library;
    std::string why;
    if (library.Load(&why)) HandOver(library, 0);
    library.Free();
}

}  // namespace

int RunTimeService(int argc, char** argv) {
    // 1.-2. One copy only, created in one step (two starting at once cannot both go on). The
    // process that started the service is told once "TimeRunning" exists, so that no process
    // finds neither event in between and starts a second copy.
    // A service started while a broker runs or comes up (the broker's time library started it,
    // and waits for "TimeStarting" meanwhile) belongs to that broker: it registers with it, or with
    // the next one that clients start, and starts none itself. Should that broker close before the
    // service has registered (its last client left), a broker the service started would have no
    // other client and run only for its idle time. One started without a broker (by hand, or by a
    // program that loaded the time library first) starts the broker as every client does.
    const bool brokersService = BrokerThere();
    if (brokersService) pxdll::StartBrokerWhenAbsent(false);
    auto starting = NamedEvent::open("TimeStarting");
    auto running = NamedEvent::create("TimeRunning", OpenMode::CreateOnly, ResetMode::Manual, false);
    if (starting) {
        (void)starting->set();
        starting->close();
    }
    if (!running) {
        if (running.error() == ObjectError::AlreadyExists) {
            StartupMessage("TIME\nis already running.");
            return 1;
        }
        // Nothing runs: the named objects cannot be made (an object root that is not ours).
        std::string why =
            std::string("TIME cannot start: its object root cannot be used (") + to_string(running.error()) + ")";
        if (const std::string notice = platform::object_root_notice(); !notice.empty()) why += "; " + notice;
        StartupMessage(why);
        return 2;
    }
    (void)ensure_thread_queue();
    // 3.-4. Registration with the broker.
    std::uint32_t clientId = 0;
    if (!PX_RegisterClient(kApplicationName, &clientId, 0, kNotifyMessage)) {
        const std::uint32_t error = last_error();
        if (brokersService && error == win_error::kFileNotFound) {
            std::fprintf(stderr, "TIME: no broker runs: the time service ends\n");
            running->close();
            EndUnserved();
            return 0;
        }
        StartupMessage(PX_ErrorMessage(error));
        return 1;
    }
    const std::uint64_t brokerServed = object_identity(orvek::channel::kRunningEventName);
    std::string host = PX_HostName() ? PX_HostName() : "";
    if (host.size() > 63) host.resize(63);

    // 5. Publications with their layouts.
    const msgfielddef updateFields[] = {{FT_DOUBLE, FP_GPS, 0, "Time", {}},
                                        {FT_CHAR, FP_NONE, 0, "Quality", {}},
                                        {FT_CHAR, FP_NONE, 0, "UtcFlag", {}},
                                        {FT_CHAR, FP_NONE, 0, "Datum", {}},
                                        {FT_CHAR, FP_NONE, 0, "Spare", {}}};
    const msgfielddef jumpFields[] = {{FT_DOUBLE, FP_GPS, 0, "Time", {}}, {FT_DOUBLE, FP_NONE, 0, "Jump", {}}};
    const msgfielddef tickFields[] = {{FT_DOUBLE, FP_GPS, 0, "Time", {}}, {FT_ULONG, FP_NONE, 0, "Flags", {}}};
    const msgfielddef alarmFields[] = {{FT_DOUBLE, FP_GPS, 0, "Time", {}},
                                       {FT_ULONG, FP_NONE, 0, "Severity", {}},
                                       {FT_CHAR, FP_NONE, 256, "Message", {}},
                                       {FT_ULONG, FP_NONE, 0, "Identity", {}},
                                       {FT_LONG, FP_NONE, 0, "SetFlag", {}}};
    Layout updateLayout, jumpLayout, tickLayout, alarmLayout;
    BuildLayout(updateFields, 5, sizeof(TimeUpdateBody), &updateLayout);
    BuildLayout(jumpFields, 2, sizeof(TimeJumpBody), &jumpLayout);
    BuildLayout(tickFields, 2, sizeof(ClockTickBody), &tickLayout);
    BuildLayout(alarmFields, 5, sizeof(AlarmBody), &alarmLayout);
    Publish(kMsgTimeUpdate, kSubKeyNetwork, updateLayout);
    Publish(kMsgTimeJump, kSubKeyTime, jumpLayout);
    for (const char* subKey : kTickSubKeys) Publish(kMsgClockTick, subKey, tickLayout);
    Publish(kMsgAlarm, kSubKeyTime, alarmLayout);

    // 6. Subscriptions.
    for (const Subscription& s : kSubscriptions) {
        (void)PX_SubscribeMessage(s.host, "*", 0, s.message, s.subKey, s.value, 0);
    }

    auto end = [&](int code) {
        PX_UnpublishMessage(kMsgTimeUpdate, kSubKeyNetwork);
        PX_UnpublishMessage(kMsgTimeJump, kSubKeyTime);
        for (const char* subKey : kTickSubKeys) PX_UnpublishMessage(kMsgClockTick, subKey);
        PX_UnpublishMessage(kMsgAlarm, kSubKeyTime);
        for (const Subscription& s : kSubscriptions) PX_UnsubscribeMessage(s.host, "*", 0, s.message, s.subKey);
        PX_UnregisterClient();
        running->close();
        return code;
    };

    // 7. The time library.
    TimeLibrary library;
    std::string why;
    if (!library.Load(&why)) {
        StartupMessage("Unable to load TIME.DLL");
        return end(1);
    }
    if (library.timeRegisterService) library.timeRegisterService(1);

    // 8.-10. The settings file and the settings.
    char path[256];
    if (!DiskConfigFilePath("TIME.INI", path, sizeof path)) std::snprintf(path, sizeof path, "TIME.INI");
    std::string version = IniProductVersion();
    PxBroker broker;
    CTimeApp app(library, broker, TimeSettingsFile(path, kApplicationName, version), host);
    app.SetClientId(clientId);
    TimeMasterRecord master{};
    library.timeGetMaster(&master);
    app.ReadSettings(SystemZoneOffsetHours());
    // Not on the default object root: which root it uses and why, in its log too (the platform
    // has said it on standard error).
    if (const std::string notice = platform::object_root_notice(); !notice.empty()) app.Log(notice);

    // 11. The main window, normally hidden, and the loop: broker notices and the quit message through
    // the thread's wake port, timer 1 every second, timer 2 once after 30 s.
    // No desktop, or one that cannot be opened or painted (a stale DISPLAY after a remote session):
    // the service runs without showing a window, and says why once when a display was named.
    const framework::DisplayCheck display = framework::CheckDisplay();
    if (display.verdict != framework::DisplayCheck::Verdict::Usable) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (display.verdict == framework::DisplayCheck::Verdict::Unusable)
            app.Log(display.reason + ": the time service runs without its window");
    }
    framework::QuietPlatformNotices();
    {
        QApplication qapp(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        // On a platform nobody looks at (offscreen, minimal) a box would wait for ever and stop the
        // service: without a script of their own, boxes take their default answer there (their text
        // is in the log).
        const QString platform = QGuiApplication::platformName();
        if (const char* script = std::getenv(settings::kMsgBoxScript);
            (platform == "offscreen" || platform == "minimal") && (script == nullptr || *script == '\0')) {
            ::setenv(settings::kMsgBoxScript, "/dev/null", 1);
        }
        {
            CTimeDlg dialog(app);
            QObject::connect(&dialog, &CTimeDlg::exitRequested, &qapp, &QApplication::quit);
            auto serve = [&] {
                drain_wake_port();
                while (auto message = peek_message()) {
                    if (message->message == kWmQuit) {
                        qapp.quit();
                        return;
                    }
                    if (message->message == kNotifyMessage) OnBrokerMessage(app, broker);
                }
                app.ShowPendingMessages();
                if (app.QuitRequested()) qapp.quit();
            };
            std::unique_ptr<QSocketNotifier> notifier;
            if (auto fd = wake_port_fd()) {
                notifier = std::make_unique<QSocketNotifier>(*fd, QSocketNotifier::Read);
                QObject::connect(notifier.get(), &QSocketNotifier::activated, &qapp, serve);
            }
            // The system's time-change notice: a new zone offset (daylight change) or a step of the PC clock.
            auto wallLead = [] {
                return static_cast<double>(std::time(nullptr)) -
                       std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            };
            double lastLead = wallLead();
            QTimer timer1;
            QObject::connect(&timer1, &QTimer::timeout, &qapp, [&] {
                app.OnTimer1();
                const double lead = wallLead();
                if (app.OnTimeChange(SystemZoneOffsetHours()) || std::fabs(lead - lastLead) > 2.0)
                    dialog.RefreshLocalPage();
                lastLead = lead;
                dialog.Refresh();
                serve();
            });
            timer1.start(1000);
            QTimer::singleShot(30000, &qapp, [&] { app.OnTimer2(); });
            QTimer::singleShot(0, &qapp, serve);  // whatever came before the loop ran
            qapp.exec();
        }                           // the window's end writes the version keys
        app.ShowPendingMessages();  // a settings file that could not be written at the end
    }

    // The end: publications, subscriptions, registration, "TimeRunning"; then the library.
    if (library.timeRegisterService) library.timeRegisterService(0);
    const bool orphaned = Orphaned(broker);
    const int code = end(0);
    if (orphaned) HandOver(library, brokerServed);
    library.Free();
    return code;
}

}  // namespace orvek::timesvc
