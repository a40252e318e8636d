// A simulated sonar head (or several heads on the multi-drop bus) behind a pty master, for tests and the demo.
//
// It reads the head link's request packets, applies the commands that shape a ping line
// (bits, samples, window, scan step, scan mode, sector, reverse), answers each request
// with a status reply and, for a ping, a data reply of echoes from a small scene: a few
// bright targets at fixed range and bearing and a seabed. On the bus every head has its
// address and identifier and also answers the bus's poll and set-address frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace headsim {

/// A bright target of the scene: range in metres, bearing in head steps (0..1023 as the host shows it).
struct Target {
    double rangeMetres = 0;
    int bearingSteps = 0;
};

/// Faults a head puts into its answers.
struct Faults {
    bool silent = false;        ///< answers nothing
    bool badCrc = false;        ///< every reply's CRC is wrong
    bool shortReplies = false;  ///< data replies lose their last bytes
    bool refuse = false;        ///< status bit 1: the packet was refused
    bool strobeBad = false;     ///< status bit 10: the strobe test failed
};

/// One request as the head read it.
struct Request {
    uint8_t address = 0;  ///< 0 for a single head
    uint16_t lengthWord = 0;
    std::vector<uint8_t> ids;   ///< command ids in order, ping (12) and sync (94) included
    std::vector<uint8_t> body;  ///< the whole body
};

struct Head {
    uint8_t address = 0;
    std::string id;  ///< 9-character identifier on the bus
    unsigned bits = 4;
    unsigned samples = 400;
    unsigned windowStart = 0;  ///< cm as received
    unsigned windowEnd = 1000;
    unsigned scanStep = 4;
    unsigned scanMode = 3;
    unsigned sectorCentre = 0;  ///< head steps as received
    unsigned sectorSize = 256;
    bool reverse = false;
    unsigned rawBearing = 0x3FF;  ///< bearing word of the status reply
    int direction = 1;            ///< sector scans: 1 the head's own way round, -1 back
    unsigned tvgWords = 0;        ///< TVG curve words received with the last command 20
    unsigned long pings = 0;      ///< pings answered with a data reply
    Faults faults;
    std::vector<Request> requests;
};

class HeadSim {
public:
    /// `fd`: pty master (not owned). `multiDrop`: heads at bus addresses.
    explicit HeadSim(int fd, bool multiDrop = false);
    ~HeadSim();
    HeadSim(const HeadSim&) = delete;
    HeadSim& operator=(const HeadSim&) = delete;

    void add_head(uint8_t address = 0, const std::string& id = "");
    void set_faults(uint8_t address, const Faults& faults);
    void set_scene(std::vector<Target> targets, double seabedMetres);
    void start();
    void stop();

    /// Takes line bytes as if they had arrived; returns what the heads answer.
    std::vector<uint8_t> receive(const uint8_t* data, std::size_t size);

    [[nodiscard]] std::vector<Head> heads() const;
    [[nodiscard]] std::size_t bad_frames() const;
    /// Control-unit prefixes [mode, n high, n low] seen before requests, and how many of them
    /// did not count the request's bytes as sent.
    [[nodiscard]] std::vector<std::vector<uint8_t>> prefixes() const;
    [[nodiscard]] std::size_t prefix_errors() const;

    /// A frame of the serial link: FF 55 AA, the length word, the body and the CRC seeded with the
    /// length word, with 0x33 before every 0x33 or 0xAA after the start bytes. Replies carry their
    /// body's size as length word, requests the reply bytes they ask for. `badCrc` spoils the CRC.
    [[nodiscard]] static std::vector<uint8_t> frame(const std::vector<uint8_t>& body, uint16_t lengthWord,
                                                    bool badCrc = false);
    /// Value bytes of a head command by this simulator's own table (-1: unknown).
    [[nodiscard]] static int value_bytes(uint8_t id);
    /// The scene's raw value (0 .. 2^bits - 1) of one sample.
    [[nodiscard]] unsigned echo(const Head& head, unsigned sample, unsigned bits) const;
    /// Turns the head by one scan step for a ping in its scan mode: continuous rotation one way
    /// round; a sector (mode 1) back and forth between its edges, and flyback (mode 2) from one edge
    /// to the other and back at once, for any sector on the circle, also one through raw bearing 0.
    /// A head outside its sector first moves to the nearer edge.
    static void next_bearing(Head& head);

private:
    void run();
    std::vector<uint8_t> on_request(const std::vector<uint8_t>& body, uint16_t lengthWord);
    std::vector<uint8_t> on_bus_command(const std::vector<uint8_t>& body);
    Head* find(uint8_t address);

    int m_fd;
    bool m_multiDrop;
    mutable std::mutex m_mutex;
    std::vector<Head> m_heads;
    std::vector<Target> m_targets{{4.0, 128}, {6.5, 512}, {8.0, 800}};
    double m_seabed = 9.0;
    std::vector<uint8_t> m_rx;
    std::size_t m_badFrames = 0;
    std::vector<std::vector<uint8_t>> m_prefixes;
    std::size_t m_prefixErrors = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace headsim
