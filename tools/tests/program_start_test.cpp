// How the programs start where the machine is not as they would like it: an object root or key
// store they cannot use, a display that cannot be opened or painted, no desktop session; what they
// say then, and that they go on where they can.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_store.hpp"
#include "platform/named_event.hpp"
#include "testing/broker_fixture.hpp"
#include "testing/child_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvek::testing::WaitFor;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

/// A folder of this test process (under its private roots, removed with them).
fs::path Work() {
    static const fs::path work = [] {
        const char* root = std::getenv("ORVEK_OBJECT_ROOT");
        const fs::path dir = fs::path(root != nullptr ? root : "/dev/shm").parent_path() / "start-test";
        fs::create_directories(dir);
        return dir;
    }();
    return work;
}

/// A program of the build (or the file `name` names, with a "/") started by the test: its
/// environment is this process's with `changes` ("NAME=value" sets, "NAME=" removes), standard
/// output and error go to files; as the user `uid` when given (root only), or after `inChild` (system
/// calls only, in the child). Killed when it still runs at the end.
class Program {
public:
    Program(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& changes,
            std::optional<uid_t> uid = std::nullopt, std::function<bool()> inChild = {}) {
        static int serial = 0;
        const std::string base =
            (Work() / (fs::path(name).filename().string() + "-" + std::to_string(++serial))).string();
        m_out = base + ".out";
        m_err = base + ".err";
        // "NAME=" removes NAME here; the helper's form of that is "NAME" alone.
        std::vector<std::string> env;
        for (const std::string& c : changes) env.push_back(c.back() == '=' ? c.substr(0, c.size() - 1) : c);
        orvek::testing::ChildOptions options;
        options.environment = orvek::testing::EnvironmentWith(env);
        options.input = "/dev/null";
        options.output = m_out;
        options.errors = m_err;
        if (uid) options.inChild = [id = *uid] { return ::setgid(id) == 0 && ::setuid(id) == 0; };
        if (inChild) options.inChild = std::move(inChild);
        std::vector<std::string> argv{
            name.find('/') != std::string::npos ? name : orvek::testing::ProgramFolder() + "/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        m_child = orvek::testing::ChildProcess(argv, options);
    }

    [[nodiscard]] bool Running() const { return !m_code && m_child.Running(); }
    /// Its exit status (128 + the signal that ended it), waiting up to `ms`; -1 when it still ran
    /// (it is killed then).
    int Wait(int ms = 30000) {
        if (!m_code) m_code = m_child.Wait(std::chrono::milliseconds(ms)).code();
        return *m_code;
    }
    /// Asks it to end (SIGTERM) and waits for it.
    int Stop(int ms = 30000) {
        if (!m_code) m_code = m_child.Stop(SIGTERM, std::chrono::milliseconds(ms)).code();
        return *m_code;
    }
    [[nodiscard]] std::string Out() const { return Slurp(m_out); }
    [[nodiscard]] std::string Err() const { return Slurp(m_err); }

private:
    orvek::testing::ChildProcess m_child;
    std::optional<int> m_code;
    std::string m_out, m_err;
};

/// No desktop: none of the variables that name one.
const std::vector<std::string> kNoDesktop = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};

std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

/// A display number no X server serves.
std::string DeadDisplay() {
    for (int n = 971; n < 1100; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
    return ":971";
}

/// An X server whose only visuals are 8 bits deep (PseudoColor at the root), on a display of its
/// own; empty name where Xvfb is not installed.
class EightBitServer {
public:
    EightBitServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // -noreset: a server that resets once its last client leaves may fail a connection
            // made meanwhile (the time service's check right after the broker's).
            const char* argv[] = {"Xvfb",     "-displayfd", "3", "-nolisten", "tcp",
                                  "-noreset", "-screen",    "0", "640x480x8", nullptr};
            ::execvp("Xvfb", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        char number[32] = {};
        size_t got = 0;
        // The server writes its display number once it takes connections (or ends: no Xvfb).
        while (got < sizeof number - 1) {
            const ssize_t n = ::read(fds[0], number + got, sizeof number - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (std::strchr(number, '\n') != nullptr) break;
        }
        ::close(fds[0]);
        if (got > 0 && std::strchr(number, '\n') != nullptr)
            m_name = ":" + std::string(number, std::strcspn(number, "\n"));
    }
    ~EightBitServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    [[nodiscard]] const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

fs::path ConfigDir() { return std::getenv("ORVEK_CONFIG_DIR"); }

bool NothingOfOursRuns() {
    const char* root = std::getenv("ORVEK_OBJECT_ROOT");
    return orvek::testing::ProgramsOfRoot("orvek-px", root).empty() &&
           orvek::testing::ProgramsOfRoot("orvek-time", root).empty();
}

class ProgramStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(orvek::testing::ProgramFolder().empty()) << "runs under CTest";
        orvek::testing::SeedLocalOnly(std::getenv("ORVEK_KEYSTORE_ROOT"));
    }
    void TearDown() override {
        EXPECT_TRUE(WaitFor(NothingOfOursRuns, 30000)) << "a broker or time service still runs";
    }
};

// An object root that cannot be used is the time service's reason to end, said as such (as the
// broker says it), and not taken for a time service that runs already.
TEST_F(ProgramStart, TheTimeServiceSaysWhyItsObjectRootCannotBeUsed) {
    const fs::path file = Work() / "root-file";
    std::ofstream(file) << "not a folder\n";
    const fs::path open = Work() / "root-755";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& root : {file, open}) {
        SCOPED_TRACE(root.string());
        Program time("orvek-time", {}, With(kNoDesktop, {"ORVEK_OBJECT_ROOT=" + root.string()}));
        EXPECT_EQ(time.Wait(), 2);
        const std::string said = time.Err();
        EXPECT_NE(said.find("TIME cannot start: its object root cannot be used ("), std::string::npos) << said;
        EXPECT_EQ(said.find("already running"), std::string::npos) << said;
    }
}

// What the broker and the time service say of an object root they cannot use is said once, in
// lines that carry the program's name; and a second time service says in one line that one runs.
TEST_F(ProgramStart, TheBrokerAndTheTimeServiceSayItOnceInTheirOwnLines) {
    const fs::path file = Work() / "root-file-once";
    std::ofstream(file) << "not a folder\n";
    for (const auto& [program, prefix] : {std::pair{"orvek-px", "PX: "}, std::pair{"orvek-time", "TIME: "}}) {
        SCOPED_TRACE(program);
        Program p(program, {}, With(kNoDesktop, {"ORVEK_OBJECT_ROOT=" + file.string(), "ORVEK_SYSLOG=0"}));
        EXPECT_EQ(p.Wait(), 2);
        const std::string said = p.Err();
        EXPECT_EQ(Count(said, "The object root " + file.string()), 1) << said;
        for (size_t at = 0; at < said.size(); at = said.find('\n', at) + 1) {
            EXPECT_EQ(said.compare(at, std::strlen(prefix), prefix), 0)
                << "a line without the program's name: " << said;
            if (said.find('\n', at) == std::string::npos) break;
        }
    }
    auto running = orvek::platform::NamedEvent::create("TimeRunning", orvek::platform::OpenMode::CreateOnly,
                                                       orvek::platform::ResetMode::Manual, false);
    ASSERT_TRUE(running.has_value());
    Program second("orvek-time", {}, With(kNoDesktop, {"ORVEK_SYSLOG=0"}));
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Err(), "TIME: TIME is already running.\n");
}

// The key store's own failures are told as what the file system said, with the store's root: a
// store that cannot be entered is "access denied" for every command, a file in place of its root
// is said to be one; a value that is only missing stays "not found".
TEST_F(ProgramStart, TheKeyToolTellsWhatTheKeyStoreRefused) {
    // A folder other users may pass through, for the store that this user cannot enter.
    std::string outer = "/dev/shm/orvek-keys-test-XXXXXX";
    ASSERT_NE(::mkdtemp(outer.data()), nullptr);
    struct Remove {
        std::string dir;
        ~Remove() {
            std::error_code ec;
            fs::permissions(dir + "/closed", fs::perms::owner_all, ec);
            fs::remove_all(dir, ec);
        }
    } remove{outer};
    ::chmod(outer.c_str(), 0711);
    const std::string closed = outer + "/closed";
    {
        orvek::KeyStore store(closed);
        ASSERT_TRUE(store.set_dword(orvek::KeySection::Machine, "SOFTWARE\\Orvek\\PX", "LocalOnly", 1));
    }
    ::chmod(closed.c_str(), 0);
    const std::string file = outer + "/file";
    std::ofstream(file) << "not a folder\n";
    const std::string good = outer + "/good";
    // Root passes every permission: the store is tried as nobody, with a copy of the tool and its
    // library where nobody reaches them (wherever the build tree lies).
    std::optional<uid_t> other;
    std::string tool = "orvek-keys";
    if (::geteuid() == 0) {
        other = 65534;
        const fs::path bin = fs::path(outer) / "bin", lib = fs::path(outer) / "lib";
        fs::create_directories(bin);
        fs::create_directories(lib);
        const fs::path built = orvek::testing::ProgramFolder();
        fs::copy_file(built / "orvek-keys", bin / "orvek-keys");
        fs::copy_file(fs::canonical(built.parent_path() / "lib" / "liborvek_platform.so.1"),
                      lib / "liborvek_platform.so.1");
        for (const fs::path& p :
             {fs::path(outer) / "bin", fs::path(outer) / "lib", bin / "orvek-keys", lib / "liborvek_platform.so.1"})
            ::chmod(p.c_str(), 0755);
        tool = (bin / "orvek-keys").string();
    }
    const std::string key = "SOFTWARE\\Orvek\\PX";
    struct Case {
        std::string root;
        std::vector<std::string> command;
        std::string said;
    };
    const std::string denied = "access denied (key store " + closed + ")";
    const std::string aFile = "a file stands where a folder of the key store belongs (key store " + file + ")";
    const Case cases[] = {
        {closed, {"get", "machine", key, "LocalOnly"}, "orvek-keys: get: " + denied + "\n"},
        {closed, {"list", "machine", key}, "orvek-keys: list: " + denied + "\n"},
        {closed, {"set", "machine", key, "LocalOnly", "dword", "0"}, "orvek-keys: set: " + denied + "\n"},
        {file, {"get", "machine", key, "LocalOnly"}, "orvek-keys: get: " + aFile + "\n"},
        {file, {"list", "machine", key}, "orvek-keys: list: " + aFile + "\n"},
        {file, {"set", "machine", key, "LocalOnly", "dword", "0"}, "orvek-keys: set: " + aFile + "\n"},
        {good, {"get", "machine", key, "Missing"}, "orvek-keys: get: key or value not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root + " " + c.command.front());
        std::vector<std::string> args{"--root", c.root};
        args.insert(args.end(), c.command.begin(), c.command.end());
        Program keys(c.root == closed ? tool : "orvek-keys", args, {}, c.root == closed ? other : std::nullopt);
        EXPECT_EQ(keys.Wait(), 1);
        EXPECT_EQ(keys.Err(), c.said);
    }
}

// A store on a full or read-only file system is told as such (in a mount namespace of the tool's
// own: a small memory file system filled up, a read-only view of a folder), and a value that its
// type does not take is a wrong command line.
TEST_F(ProgramStart, TheKeyToolTellsAFullOrReadOnlyStoreAndRefusesValuesItsTypeDoesNotTake) {
    const fs::path dir = Work() / "keys-mounts";
    const std::string full = (dir / "full").string(), readOnly = (dir / "read-only").string();
    fs::create_directories(full);
    fs::create_directories(readOnly);
    const std::string key = "SOFTWARE\\Orvek\\PX";
    ASSERT_TRUE(orvek::KeyStore(readOnly).set_dword(orvek::KeySection::Machine, key, "LocalOnly", 1));
    const std::string filler = full + "/filler";
    // In the child: its own mounts, a 16 KiB memory file system over `full`, filled up, and
    // `readOnly` seen read-only.
    auto mounts = [&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        if (::mount("orvek-test", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0700") != 0) return false;
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        static const char block[4096] = {};
        while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {}
        if (fd >= 0) ::close(fd);
        return ::mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, readOnly.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    };
    struct Case {
        std::string root;
        std::vector<std::string> command;
        int code;
        std::string said;
    };
    const Case cases[] = {
        {full,
         {"set", "machine", key, "LocalOnly", "dword", "0"},
         1,
         "orvek-keys: set: no space left on the device (key store " + full + ")\n"},
        {readOnly,
         {"set", "machine", key, "LocalOnly", "dword", "0"},
         1,
         "orvek-keys: set: read-only file system (key store " + readOnly + ")\n"},
        {readOnly,
         {"delete", "machine", key, "LocalOnly"},
         1,
         "orvek-keys: delete: read-only file system (key store " + readOnly + ")\n"},
        {readOnly, {"get", "machine", key, "LocalOnly"}, 0, ""},
        {readOnly,
         {"set", "machine", key, "LocalOnly", "dword", "banana"},
         2,
         "orvek-keys: not a dword value: banana (a number from 0 to 4294967295, or 0x and up to 8 hexadecimal "
         "digits)\n"},
        {readOnly,
         {"set", "machine", key, "LocalOnly", "dword", "4294967296"},
         2,
         "orvek-keys: not a dword value: 4294967296 (a number from 0 to 4294967295, or 0x and up to 8 hexadecimal "
         "digits)\n"},
        {readOnly,
         {"set", "user", key, "Bytes", "binary", "0g"},
         2,
         "orvek-keys: not a binary value: 0g (hexadecimal bytes, such as 01 ff 3a)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root + " " + c.command.back());
        std::vector<std::string> args{"--root", c.root};
        args.insert(args.end(), c.command.begin(), c.command.end());
        Program keys("orvek-keys", args, {}, std::nullopt, mounts);
        const int code = keys.Wait();
        if (code == 126) GTEST_SKIP() << "no mount namespace of its own for the tool here (root only)";
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(keys.Err(), c.said);
    }
}

// The machine-wide store's values are the machine's defaults for the key tool as for every
// program: read where the user's own store has none, listed beside the user's own, never written.
TEST_F(ProgramStart, TheKeyToolReadsTheMachineWideDefaultsAndWritesTheUsersOwnStore) {
    const fs::path wide = Work() / "machine-wide", own = Work() / "own-keys";
    const std::string key = "SOFTWARE\\Orvek\\PX";
    ASSERT_TRUE(
        orvek::KeyStore(wide.string(), wide.string()).set_dword(orvek::KeySection::Machine, key, "AddressIndex", 3));
    const std::vector<std::string> env{"ORVEK_KEYSTORE_MACHINE_ROOT=" + wide.string(),
                                       "ORVEK_KEYSTORE_ROOT=" + own.string()};
    Program get("orvek-keys", {"get", "machine", key, "AddressIndex"}, env);
    EXPECT_EQ(get.Wait(), 0) << get.Err();
    EXPECT_EQ(get.Out(), "3\n");
    Program set("orvek-keys", {"set", "machine", key, "LocalOnly", "dword", "1"}, env);
    EXPECT_EQ(set.Wait(), 0) << set.Err();
    Program list("orvek-keys", {"list", "machine", key}, env);
    EXPECT_EQ(list.Wait(), 0) << list.Err();
    EXPECT_EQ(list.Out(), "AddressIndex\nLocalOnly\n");
    EXPECT_TRUE(fs::exists(own / "machine/SOFTWARE/Orvek/PX/LocalOnly.value"));
    EXPECT_FALSE(fs::exists(wide / "machine/SOFTWARE/Orvek/PX/LocalOnly.value"));
}

// A broker whose key store cannot be read runs on its defaults and says so once.
TEST_F(ProgramStart, ABrokerWhoseKeyStoreCannotBeReadSaysSoOnce) {
    const fs::path file = Work() / "keys-file";
    std::ofstream(file) << "not a folder\n";
    const fs::path log = Work() / "px-keys.log";
    Program px("orvek-px", {},
               With(kNoDesktop, {"ORVEK_KEYSTORE_ROOT=" + file.string(), "ORVEK_PX_LOG=" + log.string(),
                                 "ORVEK_TIME_AUTOSTART=0"}));
    ASSERT_TRUE(WaitFor([&] { return Slurp(log).find("Postex started") != std::string::npos; }, 30000)) << px.Err();
    EXPECT_EQ(px.Stop(), 0);
    const std::string said = Slurp(log);
    EXPECT_EQ(Count(said, "Key store " + file.string() + " cannot be read ("), 1) << said;
    EXPECT_NE(said.find("running with the default settings"), std::string::npos) << said;
    EXPECT_NE(said.find("Remote mode possible, but forced to run in local mode"), std::string::npos) << said;
}

// A display that cannot be opened (a stale DISPLAY after a remote session) or painted (an 8-bit
// visual): the broker and the time service run without their windows and say so once each; the
// sonar program says why in one line and ends with a status of its own, not a signal.
TEST_F(ProgramStart, ADisplayThatCannotBeUsedKillsNoProgram) {
    EightBitServer eightBit;
    struct Case {
        std::string display;
        std::string reason;
    };
    std::vector<Case> cases = {{DeadDisplay(), "the display " + DeadDisplay() + " cannot be opened"}};
    if (!eightBit.Name().empty()) {
        cases.push_back({eightBit.Name(), "the display " + eightBit.Name() +
                                              " cannot be painted (its visual is 8-bit PseudoColor; windows need "
                                              "TrueColor of 16 bits or more)"});
    } else {
        std::fprintf(stderr, "no Xvfb: the 8-bit display is not tried\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        for (const std::vector<std::string>& platform :
             {std::vector<std::string>{"QT_QPA_PLATFORM="}, std::vector<std::string>{"QT_QPA_PLATFORM=xcb"}}) {
            Program benthix("benthix", {}, With(platform, {"DISPLAY=" + c.display, "WAYLAND_DISPLAY="}));
            EXPECT_EQ(benthix.Wait(), 1) << benthix.Err();
            EXPECT_EQ(benthix.Err(), "benthix: " + c.reason + "\n");
        }

        const fs::path log = Work() / ("px" + c.display.substr(1) + ".log");
        const fs::path timeLog = ConfigDir() / "TIME.LOG";
        fs::remove(timeLog);
        Program px("orvek-px", {},
                   {"DISPLAY=" + c.display, "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "ORVEK_PX_LOG=" + log.string()});
        // The time service the broker started runs its loop: it chose a source.
        ASSERT_TRUE(WaitFor([&] { return Slurp(timeLog).find("Automatic selection of") != std::string::npos; }, 60000))
            << Slurp(log) << Slurp(timeLog);
        EXPECT_TRUE(px.Running()) << Slurp(log);
        EXPECT_TRUE(orvek::platform::NamedEvent::exists("TimeRunning"));
        EXPECT_EQ(px.Stop(), 0);
        const std::string pxSaid = Slurp(log), timeSaid = Slurp(timeLog);
        EXPECT_EQ(Count(pxSaid, c.reason + ": the broker runs without its window"), 1) << pxSaid;
        EXPECT_EQ(Count(timeSaid, c.reason + ": the time service runs without its window"), 1) << timeSaid;
        EXPECT_EQ(pxSaid.find("its thread terminated"), std::string::npos) << pxSaid;
        EXPECT_EQ(px.Err(), "") << "every line goes to the log";
        EXPECT_TRUE(WaitFor([] { return !orvek::platform::NamedEvent::exists("TimeRunning"); }, 30000))
            << "the time service ends with its broker";
    }
}

// A time service without a desktop session prints none of Qt's notices for one; the broker it
// started keeps its log in the user's state folder, the earlier log moved aside once it is full.
TEST_F(ProgramStart, AHeadlessTimeServiceIsQuietAndItsBrokerKeepsABoundedLog) {
    const char* state = std::getenv("XDG_STATE_HOME");
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(std::string(state).rfind("/dev/shm/", 0), 0u) << "the state folder is the test's own";
    const fs::path log = fs::path(state) / "orvek" / "orvek-px.log";
    fs::create_directories(log.parent_path());
    const std::string full(1u << 20, 'x');
    std::ofstream(log) << full;
    fs::remove(ConfigDir() / "TIME.LOG");
    // (where Qt then makes its own run folder: the test's, not /tmp)
    fs::create_directories(Work() / "tmp");
    Program time("orvek-time", {},
                 With(kNoDesktop, {"XDG_RUNTIME_DIR=", "ORVEK_PX_LOG=", "TMPDIR=" + (Work() / "tmp").string()}));
    ASSERT_TRUE(WaitFor(
        [&] { return Slurp(ConfigDir() / "TIME.LOG").find("Automatic selection of") != std::string::npos; }, 60000))
        << time.Err();
    // The service ends with its broker.
    const auto brokers = orvek::testing::ProgramsOfRoot("orvek-px", std::getenv("ORVEK_OBJECT_ROOT"));
    ASSERT_EQ(brokers.size(), 1u);
    ::kill(brokers.front(), SIGTERM);
    EXPECT_EQ(time.Wait(), 0) << time.Err();
    const std::string said = time.Err();
    for (const char* notice : {"XDG_RUNTIME_DIR", "propagateSizeHints", "qt.qpa"})
        EXPECT_EQ(said.find(notice), std::string::npos) << said;
    ASSERT_TRUE(WaitFor(NothingOfOursRuns, 30000));
    EXPECT_EQ(Slurp(fs::path(log.string() + ".old")), full) << "the full log moved aside whole";
    const std::string written = Slurp(log);
    EXPECT_EQ(written.find(std::string(64, 'x')), std::string::npos) << "begun anew";
    EXPECT_NE(written.find("Postex starting"), std::string::npos) << written;
    EXPECT_NE(written.find("Register of local client: "), std::string::npos) << written;
}

// The time service takes no arguments and the bus device needs an identifier: a command line
// that their usage does not allow is refused with it, and nothing starts.
TEST_F(ProgramStart, ArgumentsTheUsageDoesNotTakeAreRefused) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {"orvek-time", {"extra-arg"}, "orvek-time: unexpected argument: extra-arg\nusage: orvek-time "},
        {"orvek-busdev", {}, "orvek-busdev: no identifier given\nusage: orvek-busdev "},
        {"orvek-busdev", {"--control-unit"}, "orvek-busdev: no identifier given\nusage: orvek-busdev "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Program p(c.program, c.args, kNoDesktop);
        EXPECT_EQ(p.Wait(), 2);
        EXPECT_EQ(p.Err().rfind(c.said, 0), 0u) << p.Err();
        EXPECT_EQ(p.Out(), "");
    }
    EXPECT_FALSE(orvek::platform::NamedEvent::exists("TimeRunning"));
    EXPECT_FALSE(orvek::platform::NamedEvent::exists("PX-Running"));
}

}  // namespace
