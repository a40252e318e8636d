// The target tracker's ping handling, blob search and matching under libFuzzer: pings of any
// bearing, sample count, window and levels (as a head, a recording or a network server may send).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sonar/marker.hpp"
#include "sonar/target_tracker.hpp"

namespace {

struct NoLink : sonar::TrackerLink {
    int Publish(const char*, const char*, const msgfmt*, uint32_t) override { return 1; }
    int Unpublish(const char*, const char*) override { return 1; }
    int Send(const char*, const char*, const void*, uint32_t) override { return 1; }
};

uint16_t take16(const uint8_t*& p, std::size_t& n) {
    if (n < 2) return 0;
    uint16_t v;
    std::memcpy(&v, p, 2);
    p += 2;
    n -= 2;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static NoLink link;
    CMarker marker;
    marker.m_strLabel = "M1";
    CTargetTracker t;
    t.SetLink(&link);
    const uint8_t* p = data;
    std::size_t n = size;
    t.m_nImageThreshold = 1 + (take16(p, n) % 10);
    marker.m_nSmoothing = take16(p, n) % 12;
    marker.m_nMaxSpeed = take16(p, n) % 5;
    marker.m_dTargetSize = (take16(p, n) % 100) / 10.0;
    {
        std::lock_guard lock(t.m_Lock);
        t.m_bEnabled = 1;
        t.m_nSweepState = 1;
        auto* target = new CTarget;
        target->m_pMarker = &marker;
        target->m_dRange = target->m_dRefRange = (take16(p, n) % 500) / 10.0;
        target->m_dBearing = target->m_dRefBearing = take16(p, n) % 360;
        target->m_nLine = static_cast<int>(target->m_dBearing / 360.0 * 256) % 256;
        t.m_arrTargets.push_back(target);
    }
    // Pings: bearing, count, window start and end, then count samples (what is left when short).
    for (int ping = 0; ping < 64 && n >= 8; ++ping) {
        const int bearing = take16(p, n);
        const int count = take16(p, n) % 2048;
        const int start = take16(p, n), end = take16(p, n);
        std::vector<uint8_t> samples(static_cast<std::size_t>(count));
        const std::size_t have = std::min<std::size_t>(n, samples.size());
        if (have) std::memcpy(samples.data(), p, have);
        p += have;
        n -= have;
        t.AddPing(bearing, samples.data(), count, start, end);
        std::lock_guard lock(t.m_Lock);
        if (ping % 8 == 7) {
            t.m_nSweepState = 0;
            t.ProcessScan();
            t.m_bAbort = 0;
        }
    }
    return 0;
}
