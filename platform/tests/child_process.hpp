// Test helper: re-runs this test binary as a child with a filter and environment, under a time-out.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvek::testing {

struct ChildResult {
    int exitCode = -1;  ///< exit status, or -1 when killed or timed out
    bool timedOut = false;
    std::string output;  ///< what the child wrote to its standard output and error
};

/// Runs ORVEK_TEST_BINARY --gtest_filter=<filter> with extra "NAME=value"
/// environment entries; kills it after the time-out.
inline ChildResult run_child(const std::string& filter, const std::vector<std::string>& env,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ChildResult result;
    const char* self = std::getenv("ORVEK_TEST_BINARY");
    if (self == nullptr) return result;
    const std::string out = "/tmp/orvek-child-" + std::to_string(::getpid()) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::vector<std::string> envStore;
    // The given entries replace inherited ones of the same name.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : env) replaced = replaced || x.compare(0, name.size(), name) == 0;
        if (!replaced) envStore.push_back(entry);
    }
    for (const auto& e : env) envStore.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filterArg = "--gtest_filter=" + filter;
    std::string selfPath = self;
    char* argv[] = {selfPath.data(), filterArg.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    std::ifstream in(out, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    result.output = ss.str();
    ::unlink(out.c_str());
    return result;
}

}  // namespace orvek::testing
