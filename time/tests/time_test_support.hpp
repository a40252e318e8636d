// Helpers of the time library's cross-process tests: the library loaded by name, child processes.
#pragma once

#include "time/calendar.hpp"
#include "time/master_clock.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/child_process.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvek::time::test {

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

/// Starts this test binary again as a child that runs `filter` with extra environment entries
/// (in place of inherited ones of the same name).
inline orvek::testing::ChildProcess SpawnChild(const std::string& filter, std::vector<std::string> env) {
    env.emplace_back("ORVEK_TEST_TIME_CHILD=1");
    auto child = orvek::testing::StartTestChild(filter, env);
    if (!child.Started()) ADD_FAILURE() << "cannot start the child (is ORVEK_TEST_BINARY set?)";
    return child;
}

/// Waits for a child to end, killing it after `seconds`; its exit status, or -1 when it hung.
inline int WaitChild(orvek::testing::ChildProcess& child, int seconds = 30) {
    if (!child.Started()) return -1;
    const orvek::testing::ChildEnd end = child.Wait(std::chrono::seconds(seconds));
    if (end.timedOut) ADD_FAILURE() << "a child hung and was killed";
    return end.code();
}
inline int WaitChild(orvek::testing::ChildProcess&& child, int seconds = 30) { return WaitChild(child, seconds); }

inline void KillChild(orvek::testing::ChildProcess& child) { child.Kill(); }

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
