// Fuzz target: the time service's readers of received bodies, the program list and TZ rule texts.
#include "bodies.hpp"
#include "steering.hpp"
#include "window_model.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// Uses the first input byte modulo 5 to choose one reader and hands it the remaining bytes as the
// body, so a single corpus covers five parsers. Results are mostly discarded, since the run only
// has to survive the input. An accepted time update goes further, into a steering core whose host
// returns fixed clock values and sends nothing, and an accepted control command has its program
// list searched.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t which = data[0];
    // A one-byte input gives an empty body, so the readers also meet zero length.
    std::span<const std::uint8_t> body(data + 1, size - 1);
    switch (which % 5) {
    case 0:
        if (auto u = orvek::timesvc::ReadTimeUpdate(body)) {
            // A checked update goes through the steering core of a host that does nothing.
            struct Host : orvek::timesvc::TimeSteeringHost {
                double PcClockSeconds() override { return 1.4e9; }
                bool SetPcClockSeconds(double) override { return false; }
                double MasterSeconds() override { return 1.4e9; }
                bool SetMaster(double) override { return true; }
                int UtcOffset() override { return 18; }
                void GetMaster(TimeMasterRecord*) override {}
                double TimeOfLastMessage() override { return 1.4e9; }
                void Send(const char*, const char*, const void*, std::size_t) override {}
            } host;
            orvek::timesvc::TimeSteering core(host);
            // Only a 12-byte body gets here, so the origin repeats the update's own raw bytes;
            // through c_str() it ends at the first zero among them.
            std::string origin(reinterpret_cast<const char*>(body.data()), body.size() > 40 ? 40 : body.size());
            core.ProcessTimeUpdate(&*u, origin.c_str(), "host");
            core.ProcessTimeUpdate(&*u, "Network", origin.c_str());
            core.OnSecondTick("host");
        }
        break;
    case 1: (void)orvek::timesvc::ReadUtcParameters(body); break;
    case 2:
        // The program list points into body, which outlives this call.
        if (auto c = orvek::timesvc::ReadControlCommand(body)) {
            (void)orvek::timesvc::ProgramListNames(c->programs, c->programsLength, "TIME");
        }
        break;
    case 3: (void)orvek::timesvc::ReadFixing(body); break;
    default:
        (void)orvek::timesvc::ParsePosixZoneRule(std::string(reinterpret_cast<const char*>(body.data()), body.size()));
        break;
    }
    return 0;
}
