// Test support: a program started by the test with an environment of its own, its standard error read into a text.
//
// Header only, for test binaries. The program's standard input and output are /dev/null; a step
// may run in the child before the program starts (to make a folder read-only, to give it a
// stand-in system log), and the child ends with 126 when it fails.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.hpp"

namespace orvek::testing {

class ProgramWithStderr {
public:
    /// Starts `program` with exactly `environment` ("NAME=value" entries); `inChild` runs in the
    /// child before the program starts.
    ProgramWithStderr(const std::string& program, const std::vector<std::string>& environment,
                      const std::function<bool()>& inChild = {}) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) return;
        ChildOptions options;
        options.environment = environment;
        options.input = "/dev/null";
        options.output = "/dev/null";
        const int writeEnd = err[1];
        options.inChild = [writeEnd, inChild] { return ::dup2(writeEnd, 2) == 2 && (!inChild || inChild()); };
        m_program = ChildProcess({program}, options);
        ::close(err[1]);
        if (!m_program.Started()) {
            ::close(err[0]);
            return;
        }
        m_reader = std::thread([this, fd = err[0]] {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_said.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    ProgramWithStderr(const ProgramWithStderr&) = delete;
    ProgramWithStderr& operator=(const ProgramWithStderr&) = delete;
    /// Kills a program still running.
    ~ProgramWithStderr() {
        m_program.Kill();
        Join();
    }

    [[nodiscard]] bool Started() const { return m_program.Started(); }
    [[nodiscard]] pid_t Pid() const { return m_program.Pid(); }
    /// What it wrote to its standard error so far.
    [[nodiscard]] std::string Said() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_said;
    }
    /// Asks it to stop (SIGTERM) and waits for its end, killing it after `ms`; then everything it
    /// wrote has been read.
    void End(int ms = 10000) {
        (void)m_program.Stop(SIGTERM, std::chrono::milliseconds(ms));
        Join();
    }

private:
    void Join() {
        if (m_reader.joinable()) m_reader.join();
    }

    ChildProcess m_program;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_said;
};

}  // namespace orvek::testing
