// orvek-time: the time service program TIME.
#include <cstdio>

#include "platform/object_root.hpp"
#include "platform/program_options.hpp"
#include "service.hpp"

namespace {
const orvek::ProgramUsage kUsage{
    "orvek-time",
    "",
    "Runs the time service: it keeps the shared master clock of this machine on the best time source\n"
    "it hears through the broker, with its window hidden in the tray. Loading the time library starts\n"
    "it when it does not run; it ends with its broker. It never sets the machine's clock unless\n"
    "ORVEK_CLOCK_SET=1 is given.\n",
    {},
    true};
}  // namespace

int main(int argc, char** argv) {
    if (auto end = orvek::answer_standard_options(argc, argv, kUsage)) return *end;
    // The service takes no arguments (only Qt's own options).
    if (const auto args = orvek::program_arguments(argc, argv, kUsage); !args.empty()) {
        std::fprintf(stderr, "orvek-time: unexpected argument: %s\n", args.front().c_str());
        orvek::print_usage(stderr, kUsage);
        return 2;
    }
    orvek::platform::object_root_notice_in_log();  // its log lines and start-up messages say it
    return orvek::timesvc::RunTimeService(argc, argv);
}
