// orvek-busdev: a simulated multi-drop bus on a pseudo-terminal, for the demo and for trying the host by hand.
//
//   orvek-busdev [--control-unit] [--link PATH] ID1 [ID2 ...]
// Prints the slave device (and makes PATH a symbolic link to it); set
// ORVEK_SERIAL_MAP=COMn=<that path> for the program under test. Ends on SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bus_device.hpp"
#include "platform/end_signals.hpp"
#include "platform/program_options.hpp"

namespace {
const orvek::ProgramOption kOptions[] = {{"--control-unit", false}, {"--link", true}};
const orvek::ProgramUsage kUsage{
    "orvek-busdev", "[--control-unit] [--link PATH] [--] ID1 [ID2 ...]",
    "A simulated multi-drop bus on a pseudo-terminal with a sensor for each 9-character identifier:\n"
    "prints the terminal's device (and makes PATH a link to it); set ORVEK_SERIAL_MAP=COMn=<device>\n"
    "for the program under test. --control-unit adds a surface control unit. An identifier that\n"
    "begins with \"-\" follows \"--\". Ends on SIGINT or SIGTERM.\n",
    kOptions};

}  // namespace

int main(int argc, char** argv) {
    if (auto end = orvek::answer_standard_options(argc, argv, kUsage)) return *end;
    bool controlUnit = false;
    std::string link;
    std::vector<std::string> ids;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
        } else if (options && std::strcmp(argv[i], "--control-unit") == 0) {
            controlUnit = true;
        } else if (options && std::strcmp(argv[i], "--link") == 0 && i + 1 < argc) {
            link = argv[++i];
        } else if (std::strlen(argv[i]) == 9) {
            ids.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "orvek-busdev: identifiers have 9 characters: %s\n", argv[i]);
            return 2;
        }
    }
    if (ids.empty()) {
        std::fprintf(stderr, "orvek-busdev: no identifier given\n");
        orvek::print_usage(stderr, kUsage);
        return 2;
    }
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("orvek-busdev: pseudo-terminal");
        return 1;
    }
    const std::string slave = ::ptsname(master);
    // Keep the slave open so the master does not see a hang-up while the host reopens the port.
    const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    busdev::BusDevice* device = nullptr;
    std::vector<busdev::VirtualSensor> sensors;
    for (const std::string& id : ids) sensors.push_back({id});
    busdev::BusDevice bus(master, controlUnit);
    device = &bus;
    for (const auto& s : sensors) device->add_sensor(s);
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(slave.c_str(), link.c_str()) != 0) std::perror("orvek-busdev: link");
    }
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
    orvek::EndSignals ends;  // before the device's threads start
    device->start();
    ends.wait();
    device->stop();
    if (!link.empty()) ::unlink(link.c_str());
    ::close(keep);
    ::close(master);
    return 0;
}
