// The time library as the time service binds it: loaded by name ("TIME.DLL"), fifteen entry points fetched by name.
#pragma once

#include "time/calendar.hpp"
#include "time/master_clock.hpp"

#include <string>

namespace orvek::timesvc {

struct TimeLibrary {
    void* handle = nullptr;
    decltype(&::timeGetMaster) timeGetMaster = nullptr;
    decltype(&::timeSetMaster) timeSetMaster = nullptr;
    decltype(&::timeUpdateMaster) timeUpdateMaster = nullptr;
    decltype(&::timeGetUtc) timeGetUtc = nullptr;
    decltype(&::timeSetUtc) timeSetUtc = nullptr;
    decltype(&::timeGetUtcOffset) timeGetUtcOffset = nullptr;
    decltype(&::timeSetLocalOffset) timeSetLocalOffset = nullptr;
    decltype(&::timeGetSeconds) timeGetSeconds = nullptr;
    decltype(&::timeGetWeekNumber) timeGetWeekNumber = nullptr;
    decltype(&::timeSetDisplayFlag) timeSetDisplayFlag = nullptr;
    decltype(&::timeSetTimeZoneString) timeSetTimeZoneString = nullptr;
    decltype(&::timeGetTimeZoneString) timeGetTimeZoneString = nullptr;
    decltype(&::timeGetLocalString) timeGetLocalString = nullptr;
    decltype(&::timeIsHighRes) timeIsHighRes = nullptr;
    decltype(&::timeVersion) timeVersion = nullptr;
    // Of this platform's library only (absent from other builds: then not used).
    decltype(&::timeRegisterService) timeRegisterService = nullptr;
    decltype(&::timeAttachedProcesses) timeAttachedProcesses = nullptr;

    /// Loads "TIME.DLL" and fetches the entry points; false (with `error`) when the library or one
    /// of the fifteen is missing.
    bool Load(std::string* error);
    void Free();
};

}  // namespace orvek::timesvc
