// Tests of the reader/writer guard across processes: consistent reads, one writer, killed writers and readers block no one.
#include "kernel_test_support.hpp"

#include "platform/named_event.hpp"
#include "platform/process_handle.hpp"
#include "platform/rw_guard.hpp"
#include "platform/shared_mapping.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace orvek::platform;
using orvek::test::Child;
using orvek::test::child_arg;
using orvek::test::spawn_child;
using orvek::test::split;
using orvek::test::unique_name;
using orvek::test::wait_child;

namespace {
// A record that a torn read would show: every word equal.
struct Record {
    std::uint64_t words[16];
};

bool consistent(const Record& r) {
    for (auto w : r.words) {
        if (w != r.words[0]) return false;
    }
    return true;
}

void write_record(RwGuard& g, Record* shared, std::uint64_t v) {
    Record r;
    for (auto& w : r.words) w = v;
    auto st = g.begin_write(kInfinite);
    ASSERT_TRUE(st);
    ASSERT_NE(*st, WaitStatus::Timeout);
    RwGuard::store(shared, &r, sizeof r);
    g.end_write();
}
}  // namespace

// Child: "guard|map|rounds|mode": writes rounds records, or with mode "die"
// begins a write, half-writes it, sets the event "guard-ready" and waits to be killed.
TEST(RwGuardChild, DISABLED_Writer) {
    auto a = split(child_arg());
    ASSERT_EQ(a.size(), 4u);
    auto g = RwGuard::create_or_open(a[0]);
    auto map = SharedMapping::open(a[1]);
    ASSERT_TRUE(g && map);
    auto* rec = static_cast<Record*>(map->data());
    if (a[3] == "die") {
        auto ready = NamedEvent::open(a[0] + "-ready");
        ASSERT_TRUE(ready);
        ASSERT_EQ(*g->begin_write(kInfinite), WaitStatus::Signalled);
        const std::uint64_t half = 0xDEAD;
        RwGuard::store(&rec->words[0], &half, sizeof half);
        ASSERT_TRUE(ready->set());
        for (;;) ::pause();
    }
    const int rounds = std::stoi(a[2]);
    for (int i = 1; i <= rounds; ++i) write_record(*g, rec, static_cast<std::uint64_t>(i));
}

TEST(RwGuardTest, ReadersNeverSeeAHalfWrittenRecordOfAWriterInAnotherProcess) {
    const std::string guardName = unique_name("g"), mapName = unique_name("map");
    auto g = RwGuard::create_or_open(guardName);
    auto map = SharedMapping::create(mapName, OpenMode::CreateOnly, sizeof(Record));
    ASSERT_TRUE(g && map);
    EXPECT_FALSE(g->already_existed());
    auto* rec = static_cast<Record*>(map->data());
    Child child;
    ASSERT_TRUE(spawn_child(child, "RwGuardChild.DISABLED_Writer", guardName + "|" + mapName + "|20000|run"));
    auto proc = ProcessHandle::open(static_cast<std::uint32_t>(child.pid));
    ASSERT_TRUE(proc);
    std::uint64_t last = 0;
    long reads = 0;
    while (proc->alive() || reads == 0) {
        Record copy;
        g->read([&] { RwGuard::load(&copy, rec, sizeof copy); });
        ASSERT_TRUE(consistent(copy)) << "torn read at " << copy.words[0];
        ASSERT_GE(copy.words[0], last) << "time ran backwards";
        last = copy.words[0];
        ++reads;
    }
    EXPECT_EQ(wait_child(child), 0);
    Record final;
    g->read([&] { RwGuard::load(&final, rec, sizeof final); });
    EXPECT_EQ(final.words[0], 20000u);
}

TEST(RwGuardTest, LoadAndStoreCopyEveryByteAtAnyAlignmentAndLength) {
    alignas(16) unsigned char shared[48];
    for (std::size_t i = 0; i < sizeof shared; ++i) shared[i] = static_cast<unsigned char>(i * 7 + 1);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n = 0; n <= 24; ++n) {
            unsigned char out[32];
            std::memset(out, 0xEE, sizeof out);
            RwGuard::load(out + 1, shared + offset, n);  // the copy's own alignment differs too
            EXPECT_EQ(out[0], 0xEE);
            EXPECT_EQ(std::memcmp(out + 1, shared + offset, n), 0) << "offset " << offset << ", " << n << " bytes";
            EXPECT_EQ(out[n + 1], 0xEE) << "written past " << n << " bytes";
        }
    }
    unsigned char back[20];
    for (std::size_t i = 0; i < sizeof back; ++i) back[i] = static_cast<unsigned char>(200 - i);
    RwGuard::store(shared + 3, back, sizeof back);
    EXPECT_EQ(std::memcmp(shared + 3, back, sizeof back), 0);
}

TEST(RwGuardTest, OneWriterAtATimeAndAWriterIsNotKeptWaitingByReaders) {
    auto g = RwGuard::create_or_open(unique_name("g"));
    ASSERT_TRUE(g);
    auto other = RwGuard::create_or_open(unique_name("g"));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->already_existed());
    // A read in progress does not stop a writer: the read is retried instead.
    const std::uint64_t ticket = g->read_begin();
    ASSERT_EQ(*other->begin_write(0), WaitStatus::Signalled);
    std::thread([&] {
        auto again = RwGuard::create_or_open(unique_name("g"));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again->begin_write(0), WaitStatus::Timeout) << "another writer writes";
        EXPECT_EQ(*again->begin_write(20), WaitStatus::Timeout);
    }).join();
    other->end_write();
    EXPECT_TRUE(g->read_retry(ticket));
    const std::uint64_t t2 = g->read_begin();
    EXPECT_FALSE(g->read_retry(t2));
    EXPECT_EQ(*g->begin_write(0), WaitStatus::Signalled) << "the guard was not kept";
    g->end_write();
}

TEST(RwGuardTest, WriterKilledWhileWritingBlocksNoReaderAndIsReportedToTheNextWriter) {
    const std::string guardName = unique_name("g"), mapName = unique_name("map");
    auto g = RwGuard::create_or_open(guardName);
    auto map = SharedMapping::create(mapName, OpenMode::CreateOnly, sizeof(Record));
    auto ready = NamedEvent::create(guardName + "-ready", OpenMode::CreateOnly, ResetMode::Manual, false);
    ASSERT_TRUE(g && map && ready);
    auto* rec = static_cast<Record*>(map->data());
    Child child;
    ASSERT_TRUE(spawn_child(child, "RwGuardChild.DISABLED_Writer", guardName + "|" + mapName + "|0|die"));
    ASSERT_EQ(*ready->wait(30000), WaitStatus::Signalled);
    EXPECT_EQ(*g->begin_write(0), WaitStatus::Timeout) << "the child writes";
    // A reader that starts now sleeps on the writer, and goes on once it is killed.
    std::atomic<bool> readDone{false};
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        readerTid = ::gettid();
        Record copy;
        g->read([&] { RwGuard::load(&copy, rec, sizeof copy); });
        readDone = true;
    });
    EXPECT_TRUE(
        orvek::testing::WaitFor([&] { return readerTid != 0 && orvek::testing::ThreadAsleep(readerTid); }, 30000));
    EXPECT_FALSE(readDone);
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(wait_child(child), 1000 + SIGKILL);
    reader.join();
    EXPECT_TRUE(readDone);
    auto st = g->begin_write(5000);
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, WaitStatus::Abandoned);
    g->end_write();
    EXPECT_EQ(*g->begin_write(0), WaitStatus::Signalled);
    g->end_write();
}
