// The simulated head's scan: requests framed as the head link frames them, bearings read back from
// the head, for sectors anywhere on the circle (through raw bearing 0, the whole circle, a head that
// starts outside its sector) in sector and flyback mode, and continuous rotation after a sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "head_sim.hpp"

namespace {

/// Raw head steps of a bearing in degrees on a head of normal axis, as the head link sends them.
uint16_t RawSteps(int degrees) { return static_cast<uint16_t>(((degrees * 1024 + 180) / 360) ^ 0x3FF); }
uint16_t SizeSteps(int degrees) { return static_cast<uint16_t>((degrees * 1024 + 180) / 360); }

struct Scan {
    headsim::HeadSim sim{-1};
    Scan() {
        sim.add_head();
        Send({17, 0, 8}, 3);  // short ping lines: the scan is what counts here
    }
    void Send(const std::vector<uint8_t>& body, uint16_t replyBytes) {
        const auto bytes = headsim::HeadSim::frame(body, replyBytes);  // as the head link frames a request
        ASSERT_FALSE(sim.receive(bytes.data(), bytes.size()).empty()) << "the head answers every request";
    }
    /// Scan mode, sector centre and size in raw steps, scan step.
    void Configure(uint8_t mode, uint16_t centre, uint16_t size, uint16_t step) {
        Send({7, mode, 6, static_cast<uint8_t>(centre >> 8), static_cast<uint8_t>(centre), 5,
              static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 52, static_cast<uint8_t>(step >> 8),
              static_cast<uint8_t>(step)},
             2 + 3 + 3 + 3);
    }
    /// The bearings of `n` pings.
    std::vector<int> Pings(int n) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            Send({12}, 1);
            out.push_back(static_cast<int>(sim.heads().front().rawBearing));
        }
        return out;
    }
};

/// Offset of a raw bearing from a centre, -512 .. 511.
int Offset(int bearing, int centre) {
    int d = ((bearing - centre) % 1024 + 1024) % 1024;
    return d >= 512 ? d - 1024 : d;
}

TEST(HeadSimScan, SectorsAnywhereOnTheCircleAreScannedEdgeToEdge) {
    struct Case {
        const char* what;
        int startDegrees;  ///< where the head is before: the centre of a small sector there
        int centreDegrees, sizeDegrees, step;
    };
    const Case cases[] = {
        {"the B-scan's sector: centre 0, 180 wide, through raw bearing 0", 0, 0, 180, 4},
        {"a zoom's sector across 0, the head outside it", 180, 10, 40, 2},
        {"a narrow sector away from 0, the head outside it", 300, 170, 10, 1},
        {"the whole circle", 0, 90, 360, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan;
        scan.Configure(1, RawSteps(c.startDegrees), SizeSteps(10), 1);
        (void)scan.Pings(3);
        const int centre = RawSteps(c.centreDegrees);
        const int half = std::min(SizeSteps(c.sizeDegrees) / 2, 512);
        scan.Configure(1, static_cast<uint16_t>(centre), SizeSteps(c.sizeDegrees), static_cast<uint16_t>(c.step));
        const std::vector<int> bearings = scan.Pings(3 * (2 * half / c.step) + 4);
        std::set<int> seen;
        for (int b : bearings) {
            const int d = Offset(b, centre);
            EXPECT_LE(std::abs(d), half) << "bearing " << b << " outside the sector";
            seen.insert(d);
        }
        EXPECT_LE(*seen.begin(), -half + c.step) << "reaches one edge";
        EXPECT_GE(*seen.rbegin(), std::min(half, 511) - c.step) << "and the other";
        EXPECT_GE(seen.size(), static_cast<std::size_t>(2 * half / c.step)) << "and sweeps between them";
    }
}

TEST(HeadSimScan, FlybackScansOneWayAndJumpsBackToTheStart) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reversed" : "normal");
        Scan scan;
        if (reverse) scan.Send({15}, 1);
        const int centre = RawSteps(0);
        const int half = SizeSteps(60) / 2;
        scan.Configure(2, static_cast<uint16_t>(centre), SizeSteps(60), 4);
        const std::vector<int> bearings = scan.Pings(200);
        const int sense = reverse ? -1 : 1;
        int flybacks = 0;
        for (std::size_t i = 1; i < bearings.size(); ++i) {
            const int before = Offset(bearings[i - 1], centre), after = Offset(bearings[i], centre);
            EXPECT_LE(std::abs(after), half);
            if (after == -half * sense) {
                ++flybacks;
            } else {
                EXPECT_EQ(after - before, 4 * sense) << "one step the head's own way at ping " << i;
            }
        }
        EXPECT_GE(flybacks, 200 / (2 * half / 4 + 1) - 1);
    }
}

TEST(HeadSimScan, ContinuousRotationAfterASectorTurnsTheHeadsOwnWay) {
    Scan scan;
    scan.Configure(1, RawSteps(0), SizeSteps(20), 8);
    (void)scan.Pings(5);  // bounced at least once: the sector scan runs back
    scan.Configure(3, RawSteps(0), SizeSteps(20), 8);
    const std::vector<int> bearings = scan.Pings(300);
    for (std::size_t i = 1; i < bearings.size(); ++i) {
        EXPECT_EQ(Offset(bearings[i], bearings[i - 1]), 8) << "ping " << i;
    }
}

}  // namespace
