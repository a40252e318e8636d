// Helpers of the time library's cross-process tests: the library loaded by name, child processes, object roots.
#pragma once

#include "time/calendar.hpp"
#include "time/master_clock.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvek::time::test {

/// The test's own object root: made once per test process (children inherit it), removed at exit.
inline void UseOwnObjectRoot(const char* binary) {
    if (std::getenv("ORVEK_TEST_TIME_CHILD")) return;  // a child uses its parent's root
    const std::string root = "/dev/shm/orvek-test-" + std::string(binary) + "-" + std::to_string(::getpid());
    ::setenv("ORVEK_OBJECT_ROOT", root.c_str(), 1);
    static struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{root};
}

/// The fetched entry points, as a program that loads the library by name has them.
struct TimeApi {
    void* handle = nullptr;
    decltype(&::timeSetMaster) setMaster = nullptr;
    decltype(&::timeGetSeconds) getSeconds = nullptr;
    decltype(&::timeAttachedProcesses) attached = nullptr;
    decltype(&::timeSetUtc) setUtc = nullptr;
    decltype(&::timeGetUtcOffset) getUtcOffset = nullptr;

    template <typename F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(::dlsym(handle, name));
    }
};

inline TimeApi LoadTimeLibrary() {
    TimeApi api;
    api.handle = ::dlopen(ORVEK_TEST_TIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!api.handle) {
        ADD_FAILURE() << "cannot load " << ORVEK_TEST_TIME_LIBRARY << ": " << ::dlerror();
        return api;
    }
    api.setMaster = api.Get<decltype(&::timeSetMaster)>("timeSetMaster");
    api.getSeconds = api.Get<decltype(&::timeGetSeconds)>("timeGetSeconds");
    api.attached = api.Get<decltype(&::timeAttachedProcesses)>("timeAttachedProcesses");
    api.setUtc = api.Get<decltype(&::timeSetUtc)>("timeSetUtc");
    api.getUtcOffset = api.Get<decltype(&::timeGetUtcOffset)>("timeGetUtcOffset");
    return api;
}

/// A unique object name for this test and process.
inline std::string UniqueName(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info ? info->name() : "x") + "-" + std::to_string(::getpid()) + "-" + what;
}

/// Starts this test binary again as a child that runs `filter` with extra environment entries.
inline pid_t SpawnChild(const std::string& filter, const std::vector<std::string>& env) {
    const char* binary = std::getenv("ORVEK_TEST_BINARY");
    if (!binary) {
        ADD_FAILURE() << "ORVEK_TEST_BINARY is not set";
        return -1;
    }
    // The extra entries first and alone: an inherited entry of the same name is left out.
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const std::string& v : env) overridden = overridden || v.rfind(name + "=", 0) == 0;
        if (!overridden) vars.push_back(entry);
    }
    vars.emplace_back("ORVEK_TEST_TIME_CHILD=1");
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = binary;
    std::string arg1 = "--gtest_filter=" + filter;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, binary, nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "cannot start the child";
        return -1;
    }
    return pid;
}

/// Waits for a child to end, killing it after `seconds`; its exit status, or -1 when it hung.
inline int WaitChild(pid_t pid, int seconds = 30) {
    if (pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << " hung and was killed";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline void KillChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// Waits until `path` holds at least `lines` lines (or `seconds` pass); its text.
inline std::string WaitForLines(const std::string& path, std::size_t lines, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const std::string text = ReadFile(path);
        std::size_t n = 0;
        for (char c : text) n += c == '\n' ? 1 : 0;
        if (n >= lines || std::chrono::steady_clock::now() > deadline) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace orvek::time::test
