// Loading the time library by name and fetching its entry points.
#include "time_library.hpp"

#include "platform/process.hpp"

namespace orvek::timesvc {

// Fills the struct's function pointers from the library: the file is opened first, then one lambda
// looks up a name and casts the address to the type of the member it fills. The lookups go on
// after a required name is missing, so `error` ends up holding the last one missing, and Free then
// undoes the partial binding.
bool TimeLibrary::Load(std::string* error) {
    auto lib = load_library("TIME.DLL");
    if (!lib) {
        if (error) *error = lib.error().text;
        return false;
    }
    handle = *lib;
    bool complete = true;
    auto fetch = [&](auto& entry, const char* name, bool required = true) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(find_symbol(handle, name));
        if (!entry && required) {
            complete = false;
            if (error) *error = std::string("missing entry point ") + name;
        }
    };
    fetch(timeGetMaster, "timeGetMaster");
    fetch(timeSetMaster, "timeSetMaster");
    fetch(timeUpdateMaster, "timeUpdateMaster");
    fetch(timeGetUtc, "timeGetUtc");
    fetch(timeSetUtc, "timeSetUtc");
    fetch(timeGetUtcOffset, "timeGetUtcOffset");
    fetch(timeSetLocalOffset, "timeSetLocalOffset");
    fetch(timeGetSeconds, "timeGetSeconds");
    fetch(timeGetWeekNumber, "timeGetWeekNumber");
    fetch(timeSetDisplayFlag, "timeSetDisplayFlag");
    fetch(timeSetTimeZoneString, "timeSetTimeZoneString");
    fetch(timeGetTimeZoneString, "timeGetTimeZoneString");
    fetch(timeGetLocalString, "timeGetLocalString");
    fetch(timeIsHighRes, "timeIsHighRes");
    fetch(timeVersion, "timeVersion");
    // Optional names: the pointer stays null without failing Load, so callers must test it before
    // use.
    fetch(timeRegisterService, "timeRegisterService", false);
    fetch(timeAttachedProcesses, "timeAttachedProcesses", false);
    if (!complete) Free();
    return complete;
}

// The library is released before the reset, which would otherwise lose its handle.
void TimeLibrary::Free() {
    if (handle) free_library(handle);
    *this = TimeLibrary{};
}

}  // namespace orvek::timesvc
