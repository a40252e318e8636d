// A simulated multi-drop bus for tests and the demo: virtual sensors and a control unit behind a pty master.
//
// The device has its own frame reader and writer, written apart from the sensor
// library's codec, so that a fault in one cannot hide a fault in the other.
//
// Its answers: a poll is answered by each addressed sensor with its identifier (escaped as
// on the line: 0x33 and 0xAA after an extra 0x33) and a zero byte; set-address and set-group
// are confirmed by a frame [address, FF, command, identifier or group]. The sensor library
// reads identifiers from runs of 9 printable characters and takes any bytes as a confirmation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace busdev {

/// One sensor on the bus.
struct VirtualSensor {
    std::string id;       ///< 9 characters
    uint8_t address = 0;  ///< bus address; 0 until one is set
    uint8_t group = 0;
    bool answersBroadcastOnly = false;  ///< answers the broadcast poll but not its own addressed poll
};

/// Faults the device puts into its replies.
struct Faults {
    bool splitWrites = false;  ///< every reply byte in a write of its own
    int dropByte = -1;         ///< this byte index of every reply is not sent
    bool badCrc = false;       ///< the last CRC byte of every reply frame is wrong
    int replyDelayMs = 0;      ///< replies go out this late
    bool silent = false;       ///< nothing is answered
    /// When not empty, sent instead of each set-address and set-group confirmation frame
    /// (a sensor that answers with a single byte, say).
    std::vector<uint8_t> confirmation;
};

/// A control-unit register frame as received.
struct ControlFrame {
    uint8_t reg = 0;
    int channel = -1;  ///< -1: the frame carried no channel byte
    uint8_t value = 0;
};

/// What the device saw.
struct Counters {
    int frames = 0;  ///< good frames received
    int crcErrors = 0;
    int lengthErrors = 0;  ///< wrong length words or bodies the bus does not know
    int prefixErrors = 0;  ///< control-unit prefix whose count is not the frame's size as sent
    int prefixes = 0;      ///< good control-unit prefixes
};

class BusDevice {
public:
    /// `fd`: the master side of a pseudo-terminal (not owned). With `controlUnit` set,
    /// every frame must come after the 3-byte prefix [mode, n high, n low].
    explicit BusDevice(int fd, bool controlUnit = false);
    ~BusDevice();
    BusDevice(const BusDevice&) = delete;
    BusDevice& operator=(const BusDevice&) = delete;

    void add_sensor(const VirtualSensor& sensor);
    void set_faults(const Faults& faults);
    void start();
    void stop();

    /// Takes line bytes as if they had arrived (the thread calls this too).
    void receive(const uint8_t* data, std::size_t size);

    [[nodiscard]] std::vector<VirtualSensor> sensors() const;
    [[nodiscard]] std::vector<ControlFrame> control_frames() const;
    [[nodiscard]] std::vector<std::vector<uint8_t>> bodies() const;  ///< every good frame body, in order
    [[nodiscard]] std::vector<uint8_t> prefix_modes() const;         ///< mode byte of every good prefix
    [[nodiscard]] Counters counters() const;

    /// The frame of a body as this device writes it (its own encoder).
    [[nodiscard]] static std::vector<uint8_t> frame(uint16_t lengthWord, const std::vector<uint8_t>& body);
    /// CRC by the table-free form of the bus's CRC, seeded with the length word.
    [[nodiscard]] static uint16_t crc(uint16_t lengthWord, const std::vector<uint8_t>& body);
    /// A sensor's answer to a poll as this device writes it: the escaped identifier, then a zero byte.
    [[nodiscard]] static std::vector<uint8_t> poll_answer(const std::string& id);

private:
    void run();
    void on_frame(const std::vector<uint8_t>& body);
    void reply(const std::vector<uint8_t>& body);
    void confirm(const std::vector<uint8_t>& body);
    void answer(std::vector<uint8_t> bytes);
    void send(std::vector<uint8_t> bytes);

    int m_fd;
    bool m_controlUnit;
    mutable std::mutex m_mutex;
    std::vector<VirtualSensor> m_sensors;
    Faults m_faults;
    std::vector<ControlFrame> m_control;
    std::vector<std::vector<uint8_t>> m_bodies;
    std::vector<uint8_t> m_modes;
    Counters m_counters;
    std::vector<std::vector<uint8_t>> m_outbox;

    // Reader state.
    enum class Rx { Idle, Prefix1, Prefix2, Ff, S55, Saa, Len1, Len2, Body, Crc1, Crc2 };
    Rx m_rx = Rx::Idle;
    bool m_esc = false;
    uint16_t m_len = 0;
    std::size_t m_bodyLen = 0;
    std::vector<uint8_t> m_body;
    uint16_t m_rxCrc = 0;
    std::size_t m_prefixCount = 0;
    std::size_t m_rawCount = 0;  ///< bytes of the current frame as sent

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace busdev
