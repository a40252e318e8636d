// orvek-headsim: a simulated sonar head on a pseudo-terminal, for the demo and for trying the sonar by hand.
//
//   orvek-headsim [--link PATH] [--bus ADDRESS=ID ...]
// Prints the slave device (and makes PATH a symbolic link to it); point the sonar's port at
// it with ORVEK_SERIAL_MAP. Without --bus it is one head on its own link. Ends on SIGINT or SIGTERM,
// printing what each head did: "pings answered: N, requests: M" (with its address on the bus).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "head_sim.hpp"
#include "platform/end_signals.hpp"
#include "platform/program_options.hpp"

namespace {
const orvek::ProgramOption kOptions[] = {{"--link", true}, {"--bus", true}};
const orvek::ProgramUsage kUsage{
    "orvek-headsim", "[--link PATH] [--bus ADDRESS=ID ...]",
    "A simulated sonar head on a pseudo-terminal: prints the terminal's device (and makes PATH a link\n"
    "to it); point the sonar's ports at it with ORVEK_SERIAL_MAP. --bus puts a head with the\n"
    "9-character identifier ID at bus address ADDRESS (several heads on one multi-drop bus).\n"
    "Ends on SIGINT or SIGTERM, printing what each head did.\n",
    kOptions};

}  // namespace

int main(int argc, char** argv) {
    if (auto end = orvek::answer_standard_options(argc, argv, kUsage)) return *end;
    std::string link;
    std::vector<std::pair<int, std::string>> bus;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--link") == 0 && i + 1 < argc) {
            link = argv[++i];
        } else if (std::strcmp(argv[i], "--bus") == 0 && i + 1 < argc) {
            const std::string spec = argv[++i];
            const auto eq = spec.find('=');
            if (eq == std::string::npos || spec.size() - eq - 1 != 9) {
                std::fprintf(stderr, "orvek-headsim: --bus ADDRESS=ID with a 9-character ID\n");
                return 2;
            }
            bus.emplace_back(std::atoi(spec.substr(0, eq).c_str()), spec.substr(eq + 1));
        } else {
            orvek::print_usage(stderr, kUsage);
            return 2;
        }
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("orvek-headsim: pseudo-terminal");
        return 1;
    }
    const std::string slave = ::ptsname(master);
    const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // no hang-up while the sonar reopens
    headsim::HeadSim sim(master, !bus.empty());
    if (bus.empty()) sim.add_head();
    for (const auto& [address, id] : bus) sim.add_head(static_cast<uint8_t>(address), id);
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(slave.c_str(), link.c_str()) != 0) std::perror("orvek-headsim: link");
    }
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
    orvek::EndSignals ends;  // before the simulator's threads start
    sim.start();
    ends.wait();
    sim.stop();
    for (const headsim::Head& h : sim.heads()) {
        if (!bus.empty()) std::printf("head %u: ", h.address);
        std::printf("pings answered: %lu, requests: %zu\n", h.pings, h.requests.size());
    }
    std::fflush(stdout);
    if (!link.empty()) ::unlink(link.c_str());
    ::close(keep);
    ::close(master);
    return 0;
}
