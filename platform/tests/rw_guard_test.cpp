// Tests of the reader/writer guard across processes: consistent reads, one writer, writers stopped or killed at any moment, overwritten copies and guards.
#include "kernel_test_support.hpp"

#include "platform/named_event.hpp"
#include "platform/process_handle.hpp"
#include "platform/rw_guard.hpp"
#include "platform/shared_mapping.hpp"
#include "testing/hostile_bytes.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

using namespace orvek::platform;
using orvek::test::Child;
using orvek::test::child_arg;
using orvek::test::spawn_child;
using orvek::test::split;
using orvek::test::unique_name;
using orvek::test::wait_child;
namespace ot = orvek::testing;

namespace {
// A value that a torn read would show: every word equal.
struct Value {
    std::uint64_t words[16];
};

constexpr std::size_t kCopies = RwGuard::copies_size(sizeof(Value));

bool consistent(const Value& v) {
    for (auto w : v.words) {
        if (w != v.words[0]) return false;
    }
    return true;
}

void write_value(RwGuard& g, void* copies, std::uint64_t n) {
    Value v;
    for (auto& w : v.words) w = n;
    auto st = g.begin_write(kInfinite);
    ASSERT_TRUE(st);
    ASSERT_NE(*st, WaitStatus::Timeout);
    RwGuard::write(copies, &v, sizeof v);
    g.end_write();
}

std::uint64_t read_value(void* copies) {
    Value v{};
    if (!RwGuard::read(copies, &v, sizeof v)) return 0;
    EXPECT_TRUE(consistent(v)) << "torn read at " << v.words[0];
    return v.words[0];
}

}  // namespace

// Child: "guard|map|rounds": writes the values 1 to rounds (0: for ever), each once.
TEST(RwGuardChild, DISABLED_Writer) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 3u);
    auto g = RwGuard::create_or_open(a[0]);
    auto map = SharedMapping::open(a[1]);
    ASSERT_TRUE(g && map);
    const long rounds = std::stol(a[2]);
    for (std::uint64_t i = 1; rounds == 0 || i <= static_cast<std::uint64_t>(rounds); ++i) write_value(*g, map->data(), i);
}

TEST(RwGuardTest, ReadersNeverSeeAHalfWrittenValueOfAWriterInAnotherProcess) {
    const std::string guardName = unique_name("g"), mapName = unique_name("map");
    auto g = RwGuard::create_or_open(guardName);
    auto map = SharedMapping::create(mapName, OpenMode::CreateOnly, kCopies);
    ASSERT_TRUE(g && map);
    EXPECT_FALSE(g->already_existed());
    EXPECT_FALSE(RwGuard::read(map->data(), nullptr, sizeof(Value))) << "nothing written yet";
    Child child;
    ASSERT_TRUE(spawn_child(child, "RwGuardChild.DISABLED_Writer", guardName + "|" + mapName + "|20000"));
    auto proc = ProcessHandle::open(static_cast<std::uint32_t>(child.pid));
    ASSERT_TRUE(proc);
    // A writer that writes without pause can keep a reader from every copy it tries (each write
    // done before the read is): that read says so and is not counted.
    std::uint64_t last = 0;
    long reads = 0;
    while (proc->alive() || reads == 0) {
        Value v{};
        if (!RwGuard::read(map->data(), &v, sizeof v)) continue;
        ASSERT_TRUE(consistent(v)) << "torn read at " << v.words[0];
        ASSERT_GE(v.words[0], last) << "a value older than one read before";
        last = v.words[0];
        ++reads;
    }
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_EQ(read_value(map->data()), 20000u);
}

TEST(RwGuardTest, OneWriterAtATimeAndReadersNeverWaitForIt) {
    auto g = RwGuard::create_or_open(unique_name("g"));
    ASSERT_TRUE(g);
    auto other = RwGuard::create_or_open(unique_name("g"));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->already_existed());
    alignas(8) unsigned char copies[kCopies] = {};
    write_value(*g, copies, 1);
    ASSERT_EQ(*other->begin_write(0), WaitStatus::Signalled);
    EXPECT_FALSE(other->begin_write(0)) << "this thread writes already";
    std::thread([&] {
        auto again = RwGuard::create_or_open(unique_name("g"));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again->begin_write(0), WaitStatus::Timeout) << "another writer writes";
        EXPECT_EQ(*again->begin_write(20), WaitStatus::Timeout);
        EXPECT_EQ(read_value(copies), 1u) << "a reader goes on while a writer writes";
    }).join();
    other->end_write();
    EXPECT_EQ(*g->begin_write(0), WaitStatus::Signalled) << "the guard was not kept";
    g->end_write();
}

// A writer stopped at any moment of its writes costs readers nothing but the write it had begun;
// stopped, it keeps the other writers out; killed, the next writer takes its place.
TEST(RwGuardTest, AWriterStoppedOrKilledAtAnyMomentCostsReadersAtMostTheWriteItBegan) {
    const std::string guardName = unique_name("g"), mapName = unique_name("map");
    auto g = RwGuard::create_or_open(guardName);
    auto map = SharedMapping::create(mapName, OpenMode::CreateOnly, kCopies);
    ASSERT_TRUE(g && map);
    Child child;
    ASSERT_TRUE(spawn_child(child, "RwGuardChild.DISABLED_Writer", guardName + "|" + mapName + "|0"));
    ASSERT_TRUE(ot::WaitFor([&] { return read_value(map->data()) > 0; }, 30000));
    std::mt19937 random(7);
    int heldWhenStopped = 0;
    for (int stop = 0; stop < 40; ++stop) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
        ASSERT_TRUE(ot::WaitFor([&] { return ot::ProcessStopped(child.pid); }, 10000));
        // Every read ends at once with a whole value, the same value while the writer stays stopped.
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t v = read_value(map->data());
        EXPECT_GT(v, 0u);
        EXPECT_EQ(read_value(map->data()), v);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
        auto st = g->begin_write(0);
        ASSERT_TRUE(st);
        if (*st == WaitStatus::Timeout) {
            ++heldWhenStopped;  // stopped inside a write: the other writers wait
        } else {
            g->end_write();
        }
        ASSERT_EQ(::kill(child.pid, SIGCONT), 0);
    }
    EXPECT_GT(heldWhenStopped, 0) << "never stopped inside a write";
    // Killed at some moment, maybe inside a write: the next writer is not kept out for long.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(wait_child(child), 1000 + SIGKILL);
    const std::uint64_t before = read_value(map->data());
    EXPECT_GT(before, 0u);
    auto st = g->begin_write(5000);
    ASSERT_TRUE(st);
    EXPECT_NE(*st, WaitStatus::Timeout);
    Value v;
    for (auto& w : v.words) w = before + 100;
    RwGuard::write(map->data(), &v, sizeof v);
    g->end_write();
    EXPECT_EQ(read_value(map->data()), before + 100);
}

// Copies and guards overwritten by any process: a copy that fails its checks is never read as
// the value, the next write makes the value whole again, and a guard is made anew.
TEST(RwGuardTest, OverwrittenCopiesAreNeverReadAndOverwrittenGuardsAreMadeAnew) {
    const ot::HostileFill fills[] = {ot::HostileFill::Zeros, ot::HostileFill::Ones, ot::HostileFill::Random};
    for (const auto region : {ot::HostileRegion::WholeFile, ot::HostileRegion::AfterHeader}) {
        for (const auto fill : fills) {
            SCOPED_TRACE(std::string(ot::ToString(fill)) + " in the " + ot::ToString(region));
            const std::string guardName = unique_name("g"), mapName = unique_name("map");
            auto g = RwGuard::create_or_open(guardName);
            auto map = SharedMapping::create(mapName, OpenMode::CreateOnly, kCopies);
            ASSERT_TRUE(g && map);
            write_value(*g, map->data(), 5);
            write_value(*g, map->data(), 6);
            ASSERT_TRUE(ot::OverwriteObject(mapName, ot::HostileRegion::AfterHeader, fill, 11));
            Value out{};
            EXPECT_FALSE(RwGuard::read(map->data(), &out, sizeof out)) << "an overwritten copy was read";
            // The guard itself: its writer takes it, or a new opener makes it anew.
            ASSERT_TRUE(ot::OverwriteObject(guardName, region, fill, 12));
            auto st = g->begin_write(0);
            ASSERT_TRUE(st);
            EXPECT_NE(*st, WaitStatus::Timeout) << "a guard word naming nobody kept the writer out";
            g->end_write();
            auto fresh = RwGuard::create_or_open(guardName);
            ASSERT_TRUE(fresh) << to_string(fresh.error());
            write_value(*fresh, map->data(), 7);
            EXPECT_EQ(read_value(map->data()), 7u);
            EXPECT_EQ(*g->begin_write(0), WaitStatus::Signalled);
            g->end_write();
        }
    }
}
