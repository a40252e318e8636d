// Support for the kernel object tests: unique names, and child processes under a time-out.
#pragma once

#include "platform/named_event.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/settings.hpp"
#include "platform/wait.hpp"
#include "testing/child_process.hpp"
#include "testing/wait_for.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orvek::test {

/// Environment variable that tells a re-run test binary which child role to play.
inline constexpr const char* kChildArg = "ORVEK_KERNEL_TEST_ARG";

/// Removes a root folder and the files in it.
inline void remove_folder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

/// A unique object name for this process and test.
inline std::string unique_name(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = std::string(info ? info->name() : "t") + "-" + std::to_string(::getpid()) + "-" + what;
    return n;
}

/// A child process: this test binary re-run with one (disabled) test; killed when it goes.
struct Child {
    testing::ChildProcess process;
    pid_t pid = -1;  ///< while it runs
};

/// Starts `test` (for example "WaitChild.DISABLED_Waiter") in a new process
/// with kChildArg = arg, and `extraEnv` ("NAME=value" entries) replacing ours.
inline bool spawn_child(Child& c, const std::string& test, const std::string& arg,
                        const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = extraEnv;
    env.push_back(std::string(kChildArg) + "=" + arg);
    c.process = testing::StartTestChild(test, env, {}, true);
    c.pid = c.process.Pid();
    return c.process.Started();
}

/// Its exit status (0..255), 1000 + signal when killed by a signal, or -1 on time-out.
inline int status_of(const testing::ChildEnd& end) {
    if (end.timedOut) return -1;
    if (end.signal != 0) return 1000 + end.signal;
    return end.exitCode >= 0 ? end.exitCode : -2;
}

/// Waits up to timeout_ms for the child to end; kills it on time-out.
/// Returns its exit status (0..255), 1000 + signal when killed by a signal,
/// or -1 on time-out.
inline int wait_child(Child& c, int timeout_ms = 30000) {
    if (!c.process.Started()) return -1;
    const int status = status_of(c.process.Wait(std::chrono::milliseconds(timeout_ms)));
    c.pid = -1;
    return status;
}

/// Runs a child whose standard output and error go to the file `out`, and a step before it starts
/// (see testing::ChildOptions::inChild); waits for it as wait_child, then takes what it wrote and
/// removes the file.
inline int run_child_with_output(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 const std::string& out, const std::function<bool()>& inChild, std::string& output) {
    testing::ChildOptions options;
    options.environment = env;
    options.output = out;
    options.errorsToOutput = true;
    options.inChild = inChild;
    testing::ChildProcess child(argv, options);
    const int status = child.Started() ? status_of(child.Wait()) : -1;
    output = testing::ReadWholeFile(out);
    ::unlink(out.c_str());
    return status;
}

/// A child run in a small file system of its own: its status and what it wrote.
struct SmallRootRun {
    int status = -1;     ///< as wait_child
    std::string skip;    ///< why it could not run here (empty when it ran)
    std::string output;  ///< its standard output and error
};

/// Runs `test` (a disabled child test) in a new process with kChildArg = arg, inside a private
/// mount namespace whose object root lies on a fresh tmpfs of `bytes` bytes, so that the root
/// can be filled without touching the machine's own /dev/shm. The mount is seen by the child
/// alone and goes with it. Where a mount namespace cannot be made (no CAP_SYS_ADMIN) `skip`
/// says so. The child does nothing but system calls between fork and exec.
inline SmallRootRun run_in_small_root(const std::string& test, const std::string& arg, std::size_t bytes) {
    SmallRootRun run;
    const char* bin = std::getenv("ORVEK_TEST_BINARY");
    if (bin == nullptr) {
        run.skip = "ORVEK_TEST_BINARY is not set";
        return run;
    }
    char mountPoint[] = "/tmp/orvek-small-root-XXXXXX";
    if (::mkdtemp(mountPoint) == nullptr) {
        run.skip = "no folder for the mount point";
        return run;
    }
    const std::string out = std::string(mountPoint) + ".out";
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    const std::string root = std::string(mountPoint) + "/root";
    const std::string point = mountPoint;
    run.status = run_child_with_output(
        {bin, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"},
        testing::EnvironmentWith({std::string(kChildArg) + "=" + arg, std::string(settings::kObjectRoot) + "=" + root}),
        out,
        [&] {
            if (::unshare(CLONE_NEWNS) != 0) ::_exit(125);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(125);
            if (::mount("orvek-test", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) ::_exit(126);
            return true;
        },
        run.output);
    ::rmdir(mountPoint);
    if (run.status == 125) run.skip = "a private mount namespace cannot be made here (unshare or mount refused)";
    if (run.status == 126) run.skip = "a tmpfs cannot be mounted here";
    return run;
}

/// A child run as another user: its status (as wait_child) and what it wrote.
struct AsUserRun {
    int status = -1;
    std::string skip;    ///< why it could not run (empty when it ran)
    std::string output;  ///< its standard output and error
};

/// Runs `test` (a disabled child test) as the user uid/gid, with the environment `env` plus
/// kChildArg = arg and, when `workDir` is given, in that folder. Needs root. The child runs a
/// copy of this test binary, and of every library it loaded from outside the system's folders
/// (the build tree's), kept in a folder that user can reach: the checkout itself may lie where
/// no other user can enter (a home folder of mode 0700, a "mktemp -d" folder).
inline AsUserRun run_as_user(uid_t uid, gid_t gid, const std::string& test, const std::string& arg,
                             std::vector<std::string> env, const std::string& workDir = {}) {
    AsUserRun run;
    const char* bin = std::getenv("ORVEK_TEST_BINARY");
    if (bin == nullptr) {
        run.skip = "ORVEK_TEST_BINARY is not set";
        return run;
    }
    if (::geteuid() != 0) {
        run.skip = "needs root to run a child as another user";
        return run;
    }
    char folder[] = "/tmp/orvek-as-user-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0711) != 0) {
        run.skip = "no folder for the copy of the test binary";
        return run;
    }
    struct Tidy {
        std::string folder;
        ~Tidy() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } tidy{folder};
    std::vector<std::string> objects{bin};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (!name.empty() && name[0] == '/' && name.rfind("/usr/", 0) != 0 && name.rfind("/lib", 0) != 0)
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &objects);
    std::string copy;
    for (const std::string& o : objects) {
        const std::string to = std::string(folder) + "/" + std::filesystem::path(o).filename().string();
        std::error_code ec;
        std::filesystem::copy_file(o, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec || ::chmod(to.c_str(), 0755) != 0) {
            run.skip = "the test binary cannot be copied: " + ec.message();
            return run;
        }
        if (copy.empty()) copy = to;
    }
    std::erase_if(env, [](const std::string& e) {
        return e.rfind("LD_LIBRARY_PATH=", 0) == 0 || e.rfind(std::string(kChildArg) + "=", 0) == 0;
    });
    env.push_back(std::string("LD_LIBRARY_PATH=") + folder);
    env.push_back(std::string(kChildArg) + "=" + arg);
    const std::string out = std::string(folder) + ".out";
    const std::string dir = workDir.empty() ? std::string(folder) : workDir;
    run.status = run_child_with_output(
        {copy, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests"}, env, out,
        [&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
                ::chdir(dir.c_str()) != 0)
                ::_exit(120);
            return true;
        },
        run.output);
    return run;
}

/// The environment a child run as another user keeps of ours: the sanitizers' settings and the
/// search path, nothing that names our folders.
inline std::vector<std::string> sanitizer_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("ASAN_", 0) == 0 || entry.rfind("UBSAN_", 0) == 0 || entry.rfind("TSAN_", 0) == 0 ||
            entry.rfind("PATH=", 0) == 0)
            env.push_back(entry);
    }
    return env;
}

/// The argument a child was given ("" in the parent).
inline std::string child_arg() {
    const char* a = std::getenv(kChildArg);
    return a ? a : "";
}

/// Splits "a|b|c".
inline std::vector<std::string> split(const std::string& s, char sep = '|') {
    std::vector<std::string> out;
    std::size_t b = 0;
    for (;;) {
        std::size_t e = s.find(sep, b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return out;
}

/// A child's body: as many threads as one object takes wait on the event of its argument
/// "event|ready", each releasing the semaphore "ready" just before it waits.
inline void wait_in_every_waiter_slot() {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 2u);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < platform::kMaxWaitersPerObject; ++i) {
        threads.emplace_back([&] {
            auto e = platform::NamedEvent::open(a[0]);
            auto ready = platform::NamedSemaphore::open(a[1]);
            if (!e || !ready) return;
            (void)ready->release(1);
            (void)e->wait(platform::kInfinite);
        });
    }
    for (auto& t : threads) t.join();
}

}  // namespace orvek::test
