// Fuzz target: Benthix's command line, any parameters (separated by zero bytes) as the framework's
// parser hands them over: the remote-control items and the document to open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "benthix/app_shell.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace benthix;
    CBXCmdLineInfo cmd;
    std::string param;
    size_t params = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            cmd.ParseParam(param);
            param.clear();
            ++params;
        } else {
            param += static_cast<char>(data[i]);
        }
    }
    if (cmd.Items().size() > CBXCmdLineInfo::kMaxItems || cmd.Items().size() > params) __builtin_trap();
    for (const CmdLineItem& item : cmd.Items()) {
        const uint32_t want[] = {0, WM_BX_MOVE, WM_BX_RESIZE, WM_BX_SHOW, WM_BX_SHOW, WM_BX_SHUTDOWN};
        if (item.kind < 1 || item.kind > 5 || item.message != want[item.kind]) __builtin_trap();
        if ((item.kind == 1 || item.kind == 2) && item.lparam != make_lparam(item.a, item.b)) __builtin_trap();
        if ((item.kind == 3 && item.wparam != 0) || (item.kind == 4 && item.wparam != 1)) __builtin_trap();
    }
    const std::string& file = cmd.FileName();
    // A switch ("-x", "--x") is never taken for the document; an absolute path ("/...") is one.
    if (!file.empty() && file[0] == '-') __builtin_trap();
    return 0;
}
