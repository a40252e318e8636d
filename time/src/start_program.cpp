// Starts the time service program detached ("TIME.EXE"): own session, hidden, no inherited handles.
#include "library_state.hpp"

#include "platform/file_names.hpp"
#include "platform/process.hpp"

namespace orvek::time::detail {

std::uint32_t StartTimeServiceProgram() noexcept {
    // Found in the program folder setting, beside this library or in the install folder; never
    // in the current folder or on PATH.
    auto path = find_program(file_names::kTimeServiceProgram);
    if (!path) return 0;
    SpawnOptions options;
    options.startHidden = true;
    auto pid = spawn_detached(*path, {}, options);
    return pid ? *pid : 0;
}

}  // namespace orvek::time::detail
