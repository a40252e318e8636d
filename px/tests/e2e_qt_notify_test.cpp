// The broker's notify message reaching a Qt event loop in another process, and a client thread's end seen by the broker.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <pthread.h>
#include <sys/syscall.h>

#include "e2e_support.hpp"
#include "platform/last_error.hpp"
#include "platform/thread_message.hpp"
#include "pxdll/PXdll.h"

namespace px::e2e {
namespace {

/// A Qt program registered with its GUI thread: the notify message arrives through the
/// thread's wake port on a QSocketNotifier; it reports each delivery and ends after "CMD~End".
int RunQtSubscriber() {
    int argc = 1;
    char name[] = "qtsub";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    if (!PX_RegisterClient("QTSUB", nullptr, 0, 0)) return 1;
    PX_SubscribeMessage(nullptr, nullptr, 0, "PRX~Pos", nullptr, 5, 0);
    PX_SubscribeMessage(nullptr, nullptr, 0, "CMD~End", nullptr, 6, 0);
    (void)PX_HostName();
    auto fd = orvek::platform::wake_port_fd();
    if (!fd) return 2;
    QSocketNotifier notifier(*fd, QSocketNotifier::Read);
    int got = 0;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        orvek::platform::drain_wake_port();
        while (auto m = orvek::platform::peek_message()) {
            if (m->message != PX_MessageId()) continue;
            char msg[64];
            uint32_t value = 0, len = 0;
            char data[64];
            while (PX_ReceiveMessage(nullptr, 0, nullptr, 0, nullptr, msg, sizeof msg, nullptr, 0, &value, data,
                                     sizeof data, &len)) {
                if (std::string(msg) == "CMD~End") {
                    Tell("END " + std::to_string(got));
                    app.quit();
                    return;
                }
                ++got;
            }
        }
    });
    QTimer::singleShot(20000, &app, [&] { app.exit(3); });
    Tell("R");
    int rc = app.exec();
    PX_UnregisterClient();
    return rc;
}
Role qtsub("qtsub", RunQtSubscriber);

/// Registers from a second thread that then ends abruptly (no clean-up of its own) while the process stays.
int RunShortThread() {
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void*) -> void* {
            if (PX_RegisterClient("SHORT", nullptr, PX_NO_THREAD, 0)) Tell("R");
            // End only once the broker holds the thread: a thread gone before the broker has
            // looked at it is a registration that never completed, which is another case.
            LogPath() = std::getenv(orvek::settings::kBrokerLog);
            WaitFor(
                [] { return LogCount("Register of local client: " + std::string(PX_HostName()) + ":SHORT:1") == 1; },
                10000);
            syscall(SYS_exit, 0);
            return nullptr;
        },
        nullptr);
    pause();
    return 0;
}
Role shortThread("short", RunShortThread);

class BrokerNotifyTest : public OwnBrokerTest {
protected:
    void SetUp() override {
        OwnBrokerTest::SetUp();
        ASSERT_EQ(PX_RegisterClient("PUB", nullptr, PX_NO_THREAD, 0), 1);
        ASSERT_EQ(PX_PublishMessage("PRX~Pos", nullptr, nullptr, 0), 1);
        ASSERT_EQ(PX_PublishMessage("CMD~End", nullptr, nullptr, 0), 1);
        host = PX_HostName();
    }
    std::string host;
};

TEST_F(BrokerNotifyTest, TheNotifyMessageReachesAQtEventLoop) {
    Child qt("qtsub", {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_EQ(qt.ReadLine(), "R");
    for (int i = 0; i < 25; ++i) ASSERT_EQ(PX_SendMessage("PRX~Pos", nullptr, &i, 4), 1);
    ASSERT_EQ(PX_SendMessage("CMD~End", nullptr, "e", 1), 1);
    EXPECT_EQ(qt.ReadLine(), "END 25");
    EXPECT_EQ(qt.Wait(), 0);
}

TEST_F(BrokerNotifyTest, AClientWhoseRegisteringThreadEndedIsDropped) {
    Child c("short");
    ASSERT_EQ(c.ReadLine(), "R");
    EXPECT_TRUE(
        WaitFor([&] { return LogCount("Local client " + host + ":SHORT:1 its thread terminated") == 1; }, 5000));
    c.Kill();
}

}  // namespace
}  // namespace px::e2e

int main(int argc, char** argv) { return px::e2e::RunMain(argc, argv); }
