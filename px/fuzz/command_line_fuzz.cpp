// Fuzz target: the broker's command line (any bytes as its first argument): the mode letter, "l"
// local only, "r" remote, anything else the setting of the key store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/broker_runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string arg(reinterpret_cast<const char*>(data), size);
    const int mode = px::BrokerRuntime::ModeFromCommandLine(arg.c_str());
    const int want = arg.c_str()[0] == 'l' ? 1 : arg.c_str()[0] == 'r' ? 0 : -1;
    if (mode != want) __builtin_trap();
    if (px::BrokerRuntime::ModeFromCommandLine(nullptr) != -1) __builtin_trap();
    return 0;
}
