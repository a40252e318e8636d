// Test support: a program started by the test with an environment of its own, its standard error read into a text.
//
// Header only, for test binaries. The program's standard input and output are /dev/null; a step
// may run in the child before the program starts (to make a folder read-only, to give it a
// stand-in system log), and the child ends with 126 when it fails.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvek::testing {

class ProgramWithStderr {
public:
    /// Starts `program` with exactly `environment` ("NAME=value" entries); `inChild` runs in the
    /// child before the program starts.
    ProgramWithStderr(const std::string& program, const std::vector<std::string>& environment,
                      const std::function<bool()>& inChild = {}) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(err[1], 2);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (inChild && !inChild()) ::_exit(126);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(err[1]);
        if (m_pid < 0) {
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
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        Join();
    }

    [[nodiscard]] bool Started() const { return m_pid > 0; }
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    /// What it wrote to its standard error so far.
    [[nodiscard]] std::string Said() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_said;
    }
    /// Asks it to stop (SIGTERM) and waits for its end, killing it after `ms`; then everything it
    /// wrote has been read.
    void End(int ms = 10000) {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            bool ended = false;
            for (int waited = 0; waited < ms && !ended; waited += 10) {
                ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
        Join();
    }

private:
    void Join() {
        if (m_reader.joinable()) m_reader.join();
    }

    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_said;
};

}  // namespace orvek::testing
