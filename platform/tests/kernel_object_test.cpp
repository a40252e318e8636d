// Tests of named kernel objects: names, the object root, lifetime across processes, events, semaphores, mutexes, mappings.
#include "kernel_test_support.hpp"

#include "platform/last_error.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"
#include "platform/named_semaphore.hpp"
#include "platform/object_root.hpp"
#include "platform/process_handle.hpp"
#include "platform/thread_id.hpp"
#include "platform/shared_mapping.hpp"
#include "platform/thread_message.hpp"
#include "testing/hostile_bytes.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <future>
#include <thread>

using namespace orvek::platform;
using orvek::test::Child;
using orvek::test::child_arg;
using orvek::test::spawn_child;
using orvek::test::unique_name;
using orvek::test::wait_child;

namespace {

// True when `path` lies on a file system held in memory (tmpfs, ramfs).
bool in_memory(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 &&
           (fs.f_type == 0x01021994 || fs.f_type == static_cast<decltype(fs.f_type)>(0x858458f6));
}

bool file_exists(const std::string& objectName) {
    auto root = ObjectRoot::current();
    if (!root) return false;
    struct stat st {};
    return ::fstatat((*root)->dir_fd(), escape_object_name(objectName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

TEST(ObjectNameTest, NamesEscapeIntoSafeFileNames) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"PX-Running", "PX-Running"},
        {"Global\\PX-Running", "PX-Running"},
        {"Local\\TimeStarting", "TimeStarting"},
        {"a/b", "a%2Fb"},
        {"..", "%2E."},
        {".hidden", "%2Ehidden"},
        {"PX-host-app-1-to-put", "PX-host-app-1-to-put"},
        {"sp ace:colon~", "sp%20ace%3Acolon%7E"},
        {"%", "%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_object_name(c.name), c.file) << c.name;
    EXPECT_EQ(escape_object_name(""), "");
    EXPECT_EQ(escape_object_name(std::string(kMaxObjectName + 1, 'x')), "");
}

TEST(ObjectNameTest, LongNamesAreHashedAndStayDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string name = std::string(300, 'n') + std::to_string(i);
        std::string f = escape_object_name(name);
        EXPECT_LE(f.size(), kMaxEscapedName);
        EXPECT_EQ(f.find('/'), std::string::npos);
        EXPECT_NE(f[0], '.');
        seen.insert(f);
    }
    EXPECT_EQ(seen.size(), 50u);
    // A long name works as an object name end to end.
    std::string name = unique_name(std::string(900, 'L'));
    auto e = NamedEvent::create(name, OpenMode::CreateOnly, ResetMode::Manual, true);
    ASSERT_TRUE(e);
    auto o = NamedEvent::open(name);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->is_set());
}

TEST(ObjectRootTest, RootIsPrivateAndForeignRootsAreRefused) {
    auto root = ObjectRoot::current();
    ASSERT_TRUE(root);
    struct stat st {};
    ASSERT_EQ(::stat((*root)->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string base = "/dev/shm/orvek-roottest-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir((base + "-open").c_str(), 0755), 0);
    auto open = ObjectRoot::open(base + "-open");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), ObjectRootError::NotPrivate);
    ASSERT_EQ(::symlink((*root)->path().c_str(), (base + "-link").c_str()), 0);
    auto link = ObjectRoot::open(base + "-link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), ObjectRootError::NotPrivate);
    auto fresh = ObjectRoot::open(base + "-fresh");
    ASSERT_TRUE(fresh);
    ASSERT_EQ(::stat((base + "-fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::rmdir((base + "-open").c_str());
    ::unlink((base + "-link").c_str());
    ::rmdir((base + "-fresh").c_str());
}

// Child, run as another user: takes the root a process without ORVEK_OBJECT_ROOT takes, makes
// objects in it and checks it against its argument "root|notice": the root's path ("-" when
// none can be used; a final "*" takes the rest as a prefix) and a text the notice holds (empty:
// there is none).
TEST(ObjectRootChild, DISABLED_DefaultRoot) {
    auto parts = orvek::test::split(child_arg());
    ASSERT_EQ(parts.size(), 2u);
    ::unsetenv(orvek::settings::kObjectRoot);
    auto root = ObjectRoot::current();
    const std::string notice = object_root_notice();
    if (parts[1].empty()) {
        EXPECT_EQ(notice, "");
    } else {
        EXPECT_NE(notice.find(parts[1]), std::string::npos) << notice;
    }
    if (parts[0] == "-") {
        ASSERT_FALSE(root);
        EXPECT_FALSE(NamedEvent::create("probe", OpenMode::CreateOnly, ResetMode::Manual, false));
        return;
    }
    ASSERT_TRUE(root) << static_cast<int>(root.error());
    const std::string& path = (*root)->path();
    if (parts[0].back() == '*') {
        EXPECT_EQ(path.rfind(parts[0].substr(0, parts[0].size() - 1), 0), 0u) << path;
    } else {
        EXPECT_EQ(path, parts[0]);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(in_memory(path)) << path << " lies on a disk file system";
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(NamedEvent::create("probe" + std::to_string(i), OpenMode::CreateOnly, ResetMode::Manual, false));
        EXPECT_TRUE(ObjectRoot::current());
    }
}

TEST(ObjectRootTest, ADefaultRootTakenByAnotherUserGivesWayToAPrivateRootInMemoryThatThenStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    // A user without an account, whose default root another user (root) made first.
    uid_t victim = 0;
    for (uid_t u = 61000 + static_cast<uid_t>(::getpid() % 4000); u < 66000; ++u) {
        struct stat st {};
        if (::getpwuid(u) == nullptr && ::stat(("/dev/shm/orvek-" + std::to_string(u)).c_str(), &st) != 0 &&
            ::stat(("/dev/shm/orvek-" + std::to_string(u) + ".1").c_str(), &st) != 0 &&
            ::stat(("/run/user/" + std::to_string(u)).c_str(), &st) != 0) {
            victim = u;
            break;
        }
    }
    ASSERT_NE(victim, 0u);
    const std::string squat = "/dev/shm/orvek-" + std::to_string(victim);
    auto numbered = [&](int n) { return squat + "." + std::to_string(n); };
    const std::string runtime = "/dev/shm/orvek-runtime-" + std::to_string(::getpid());
    // A runtime folder on a disk file system, where the machine has one that every user reaches.
    std::string disk = "/var/tmp";
    if (in_memory(disk)) disk = "/tmp";
    const std::string diskRuntime = disk + "/orvek-disk-runtime-" + std::to_string(::getpid());
    const std::string home = "/tmp/orvek-home-" + std::to_string(::getpid());
    struct Tidy {
        std::vector<std::string> paths;
        ~Tidy() {
            std::error_code ignored;
            for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
        }
    } tidy{{squat, runtime, diskRuntime, home}};
    for (int n = 1; n <= 16; ++n) tidy.paths.push_back(numbered(n));
    for (const std::string& d : {runtime, diskRuntime, home}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(::chown(d.c_str(), victim, victim), 0);
    }
    // Each run: a fresh process of the user, whose notice must be written once to its
    // standard error.
    auto run = [&](const std::vector<std::string>& extra, const std::string& root, const std::string& notice) {
        auto env = orvek::test::sanitizer_environment();
        env.insert(env.end(), extra.begin(), extra.end());
        auto r = orvek::test::run_as_user(victim, victim, "ObjectRootChild.DISABLED_DefaultRoot", root + "|" + notice,
                                          env, home);
        if (!r.skip.empty()) return r.skip;
        if (r.status != 0) return "child status " + std::to_string(r.status) + ":\n" + r.output;
        std::size_t told = 0;
        for (auto at = r.output.find("object root"); at != std::string::npos; at = r.output.find("object root", at + 1))
            ++told;
        if (told != (notice.empty() ? 0u : 1u))
            return "the notice was written " + std::to_string(told) + " times:\n" + r.output;
        return std::string();
    };
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string fallback;  // where the objects go when the default is taken
        int squatted = 0;      // numbered folders another user made first
    };
    std::vector<Case> cases = {
        {"with a runtime folder", {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home}, runtime + "/orvek"},
        // su, cron, service accounts: no runtime folder; a folder of the user's beside the
        // default, in memory as well (never the home folder's disk).
        {"without a runtime folder", {"HOME=" + home}, numbered(1)},
        {"with the first numbered folders taken too", {"HOME=" + home}, numbered(3), 2},
    };
    if (!in_memory(diskRuntime))
        cases.push_back(
            {"with a runtime folder on a disk", {"XDG_RUNTIME_DIR=" + diskRuntime, "HOME=" + home}, numbered(1)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::mkdir(squat.c_str(), 0700), 0);
        for (int n = 1; n <= c.squatted; ++n) ASSERT_EQ(::mkdir(numbered(n).c_str(), 0700), 0);
        // The default is taken: the objects move to the private root, and the move is told.
        EXPECT_EQ(run(c.env, c.fallback, squat + " cannot be used"), "");
        EXPECT_EQ(run(c.env, c.fallback, c.fallback), "");
        // The default is free again: the private root in use stays the root, and says why.
        ::rmdir(squat.c_str());
        EXPECT_EQ(run(c.env, c.fallback, "Using the object root " + c.fallback), "");
        // Without a private root in use, the default is taken as before, and nothing is told.
        std::error_code ignored;
        std::filesystem::remove_all(runtime + "/orvek", ignored);
        std::filesystem::remove_all(diskRuntime + "/orvek", ignored);
        for (int n = 1; n <= 16; ++n) std::filesystem::remove_all(numbered(n), ignored);
        EXPECT_EQ(run(c.env, squat, ""), "");
        std::filesystem::remove_all(squat, ignored);
    }
    // With no private folder at all, the refusal is told: why, and that nothing took its place.
    ASSERT_EQ(::mkdir(squat.c_str(), 0700), 0);
    for (int n = 1; n <= 16; ++n) ASSERT_EQ(::mkdir(numbered(n).c_str(), 0700), 0);
    EXPECT_EQ(run({"HOME=" + home}, "-", "no private folder can take its place"), "");
}

TEST(NamedObjectTest, CreateOrOpenReportsAlreadyExistedAndExclusiveCreateFails) {
    const std::string name = unique_name("ev");
    auto a = NamedEvent::create(name, OpenMode::CreateOrOpen, ResetMode::Manual, false);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->already_existed());
    EXPECT_EQ(last_error(), win_error::kSuccess);
    auto b = NamedEvent::create(name, OpenMode::CreateOrOpen, ResetMode::Auto, true);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->already_existed());
    EXPECT_EQ(last_error(), win_error::kAlreadyExists);
    EXPECT_EQ(b->reset_mode(), ResetMode::Manual);  // the creator's attributes hold
    EXPECT_FALSE(b->is_set());
    auto c = NamedEvent::create(name, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), ObjectError::AlreadyExists);
    auto wrong = NamedSemaphore::create(name, OpenMode::CreateOrOpen, 0, 1);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), ObjectError::WrongKind);
    auto none = NamedEvent::open(unique_name("none"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ObjectError::NotFound);
    EXPECT_EQ(error_code(none.error()), win_error::kFileNotFound);
}

TEST(NamedObjectTest, ObjectGoesWithItsLastHolder) {
    const std::string name = unique_name("ev");
    auto a = NamedEvent::create(name, OpenMode::CreateOnly, ResetMode::Manual, true);
    ASSERT_TRUE(a);
    auto b = NamedEvent::open(name);
    ASSERT_TRUE(b);
    const std::uint64_t first = object_identity(name);
    EXPECT_NE(first, 0u);
    a->close();
    EXPECT_TRUE(NamedEvent::exists(name));
    EXPECT_TRUE(b->is_set());
    EXPECT_EQ(object_identity(name), first);  // the same object while a holder is left
    b->close();
    EXPECT_FALSE(NamedEvent::exists(name));
    EXPECT_FALSE(file_exists(name));
    EXPECT_EQ(object_identity(name), 0u);
    // A new object of the name starts afresh, and is told apart from the one before.
    auto c = NamedEvent::create(name, OpenMode::CreateOrOpen, ResetMode::Manual, false);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->already_existed());
    EXPECT_FALSE(c->is_set());
    EXPECT_NE(object_identity(name), 0u);
    EXPECT_NE(object_identity(name), first);
}

// Child: creates the objects named in its argument, holds them alone, locks
// the mutex, tells the parent through the "ready" event, then sleeps until killed.
TEST(NamedObjectChild, DISABLED_HoldUntilKilled) {
    auto parts = orvek::test::split(child_arg());
    ASSERT_EQ(parts.size(), 4u);
    auto ev = NamedEvent::create(parts[0], OpenMode::CreateOnly, ResetMode::Manual, true);
    auto map = SharedMapping::create(parts[1], OpenMode::CreateOnly, 100);
    auto mtx = NamedMutex::open(parts[2]);
    auto ready = NamedEvent::open(parts[3]);
    ASSERT_TRUE(ev && map && mtx && ready);
    ASSERT_EQ(*mtx->lock(kInfinite), WaitStatus::Signalled);
    std::memcpy(map->data(), "held", 5);
    ASSERT_TRUE(ready->set());
    for (;;) ::pause();
}

TEST(NamedObjectTest, HolderKilledWithSigkillLeavesNoObjectAndAbandonsItsMutex) {
    const std::string ev = unique_name("ev"), map = unique_name("map"), mtx = unique_name("mtx"),
                      ready = unique_name("ready");
    auto mutex = NamedMutex::create(mtx, OpenMode::CreateOnly, false);
    auto readyEv = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(mutex && readyEv);
    Child child;
    ASSERT_TRUE(
        spawn_child(child, "NamedObjectChild.DISABLED_HoldUntilKilled", ev + "|" + map + "|" + mtx + "|" + ready));
    auto w = readyEv->wait(30000);
    ASSERT_TRUE(w);
    ASSERT_EQ(*w, WaitStatus::Signalled);
    EXPECT_TRUE(NamedEvent::exists(ev));
    EXPECT_EQ(*mutex->lock(0), WaitStatus::Timeout);
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(wait_child(child), 1000 + SIGKILL);

    EXPECT_FALSE(NamedEvent::exists(ev));
    auto m = SharedMapping::open(map);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), ObjectError::NotFound);
    EXPECT_FALSE(file_exists(ev));
    EXPECT_FALSE(file_exists(map));
    // The next creator gets a fresh object.
    auto again = NamedEvent::create(ev, OpenMode::CreateOrOpen, ResetMode::Manual, false);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->already_existed());
    // The mutex the child held is abandoned, once, then normal.
    auto st = mutex->lock(5000);
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, WaitStatus::Abandoned);
    EXPECT_TRUE(mutex->unlock());
    EXPECT_EQ(*mutex->lock(0), WaitStatus::Signalled);
    EXPECT_TRUE(mutex->unlock());
}

TEST(NamedObjectTest, SweepRemovesLeftoversOfKilledHolders) {
    const std::string ev = unique_name("ev"), map = unique_name("map"), mtx = unique_name("mtx"),
                      ready = unique_name("ready");
    auto mutex = NamedMutex::create(mtx, OpenMode::CreateOnly, false);
    auto readyEv = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(mutex && readyEv);
    Child child;
    ASSERT_TRUE(
        spawn_child(child, "NamedObjectChild.DISABLED_HoldUntilKilled", ev + "|" + map + "|" + mtx + "|" + ready));
    ASSERT_EQ(*readyEv->wait(30000), WaitStatus::Signalled);
    ::kill(child.pid, SIGKILL);
    wait_child(child);
    EXPECT_TRUE(file_exists(ev));        // nobody looked yet
    EXPECT_EQ(object_identity(ev), 0u);  // a leftover is no living object
    EXPECT_TRUE(file_exists(ev));
    auto root = ObjectRoot::current();
    ASSERT_TRUE(root);
    // Files that the layer did not make stay, whatever their names: text, an empty file, a
    // page of zeros, and names of the layer's wake ports and queues that are not its files.
    const int dir = (*root)->dir_fd();
    auto place = [&](const char* name, const std::string& bytes) {
        const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::futimens(fd, old);
        ::close(fd);
    };
    const std::vector<std::pair<const char*, std::string>> foreign = {{"notes.txt", "kept by hand\n"},
                                                                      {"empty", ""},
                                                                      {"zeros", std::string(8192, '\0')},
                                                                      {".w-hand", "not a socket"},
                                                                      {".q-hand", "not a queue"}};
    for (const auto& [name, bytes] : foreign) place(name, bytes);
    EXPECT_GE(const_cast<ObjectRoot*>(*root)->sweep(), 2u);
    EXPECT_FALSE(file_exists(ev));
    EXPECT_FALSE(file_exists(map));
    EXPECT_TRUE(file_exists(mtx));  // still held by us
    for (const auto& [name, bytes] : foreign) {
        struct stat st {};
        EXPECT_EQ(::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW), 0) << name << " was removed";
        ::unlinkat(dir, name, 0);
    }
}

TEST(NamedEventTest, AutoResetReleasesOneWaitAndManualStaysSet) {
    auto autoEv = NamedEvent::create(unique_name("auto"), OpenMode::CreateOnly, ResetMode::Auto, true);
    auto manual = NamedEvent::create(unique_name("manual"), OpenMode::CreateOnly, ResetMode::Manual, true);
    ASSERT_TRUE(autoEv && manual);
    EXPECT_EQ(*autoEv->wait(0), WaitStatus::Signalled);
    EXPECT_EQ(*autoEv->wait(0), WaitStatus::Timeout);
    EXPECT_EQ(*manual->wait(0), WaitStatus::Signalled);
    EXPECT_EQ(*manual->wait(0), WaitStatus::Signalled);
    ASSERT_TRUE(manual->reset());
    EXPECT_EQ(*manual->wait(0), WaitStatus::Timeout);
    EXPECT_EQ(*manual->wait(20), WaitStatus::Timeout);
    ASSERT_TRUE(autoEv->set());
    ASSERT_TRUE(autoEv->set());  // setting twice still releases one wait
    EXPECT_EQ(*autoEv->wait(0), WaitStatus::Signalled);
    EXPECT_EQ(*autoEv->wait(0), WaitStatus::Timeout);
}

TEST(NamedEventTest, PulseReleasesWaitingThreadsAndLeavesTheEventReset) {
    for (ResetMode mode : {ResetMode::Manual, ResetMode::Auto}) {
        auto ev =
            NamedEvent::create(unique_name(mode == ResetMode::Auto ? "a" : "m"), OpenMode::CreateOnly, mode, false);
        ASSERT_TRUE(ev);
        std::atomic<bool> woke{false};
        std::thread waiter([&] {
            auto r = ev->wait(30000);
            woke = r && *r == WaitStatus::Signalled;
        });
        // A pulse given before the waiter registered is lost, as designed, so pulse until it wakes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!woke && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(ev->pulse());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        waiter.join();
        EXPECT_TRUE(woke);
        EXPECT_FALSE(ev->is_set());
        EXPECT_EQ(*ev->wait(0), WaitStatus::Timeout);
    }
}

TEST(NamedSemaphoreTest, ReleaseReturnsPreviousCountAndRefusesBeyondMaximum) {
    auto s = NamedSemaphore::create(unique_name("sem"), OpenMode::CreateOnly, 1, 3);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->release(1), 1);
    auto over = s->release(2);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ObjectError::LimitExceeded);
    EXPECT_EQ(error_code(over.error()), win_error::kTooManyPosts);
    EXPECT_EQ(s->count(), 2);
    EXPECT_EQ(*s->release(1), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*s->wait(0), WaitStatus::Signalled);
    EXPECT_EQ(*s->wait(0), WaitStatus::Timeout);
    EXPECT_EQ(s->count(), 0);

    struct Bad {
        std::int32_t initial, maximum;
    } bad[] = {{-1, 5}, {6, 5}, {0, 0}, {0, -3}};
    for (const auto& b : bad) {
        auto r = NamedSemaphore::create(unique_name("bad"), OpenMode::CreateOrOpen, b.initial, b.maximum);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ObjectError::InvalidArgument);
    }
    EXPECT_FALSE(s->release(0));
}

TEST(NamedMutexTest, OwnerMayLockAgainAndOthersWaitOrTimeOut) {
    auto m = NamedMutex::create(unique_name("mtx"), OpenMode::CreateOnly, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->lock(0), WaitStatus::Signalled);  // recursive
    std::promise<void> timedOut;
    std::thread other([&] {
        auto o = NamedMutex::open(m->name());
        EXPECT_TRUE(o);
        if (o) {
            EXPECT_EQ(*o->lock(0), WaitStatus::Timeout);
            EXPECT_EQ(*o->lock(30), WaitStatus::Timeout);
            auto un = o->unlock();
            EXPECT_FALSE(un);
            if (!un) {
                EXPECT_EQ(un.error(), ObjectError::NotOwner);
            }
        }
        timedOut.set_value();
        if (!o) return;
        EXPECT_EQ(*o->lock(kInfinite), WaitStatus::Signalled);  // waits for both releases below
        EXPECT_TRUE(o->unlock());
    });
    timedOut.get_future().wait();
    EXPECT_TRUE(m->unlock());
    EXPECT_TRUE(m->unlock());
    other.join();
}

TEST(NamedMutexTest, ThreadThatEndsHoldingTheMutexAbandonsIt) {
    auto m = NamedMutex::create(unique_name("mtx"), OpenMode::CreateOnly, false);
    ASSERT_TRUE(m);
    std::thread([&] {
        auto o = NamedMutex::open(m->name());
        ASSERT_TRUE(o);
        ASSERT_EQ(*o->lock(0), WaitStatus::Signalled);
    }).join();
    EXPECT_EQ(*m->lock(1000), WaitStatus::Abandoned);
    EXPECT_TRUE(m->unlock());
    // The same through one handle of the process, taken with each kind of wait.
    for (std::uint32_t wait : {0u, 1000u, kInfinite}) {
        std::thread([&] { ASSERT_EQ(*m->lock(0), WaitStatus::Signalled); }).join();
        auto st = m->lock(wait);
        ASSERT_TRUE(st);
        EXPECT_EQ(*st, WaitStatus::Abandoned) << wait;
        EXPECT_TRUE(m->unlock());
    }
}

// Threads that take one mutex with a test, a time-out or no time-out exclude each other, and
// the race detector sees it (the counter is a plain word).
TEST(NamedMutexTest, ThreadsTakingItWithAnyTimeOutExcludeEachOther) {
    auto m = NamedMutex::create(unique_name("mtx"), OpenMode::CreateOnly, false);
    ASSERT_TRUE(m);
    long counter = 0;
    constexpr int kThreads = 4, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const int mode = (i + t) % 3;
                if (mode == 0) {
                    while (*m->lock(0) == WaitStatus::Timeout) std::this_thread::yield();
                } else if (mode == 1) {
                    // A busy host may keep the holder off its CPU for longer than the time-out.
                    WaitStatus got;
                    while ((got = *m->lock(1000)) == WaitStatus::Timeout) {}
                    ASSERT_EQ(got, WaitStatus::Signalled);
                } else {
                    ASSERT_EQ(*m->lock(kInfinite), WaitStatus::Signalled);
                }
                const long seen = counter;
                if (i % 64 == 0) std::this_thread::yield();
                counter = seen + 1;
                ASSERT_TRUE(m->unlock());
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// Child: opens the mapping named by its argument, checks the parent's bytes, writes its own.
TEST(SharedMappingChild, DISABLED_ReadAndWrite) {
    auto m = SharedMapping::open(child_arg());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 10000u);
    auto* p = static_cast<unsigned char*>(m->data());
    for (std::size_t i = 0; i < 10000; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7));
    std::memset(p, 0xAB, 10000);
}

TEST(SharedMappingTest, TwoProcessesShareTheBytes) {
    const std::string name = unique_name("map");
    auto m = SharedMapping::create(name, OpenMode::CreateOnly, 10000);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 10000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m->data()) % 4096, 0u);
    auto* p = static_cast<unsigned char*>(m->data());
    for (std::size_t i = 0; i < 10000; ++i) {
        EXPECT_EQ(p[i], 0) << "fresh mappings are zero";
        p[i] = static_cast<unsigned char>(i * 7);
    }
    Child child;
    ASSERT_TRUE(spawn_child(child, "SharedMappingChild.DISABLED_ReadAndWrite", name));
    ASSERT_EQ(wait_child(child), 0);
    for (std::size_t i = 0; i < 10000; ++i) ASSERT_EQ(p[i], 0xAB);
}

// Child: holds the checked mapping named first in its argument, tells the parent through the
// event named second, then sleeps until killed.
TEST(SharedMappingChild, DISABLED_HoldChecked) {
    auto parts = orvek::test::split(child_arg());
    ASSERT_EQ(parts.size(), 2u);
    auto m = SharedMapping::create_checked(parts[0], 100, nullptr, nullptr);
    auto ready = NamedEvent::open(parts[1]);
    ASSERT_TRUE(m && ready);
    ASSERT_TRUE(ready->set());
    for (;;) ::pause();
}

TEST(SharedMappingTest, TheHoldersOfACheckedMappingAreAskedOfTheSystemNotOfItsBytes) {
    const std::string name = unique_name("map"), ready = unique_name("ready");
    const auto init = [](void* data, std::size_t, const void*) { std::memcpy(data, "made", 5); };
    auto m = SharedMapping::create_checked(name, 100, init, nullptr);
    auto readyEv = NamedEvent::create(ready, OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(m && readyEv);
    EXPECT_STREQ(static_cast<const char*>(m->data()), "made");
    const auto self = static_cast<std::uint32_t>(::getpid());
    EXPECT_EQ(object_holders(name).value_or(std::vector<std::uint32_t>{}), std::vector<std::uint32_t>{self});

    Child child;
    ASSERT_TRUE(spawn_child(child, "SharedMappingChild.DISABLED_HoldChecked", name + "|" + ready));
    ASSERT_EQ(readyEv->wait(30000).value_or(WaitStatus::Timeout), WaitStatus::Signalled);
    std::vector<std::uint32_t> both{self, static_cast<std::uint32_t>(child.pid)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(object_holders(name).value_or(std::vector<std::uint32_t>{}), both);

    // Bytes over the whole file change nobody's mark; the next opener makes the header anew and
    // leaves the contents to their owner's checks.
    ASSERT_TRUE(orvek::testing::OverwriteObject(name, orvek::testing::HostileRegion::WholeFile,
                                                orvek::testing::HostileFill::Ones));
    EXPECT_EQ(object_holders(name).value_or(std::vector<std::uint32_t>{}), both);
    auto again = SharedMapping::create_checked(name, 100, init, nullptr);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->made_anew());
    EXPECT_TRUE(m->header_intact());
    EXPECT_EQ(static_cast<const unsigned char*>(again->data())[0], 0xFF);
    again->close();

    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(wait_child(child), 1000 + SIGKILL);
    EXPECT_EQ(object_holders(name).value_or(std::vector<std::uint32_t>{}), std::vector<std::uint32_t>{self});

    // A lock that is no holder's mark: the holders cannot be told.
    {
        const int fd = ::open(orvek::testing::ObjectFilePath(name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock wide {};
        wide.l_type = F_RDLCK;
        wide.l_whence = SEEK_SET;
        wide.l_start = 1;
        wide.l_len = 1000;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &wide), 0);
        auto told = object_holders(name);
        ASSERT_FALSE(told);
        EXPECT_EQ(told.error(), ObjectError::Undefined);
        ::close(fd);
    }
    m->close();
    auto none = object_holders(name);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ObjectError::NotFound);
}

TEST(SharedMappingTest, SizesAreCheckedOnOpen) {
    const std::string name = unique_name("map");
    auto m = SharedMapping::create(name, OpenMode::CreateOnly, 5000);
    ASSERT_TRUE(m);
    auto same = SharedMapping::create(name, OpenMode::CreateOrOpen, 4000);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->already_existed());
    EXPECT_EQ(same->size(), 5000u);
    auto larger = SharedMapping::create(name, OpenMode::CreateOrOpen, 5001);
    ASSERT_FALSE(larger);
    EXPECT_EQ(larger.error(), ObjectError::BadSize);
    for (std::size_t bad : {std::size_t{0}, kMaxMappingSize + 1}) {
        auto r = SharedMapping::create(unique_name("bad"), OpenMode::CreateOrOpen, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ObjectError::InvalidArgument);
    }
    // A file cut shorter than the size it records is refused, never read past its end.
    auto root = ObjectRoot::current();
    ASSERT_TRUE(root);
    const int fd = ::openat((*root)->dir_fd(), escape_object_name(name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096 + 100), 0);
    ::close(fd);
    auto cut = SharedMapping::open(name);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), ObjectError::BadSize);
}

// Child, on a 1 MiB object root: fills it. Every creation that finds no room fails with
// NoSpace (the last error "not enough space"), never with a bus error; what was made stays
// whole, and a thread's message queue that cannot be made is refused too.
TEST(SharedMappingChild, DISABLED_FillTheRoot) {
    // The table of registered messages (16384 entries) takes its pages as it grows.
    auto atom = register_window_message("PXdataMsg");
    ASSERT_TRUE(atom);
    std::vector<SharedMapping> made;
    ObjectError last = ObjectError::Undefined;
    for (int i = 0; i < 64; ++i) {
        auto m = SharedMapping::create("fill-" + std::to_string(i), OpenMode::CreateOnly, 256 * 1024);
        if (!m) {
            last = m.error();
            EXPECT_EQ(last_error(), win_error::kDiskFull);
            break;
        }
        made.push_back(std::move(*m));
    }
    ASSERT_EQ(last, ObjectError::NoSpace);
    ASSERT_FALSE(made.empty());
    EXPECT_LT(made.size(), 4u);
    for (auto& m : made) std::memset(m.data(), 0x5A, m.size());  // every page is there
    auto big = SharedMapping::create("big", OpenMode::CreateOnly, 4 * 1024 * 1024);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), ObjectError::NoSpace);
    EXPECT_EQ(error_code(big.error()), win_error::kDiskFull);
    EXPECT_EQ(error_text(win_error::kDiskFull), "There is not enough space on the disk.");
    // Fill the last pages with small objects, then one more event and a thread's queue.
    std::vector<NamedEvent> events;
    for (int i = 0; i < 512; ++i) {
        auto e = NamedEvent::create("ev-" + std::to_string(i), OpenMode::CreateOnly, ResetMode::Auto, false);
        if (!e) {
            EXPECT_EQ(e.error(), ObjectError::NoSpace) << to_string(e.error());
            break;
        }
        events.push_back(std::move(*e));
    }
    ASSERT_LT(events.size(), 512u);
    std::thread([] {
        auto q = ensure_thread_queue();
        EXPECT_FALSE(q);
    }).join();
    AtomError why = AtomError::Undefined;
    for (int i = 0; i < 100; ++i) {
        auto a = register_window_message("name-" + std::to_string(i));
        if (!a) {
            why = a.error();
            break;
        }
    }
    EXPECT_EQ(why, AtomError::NoSpace);
    EXPECT_EQ(register_window_message("pxdatamsg").value_or(0), *atom);
    // Room again: creation works again.
    made.clear();
    EXPECT_TRUE(SharedMapping::create("again", OpenMode::CreateOnly, 256 * 1024));
}

TEST(SharedMappingTest, AFullObjectRootRefusesCreationsWithNoSpaceInsteadOfABusError) {
    auto run = orvek::test::run_in_small_root("SharedMappingChild.DISABLED_FillTheRoot", "", 1024 * 1024);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.status, 0) << "(1000 + signal when killed)\n" << run.output;
}

// Child, on a small object root: an object held costs no descriptor; out of descriptors and out
// of address space are told apart from each other and from a missing object (a caller reports
// what it was told).
TEST(SharedMappingChild, DISABLED_Limits) {
    auto ring = SharedMapping::create("ring", OpenMode::CreateOnly, 4 * 1024 * 1024);
    ASSERT_TRUE(ring);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    auto descriptors = [] {
        int open = 0;
        for (int fd = 0; fd < 4096; ++fd) open += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
        return open;
    };
    const int open = descriptors();
    int lowestFree = 0;
    while (::fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
    // A descriptor to spare: each object needs one while it is made, none once it is held.
    rlimit few = saved;
    few.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<NamedEvent> events;
    for (int i = 0; i < 64; ++i) {
        auto e = NamedEvent::create("ev-" + std::to_string(i), OpenMode::CreateOnly, ResetMode::Auto, false);
        ASSERT_TRUE(e) << i << ": " << to_string(e.error());
        events.push_back(std::move(*e));
    }
    EXPECT_EQ(descriptors(), open);
    // The other holders see them, and closing them removes them.
    EXPECT_TRUE(NamedEvent::exists("ev-63"));
    // None to spare: the next object is refused, and says why.
    few.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    auto refused = NamedEvent::create("ev-refused", OpenMode::CreateOnly, ResetMode::Auto, false);
    std::uint32_t code = last_error();
    // So are a process's and a thread's handle, not as out of memory or as gone.
    auto process = ProcessHandle::open(current_process_id());
    auto thread = ThreadHandle::open(current_thread());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ObjectError::TooManyHandles) << to_string(refused.error());
    EXPECT_EQ(code, win_error::kTooManyOpenFiles);
    ASSERT_FALSE(process);
    EXPECT_EQ(error_code(process.error()), win_error::kTooManyOpenFiles);
    ASSERT_FALSE(thread);
    EXPECT_EQ(error_code(thread.error()), win_error::kTooManyOpenFiles);
    events.clear();
    EXPECT_FALSE(NamedEvent::exists("ev-63"));
    // Address space for little more than what the process has mapped: the ring cannot be mapped.
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        EXPECT_EQ(std::fscanf(f, "%lu", &pages), 1);
        std::fclose(f);
    }
    ASSERT_GT(pages, 0u);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(pages) * 4096 + 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    auto opened = SharedMapping::open("ring");
    code = last_error();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), ObjectError::NoMemory) << to_string(opened.error());
    EXPECT_EQ(code, win_error::kNotEnoughMemory);
    auto missing = SharedMapping::open("no-such-ring");
    ASSERT_FALSE(missing);
    EXPECT_EQ(last_error(), win_error::kFileNotFound);
}

TEST(SharedMappingTest, OutOfDescriptorsOrAddressSpaceIsToldApartFromAMissingObject) {
    auto run = orvek::test::run_in_small_root("SharedMappingChild.DISABLED_Limits", "", 8 * 1024 * 1024);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.status, 0) << "(1000 + signal when killed)\n" << run.output;
}

// Child, on a small object root: another holder cuts the files of a mapping and of an event
// short under us (as a client could do to its own ring). Reading and writing them goes on
// without a bus error; the mapping tells it is no longer intact.
TEST(SharedMappingChild, DISABLED_CutShortUnderUs) {
    auto m = SharedMapping::create("ring", OpenMode::CreateOnly, 64 * 1024);
    auto e = NamedEvent::create("event", OpenMode::CreateOnly, ResetMode::Auto, false);
    ASSERT_TRUE(m && e);
    auto* p = static_cast<unsigned char*>(m->data());
    std::memset(p, 0x11, m->size());
    EXPECT_TRUE(m->intact());
    auto root = ObjectRoot::current();
    ASSERT_TRUE(root);
    for (const char* name : {"ring", "event"}) {
        const int fd = ::openat((*root)->dir_fd(), escape_object_name(name).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, std::string(name) == "ring" ? 4096 + 8192 : 0), 0);
        ::close(fd);
    }
    // The first two pages of the ring are still the file's; past them the bytes are gone.
    EXPECT_EQ(p[100], 0x11);
    std::memset(p, 0x22, m->size());
    unsigned sum = 0;
    for (std::size_t i = 0; i < m->size(); ++i) sum += p[i];
    EXPECT_EQ(sum, 0x22u * m->size());
    EXPECT_FALSE(m->intact());
    EXPECT_TRUE(e->set());
    EXPECT_EQ(*e->wait(0), WaitStatus::Signalled);
    // A new opener finds the cut file refused.
    auto again = SharedMapping::open("ring");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ObjectError::BadSize);
    m->close();
    e->close();
    EXPECT_FALSE(NamedEvent::exists("event"));
}

// Child: a bus error outside the layer's mappings still ends the process as it would have.
TEST(SharedMappingChild, DISABLED_ForeignBusError) {
    auto m = SharedMapping::create("guarded", OpenMode::CreateOnly, 4096);  // the guard is in place
    ASSERT_TRUE(m);
    char path[] = "/tmp/orvek-bus-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    auto* q = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(q, MAP_FAILED);
    q[0] = 1;
    std::fprintf(stderr, "touching\n");
    q[4096] = 1;  // past the file's end
    std::fprintf(stderr, "survived\n");
}

TEST(SharedMappingTest, AMappingCutShortByAnotherHolderNeverEndsTheProcess) {
    auto run = orvek::test::run_in_small_root("SharedMappingChild.DISABLED_CutShortUnderUs", "", 1024 * 1024);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.status, 0) << "(1000 + signal when killed)\n" << run.output;
    Child child;
    ASSERT_TRUE(spawn_child(child, "SharedMappingChild.DISABLED_ForeignBusError", ""));
    // Killed by the signal, or ended by a sanitizer that reported it: never on as if nothing was.
    const int status = wait_child(child);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1) << "timed out";
}

TEST(NamedObjectTest, EveryDescriptorIsCloseOnExec) {
    auto e = NamedEvent::create(unique_name("ev"), OpenMode::CreateOnly, ResetMode::Manual, false);
    auto m = SharedMapping::create(unique_name("map"), OpenMode::CreateOnly, 10);
    ASSERT_TRUE(e && m);
    ASSERT_EQ(*e->wait(1), WaitStatus::Timeout);  // makes the thread's wake port too
    int open = 0;
    DIR* d = ::opendir("/proc/self/fd");
    ASSERT_NE(d, nullptr);
    while (dirent* de = ::readdir(d)) {
        const int fd = std::atoi(de->d_name);
        if (de->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(d)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;
        char target[256] = {};
        ::readlink((std::string("/proc/self/fd/") + de->d_name).c_str(), target, sizeof target - 1);
        const std::string t = target;
        // Only ours: files of the root, sockets, pidfds and eventfds (the test runner may pass others).
        if (t.find((*ObjectRoot::current())->path()) == std::string::npos && t.rfind("socket:", 0) != 0 &&
            t.rfind("anon_inode:", 0) != 0) {
            continue;
        }
        ++open;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd << " -> " << target;
    }
    ::closedir(d);
    EXPECT_GE(open, 2);
}

TEST(NamedObjectTest, ForkedChildClosingItsCopyLeavesTheObjectToTheParent) {
    const std::string name = unique_name("ev");
    auto e = NamedEvent::create(name, OpenMode::CreateOnly, ResetMode::Manual, true);
    ASSERT_TRUE(e);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        e->close();  // the copy shares the parent's file lock
        ::_exit(NamedEvent::exists(name) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(NamedEvent::exists(name));
    EXPECT_TRUE(file_exists(name));
}
