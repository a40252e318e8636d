// A stand-in time service for the time library's tests: says it runs, logs the messages it gets, and ends on its quit message.
#include "time/master_clock.hpp"

#include "platform/named_event.hpp"
#include "platform/thread_message.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace orvek::platform;

namespace {

void Log(const std::string& line) {
    if (const char* path = std::getenv("ORVEK_TEST_TIME_STUB_LOG")) {
        std::ofstream(path, std::ios::app) << line << "\n";
    }
}

}  // namespace

int main() {
    // As the service does: the process that started it is told once "TimeRunning" exists.
    auto starting = NamedEvent::open("TimeStarting");
    auto running = NamedEvent::create("TimeRunning", OpenMode::CreateOnly, ResetMode::Manual, false);
    if (starting) (void)starting->set();
    if (!running) {
        Log("second");
        return 2;
    }
    Log("started " + std::to_string(::getpid()));
    void* lib = ::dlopen(ORVEK_TEST_TIME_LIBRARY, RTLD_NOW);
    if (!lib) {
        Log("no library");
        return 3;
    }
    auto registerService = reinterpret_cast<decltype(&timeRegisterService)>(::dlsym(lib, "timeRegisterService"));
    auto attached = reinterpret_cast<decltype(&timeAttachedProcesses)>(::dlsym(lib, "timeAttachedProcesses"));
    (void)ensure_thread_queue();
    registerService(1);
    const bool checkAlone = std::getenv("ORVEK_TEST_TIME_STUB_ALONE") != nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string how = "timeout";
    while (std::chrono::steady_clock::now() < end) {
        auto m = get_message(100);
        if (m && *m && (*m)->message == kWmQuit) {
            how = "quit";
            break;
        }
        if (m && *m) Log("message " + std::to_string((*m)->message));
        if (checkAlone && attached() <= 1) {
            how = "alone";
            break;
        }
    }
    registerService(0);
    Log(how);
    return 0;
}
