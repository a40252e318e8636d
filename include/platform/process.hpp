// Processes: starting programs detached, priority classes, and finding programs and libraries by name.
//
// Unlike Win32, a program or library named without a folder is never looked up
// in the current folder. The search goes through the folders that the override
// variable names (ORVEK_PROGRAM_PATH / ORVEK_LIBRARY_PATH, a list of absolute
// folders separated by ":"); then the folder of the calling module and the
// installation's folder of the other kind seen from it (the build records where
// "bin" lies from the library folder and the library folder from "bin", so a
// library in "lib/x86_64-linux-gnu" finds the programs in "../../bin"), and the
// build tree's "../bin" or "../lib"; then the same for the running program; and
// for programs last the absolute folders of PATH. Names are mapped to file names
// first (file_names::map_module_name: "SONAR.DLL" -> "libsonar.so", "TIME.EXE" ->
// "orvek-time"); a library of the suite is found by its run-time name
// ("libtime.so.1") before its development name ("libtime.so").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/export.hpp"

namespace orvek {

/// Priority classes of the original platform, mapped to nice values where the
/// system allows (raising priority needs privileges; without them it is ignored).
enum class PriorityClass : uint8_t { Idle, BelowNormal, Normal, AboveNormal, High, Realtime };

/// The nice value that stands for a priority class (Idle 19 ... Normal 0 ... High -10, Realtime -20).
[[nodiscard]] ORVEK_PLATFORM_API int nice_of(PriorityClass c) noexcept;

/// Moves one thread (a thread id; a process id is its first thread) to a priority class: its
/// nice value. False when it was refused (the thread keeps its own).
ORVEK_PLATFORM_API bool set_thread_class(long tid, PriorityClass c) noexcept;
/// Gives every thread of the calling process the class (threads started later take their
/// starter's). False when a thread's nice value was refused.
ORVEK_PLATFORM_API bool set_priority_class(PriorityClass c) noexcept;
/// Asks the scheduler to give one thread time slices of `ns` nanoseconds (0: its own). A woken
/// thread whose slice is shorter than the running thread's takes the CPU at once; a kernel that
/// takes no slice requests (before 6.12) keeps its own, which is no failure here. Its nice value
/// and policy stay as they are. False when the request was refused.
ORVEK_PLATFORM_API bool set_thread_slice(long tid, uint64_t ns) noexcept;
/// set_thread_slice for every thread of the calling process.
ORVEK_PLATFORM_API bool set_process_slice(uint64_t ns) noexcept;

struct SpawnOptions {
    bool startHidden = false;  ///< pass the "start hidden" hint (ORVEK_START_HIDDEN=1 in its environment)
    PriorityClass priority = PriorityClass::Normal;
    std::vector<std::string> environment;  ///< extra "NAME=value" entries (replacing inherited ones)
    /// True: the caller reaps the child itself (wait_child). False: a helper
    /// thread reaps it when it ends, so no zombie is left behind.
    bool keepChild = false;
};

/// Starts a program detached: its own session, standard streams on /dev/null,
/// no descriptor of ours inherited. Returns its process id; errors are errno values.
/// The program path must be absolute (see find_program).
[[nodiscard]] ORVEK_PLATFORM_API Expected<uint32_t, int> spawn_detached(const std::string& program,
                                                                        const std::vector<std::string>& args,
                                                                        const SpawnOptions& options = {});

/// Waits for a child started with keepChild: its exit code (128 + signal when
/// killed), or ETIMEDOUT after timeoutMs (negative: no limit).
[[nodiscard]] ORVEK_PLATFORM_API Expected<int, int> wait_child(uint32_t pid, int timeoutMs);

/// True when this process was started with the "start hidden" hint.
[[nodiscard]] ORVEK_PLATFORM_API bool started_hidden() noexcept;

/// Where an installation keeps its files, relative to each other, as the build recorded them:
/// from the library folder to the program folder ("../bin"), from the program folder to the
/// library folder ("../lib") and to Benthix's plug-in folder ("../lib/orvek/plugins").
struct InstallLayout {
    const char* libraryToPrograms;
    const char* programsToLibraries;
    const char* programsToPlugins;
};
[[nodiscard]] ORVEK_PLATFORM_API const InstallLayout& install_layout() noexcept;

/// Full paths of the folders searched for programs or libraries, in order, for a caller.
[[nodiscard]] ORVEK_PLATFORM_API std::vector<std::string> program_search_folders(const void* caller);
[[nodiscard]] ORVEK_PLATFORM_API std::vector<std::string> library_search_folders(const void* caller);

/// Finds a program or library for the module that holds the address `caller`.
/// ENOENT when nowhere; EINVAL for a relative name with a folder in it.
[[nodiscard]] ORVEK_PLATFORM_API Expected<std::string, int> find_program_for(std::string_view name, const void* caller);
[[nodiscard]] ORVEK_PLATFORM_API Expected<std::string, int> find_library_for(std::string_view name, const void* caller);

struct LoadError {
    int code = 0;      ///< ENOENT when not found, else EINVAL
    std::string text;  ///< the loader's message
};

/// Loads a library found as above (RTLD_NOW | RTLD_LOCAL); the handle is a module handle.
[[nodiscard]] ORVEK_PLATFORM_API Expected<void*, LoadError> load_library_for(std::string_view name, const void* caller);
/// An entry point by name, or nullptr.
[[nodiscard]] ORVEK_PLATFORM_API void* find_symbol(void* library, const char* name) noexcept;
ORVEK_PLATFORM_API void free_library(void* library) noexcept;

/// An address inside the module that compiles this header: hidden, so each
/// library and program has its own copy and "beside the calling module" means its folder.
__attribute__((visibility("hidden"))) inline const void* calling_module_anchor() noexcept {
    return reinterpret_cast<const void*>(&calling_module_anchor);
}

/// The same, for the module that calls them.
inline Expected<std::string, int> find_program(std::string_view name) {
    return find_program_for(name, calling_module_anchor());
}
inline Expected<std::string, int> find_library(std::string_view name) {
    return find_library_for(name, calling_module_anchor());
}
inline Expected<void*, LoadError> load_library(std::string_view name) {
    return load_library_for(name, calling_module_anchor());
}

}  // namespace orvek
