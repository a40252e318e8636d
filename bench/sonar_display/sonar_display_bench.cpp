// The sonar display at the speed of memory: what one ping costs in each display mode, beside a
// memset and a memcpy of the view's 32-bit surface measured in the same run.
//
// Usage: bench_sonar_display [rounds] [playback pings]   (default 7 and 10000)
// A 1024 x 768 view on the default (256-colour) display, 800 samples a ping, with the grid, three
// markers, the head line and (in sector scanning) the sector lines drawn. For each mode it prints
// the time of one ping (the head line moved and `CSonarGr::DrawPing`, which shows the result), the
// memset and memcpy of the view's 32-bit surface, and the ratio ping / memset with its goal; then a
// full redraw after a palette change (background and overlays, then shown) of each mode; then the playback of a recording
// of 10,000 pings as fast as possible in each mode, in pings per second and as the same ratio.
// Ours and the references are measured in short alternating blocks (the playback between its
// turns); each figure is the median over the blocks, and the ratio's 10th to 90th percentile
// follows it as its spread.
// Not a test: nothing passes or fails. It runs in a private folder with private object roots,
// makes no window and sends nothing anywhere.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensor/ui_services.hpp"
#include "sonar/recorder.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/sonar_services.hpp"
#include "sonar/view_host.hpp"
#include "testing/count_allocations.hpp"

namespace {

constexpr int kWidth = 1024, kHeight = 768, kSamples = 800;
constexpr double kPi = 3.14159265358979323846;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

/// Keeps the optimiser from dropping a store nobody reads.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

struct ViewOf1024 : sonar::ViewHost {
    bool Geometry(QWidget*, sonar::ViewGeometry& g) override {
        g.rcView = {0, 0, kWidth, kHeight};
        g.nFrameWidth = kWidth;
        g.nFrameHeight = kHeight;
        g.nScreenWidth = kWidth;
        g.nScreenHeight = kHeight;
        return true;
    }
    void Present(QWidget*) override {}
};

/// Message boxes answered "No" (so a playback ends at the end of its file).
struct QuietUi : orvek::sensor::UiServices {
    int message_box(const std::string&, const std::string&, unsigned) override { return orvek::sensor::kIdNo; }
    std::string save_file_name(const std::string&, const std::string&, const std::string&) override { return {}; }
};

/// The test programs' private folders: object roots, key store and settings of our own.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string pattern = "/dev/shm/orvek-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_dir = pattern;
        for (const char* sub : {"obj", "keys", "config", "work"}) std::filesystem::create_directories(m_dir / sub);
        ::setenv("ORVEK_OBJECT_ROOT", (m_dir / "obj").c_str(), 1);
        ::setenv("ORVEK_KEYSTORE_ROOT", (m_dir / "keys").c_str(), 1);
        ::setenv("ORVEK_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        std::filesystem::current_path(m_dir / "work");
    }
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(m_dir, ignored);
    }
    [[nodiscard]] std::filesystem::path path(const char* name) const { return m_dir / "work" / name; }

private:
    std::filesystem::path m_dir;
};

/// Samples of ping p: seabed speckle rising with range, a target and gaps without data.
void make_line(uint8_t* line, int n, int p) {
    uint32_t x = 2463534242u + static_cast<uint32_t>(p) * 2654435761u;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        int v = 12 + i * 40 / n + static_cast<int>(x % 24);
        if (i > n / 2 && i < n / 2 + 12 && p % 97 < 8) v = 125;
        line[i] = static_cast<uint8_t>(std::min(v, 127));
    }
}

enum class Mode { PpiSector, PpiCircle, BScan, SideScan, AScan };
struct ModeInfo {
    Mode mode;
    const char* name;
    double goal;  ///< ping / memset
};
constexpr ModeInfo kModes[] = {{Mode::PpiSector, "PPI sector", 5},
                               {Mode::PpiCircle, "PPI full circle", 5},
                               {Mode::BScan, "B-scan", 5},
                               {Mode::SideScan, "side-scan", 5},
                               {Mode::AScan, "A-scan", 20}};

/// A sonar with one 1024 x 768 view set up as the mode's default display with overlays on.
std::unique_ptr<CSonar> make_sonar(Mode mode) {
    auto s = std::make_unique<CSonar>();
    s->SetAddressId(const_cast<char*>(""));
    if (!s->StartSensor(reinterpret_cast<QWidget*>(static_cast<uintptr_t>(0x5001)), nullptr) || !s->m_pGr) {
        std::fprintf(stderr, "the view could not be made\n");
        std::exit(1);
    }
    CSubseaCfg& c = *s->m_pCfg;
    switch (mode) {
    case Mode::PpiSector:
        c.m_nScanMode = 1;
        c.m_nSectorCentre = 0;
        c.m_nSectorSize = 90;
        s->m_pGr->DrawSectorLines();
        break;
    case Mode::PpiCircle: c.m_nScanMode = 3; break;
    case Mode::BScan:
        s->SetDisplayMode(1);
        s->m_pGr->DrawSectorLines();
        break;
    case Mode::SideScan: s->SetDisplayMode(2); break;
    case Mode::AScan: s->SetDisplayMode(3); break;
    }
    s->SetGrid(1);
    CSonarGr* gr = s->m_pGr;
    const double ranges[3] = {3.0, 6.0, 8.5}, bearings[3] = {20, 75, 300};
    for (int i = 0; i < 3; ++i) {
        auto* m = new CMarker;
        m->m_dRange = ranges[i];
        m->m_dBearing = mode == Mode::AScan ? 40 + 20 * i : bearings[i];
        m->m_nSymbol = i;
        m->m_strLabel = "M" + std::to_string(i + 1);
        gr->m_arrMarkers.push_back(m);
        gr->DrawMarker(m);
    }
    gr->Redraw(0);
    return s;
}

/// The head's next bearing (degrees): the default scan step, sweeping a sector back and forth or
/// turning round.
struct Head {
    Mode mode;
    double bearing = -40, step = 360.0 / 1024.0 * 4;
    double next() {
        bearing += step;
        const double limit = mode == Mode::BScan ? 85 : 44;
        if (mode != Mode::PpiCircle && std::fabs(bearing) > limit) {
            step = -step;
            bearing += 2 * step;
        }
        if (bearing >= 360) bearing -= 360;
        return bearing;
    }
};

struct Sample {
    double ping = 0, memset = 0, memcpy = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/// Runs `op` repeatedly for at least `seconds` (and at least `least` times): seconds per call.
double time_per_call(const std::function<void()>& op, double seconds, int least = 3) {
    int n = 0;
    const double t0 = now_s();
    double t = t0;
    while (n < least || t - t0 < seconds) {
        op();
        ++n;
        t = now_s();
    }
    return (t - t0) / n;
}

struct Reference {
    std::vector<uint32_t> a = std::vector<uint32_t>(static_cast<std::size_t>(kWidth) * kHeight, 1u);
    std::vector<uint32_t> b = std::vector<uint32_t>(static_cast<std::size_t>(kWidth) * kHeight, 2u);
    int k = 0;
    void memset_view() {
        std::memset(a.data(), ++k & 0x7F, a.size() * 4);
        escape(a.data());
    }
    void memcpy_view() {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        escape(b.data());
    }
};

/// Our operation beside the references in short alternating blocks, so that a change of the
/// machine's load falls on both: one sample per block of each.
std::vector<Sample> beside(Reference& ref, const std::function<void()>& op, int blocks) {
    std::vector<Sample> out;
    for (int b = 0; b < blocks; ++b) {
        Sample s;
        s.memset = time_per_call([&] { ref.memset_view(); }, 0.002);
        s.ping = time_per_call(op, 0.004, 1);
        s.memcpy = time_per_call([&] { ref.memcpy_view(); }, 0.002);
        out.push_back(s);
    }
    return out;
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void print_row(const char* name, const char* what, const std::vector<Sample>& samples, double goal, double unit,
               const char* unitName) {
    std::vector<double> pings, sets, cpys, ratios;
    for (const Sample& r : samples) {
        pings.push_back(r.ping);
        sets.push_back(r.memset);
        cpys.push_back(r.memcpy);
        ratios.push_back(r.ping / r.memset);
    }
    const double ratio = median(ratios);
    std::printf("%-16s %-9s %10.1f %s  memset %7.1f us  memcpy %7.1f us  ratio %7.2f (%.2f..%.2f)  goal <= %g  %s\n",
                name, what, median(pings) * unit, unitName, median(sets) * 1e6, median(cpys) * 1e6, ratio,
                percentile(ratios, 0.1), percentile(ratios, 0.9), goal, ratio <= goal ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int playbackPings = argc > 2 ? std::max(100, std::atoi(argv[2])) : 10000;
    PrivateFolder folder;
    QuietUi ui;
    orvek::sensor::set_ui(&ui);
    ViewOf1024 host;
    sonar::set_view_host(&host);
    Reference ref;
    std::vector<uint8_t> line(kSamples);

    std::printf("Sonar display, %d x %d view, 256-colour display, %d samples a ping, %d rounds\n", kWidth, kHeight,
                kSamples, rounds);
    std::printf("%-16s %-9s %13s  %-16s  %-16s  %s\n", "mode", "", "time", "memset of view", "memcpy of view",
                "ratio to memset (10..90 %)");

    // One ping per mode.
    std::vector<std::unique_ptr<CSonar>> sonars;
    std::vector<Head> heads;
    for (const ModeInfo& m : kModes) {
        sonars.push_back(make_sonar(m.mode));
        heads.push_back(Head{m.mode});
    }
    std::vector<std::vector<Sample>> pingRounds(std::size(kModes)), redrawRounds(std::size(kModes));
    std::vector<long> allocations(std::size(kModes), 0), pingsDrawn(std::size(kModes), 0);
    int p = 0;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < std::size(kModes); ++i) {
            CSonar& s = *sonars[i];
            CSonarGr* gr = s.m_pGr;
            Head& head = heads[i];
            const auto pings = beside(
                ref,
                [&] {
                    const double a = head.bearing, b = head.next();
                    make_line(line.data(), kSamples, p++);
                    const long before = orvek::testing::AllocationCount();
                    gr->DrawHeadLine(b * kPi / 180, 0);
                    gr->DrawPing(std::min(a, b) * kPi / 180, std::max(a, b) * kPi / 180, line.data(), kSamples);
                    allocations[i] += orvek::testing::AllocationCount() - before;
                    ++pingsDrawn[i];
                },
                8);
            pingRounds[i].insert(pingRounds[i].end(), pings.begin(), pings.end());

            // A full redraw after a palette change: every pixel of the view is drawn and shown anew.
            uint8_t scheme = gr->m_nPalette;
            const auto redraws = beside(
                ref,
                [&] {
                    scheme = static_cast<uint8_t>(scheme ^ 1);
                    gr->ApplyPalette(scheme);
                    gr->Redraw(1);
                    gr->Redraw(0);
                },
                8);
            gr->ApplyPalette(0);
            redrawRounds[i].insert(redrawRounds[i].end(), redraws.begin(), redraws.end());
        }
    }
    for (std::size_t i = 0; i < std::size(kModes); ++i)
        print_row(kModes[i].name, "per ping", pingRounds[i], kModes[i].goal, 1e6, "us");
    for (std::size_t i = 0; i < std::size(kModes); ++i)
        print_row(kModes[i].name, "redraw", redrawRounds[i], 10, 1e6, "us");
    for (std::size_t i = 0; i < std::size(kModes); ++i)
        std::printf("%-16s heap allocations while drawing %ld pings: %ld\n", kModes[i].name, pingsDrawn[i],
                    allocations[i]);
    sonars.clear();

    // Playback of a recording as fast as possible: the recorder's own file through the sonar's
    // per-turn cycle (tracker, drawing, status bar), in fast forward (no pause between pings).
    std::printf("\nPlayback of a %d-ping recording as fast as possible, 400 samples a ping\n", playbackPings);
    for (const ModeInfo& m : kModes) {
        const std::string path = folder.path("playback.dat").string();
        std::filesystem::remove(path);
        std::vector<Sample> samples;
        unsigned drawn = 0;
        {
            auto s = make_sonar(m.mode);
            if (!sonar::record_to(*s, path)) {
                std::fprintf(stderr, "cannot record into %s\n", path.c_str());
                return 1;
            }
            Head head{m.mode};
            for (int i = 0; i < playbackPings; ++i) {
                const double b = head.next();
                s->m_pLink->m_Line.m_nHeadBearing =
                    static_cast<uint16_t>(std::lround((b < 0 ? b + 360 : b) * 1024 / 360) & 1023);
                make_line(s->m_pLink->m_Line.m_Samples, sonar::kMaxSamples, i);
                sonar::services().RecordPing(*s);
            }
            s->VCRStop();
        }
        for (int r = 0; r < std::max(1, rounds / 3); ++r) {
            auto s = make_sonar(m.mode);
            if (!sonar::play_from(*s, path)) {
                std::fprintf(stderr, "cannot play %s\n", path.c_str());
                return 1;
            }
            s->m_pCfg->m_nRecorderState = sonar::kVcrFastForward;
            // The references are measured in short blocks between the turns, outside the playback's time.
            std::vector<double> sets, cpys;
            double played = 0;
            long turns = 0;
            while (s->m_pCfg->m_nRecorderState != sonar::kVcrStopped && turns < 2L * playbackPings) {
                const double t0 = now_s();
                s->Process();
                played += now_s() - t0;
                if (++turns % 250 == 0) {
                    sets.push_back(time_per_call([&] { ref.memset_view(); }, 0.0005));
                    cpys.push_back(time_per_call([&] { ref.memcpy_view(); }, 0.0005));
                }
            }
            drawn = s->m_pGr->m_nPings;
            Sample sample;
            sample.ping = played / playbackPings;
            sample.memset = median(sets);
            sample.memcpy = median(cpys);
            samples.push_back(sample);
        }
        std::vector<double> rates;
        for (const Sample& x : samples) rates.push_back(1.0 / x.ping);
        std::printf("%-16s %8.0f pings/s (%u drawn)  ", m.name, median(rates), drawn);
        print_row("", "per ping", samples, m.goal, 1e6, "us");
    }
    orvek::sensor::set_ui(nullptr);
    sonar::set_view_host(nullptr);
    return 0;
}
