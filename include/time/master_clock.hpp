// The master clock shared by every process of the PC that loads the time library, and its settings.
//
// Every program that needs a time stamp loads the time library and calls timeGetSeconds; only the
// time service moves the master. The master is a time value (seconds since 1980-01-06, 86400 s a
// day, kept on UTC) fixed at a reference instant plus the time since then on the PC's monotonic
// counter. Unlike the original data section the shared record lives in a named mapping under the
// user's object root; it lasts while some process has the library loaded, and a process killed
// at any moment (while reading, writing or simply attached) blocks nobody.
#pragma once

#include "time/export.hpp"
#include "time/time_types.hpp"

// --- Master clock ------------------------------------------------------------
/// Makes `seconds` the master time at this instant. 1 stored; 0 refused (another writer holds
/// the guard, or the value is below 592704000.0, 1998-10-18, or not a number).
ORVEK_TIME_API int timeSetMaster(double seconds);
/// The current master time. Before the time service first sets it: seconds since the first
/// process of the PC loaded the library.
ORVEK_TIME_API double timeGetSeconds();
/// timeSetMaster(timeGetSeconds()); always 1.
ORVEK_TIME_API int timeUpdateMaster();

// --- Local time and display ----------------------------------------------------
ORVEK_TIME_API void timeSetLocalOffset(double hours);
ORVEK_TIME_API double timeGetLocalOffset();
/// timeGetSeconds() + offset x 3600.
ORVEK_TIME_API double timeGetLocalSeconds();
/// seconds + offset x 3600 when the display-local flag is set, else seconds.
ORVEK_TIME_API double timeUTCtoDisplay(double seconds);
ORVEK_TIME_API int timeSetDisplayFlag(int flag);
ORVEK_TIME_API int timeGetDisplayFlag();
/// Keeps the first 3 characters as the local zone text; NULL is ignored.
ORVEK_TIME_API void timeSetTimeZoneString(const char* text);
/// The local zone text while the display-local flag is set, else "UTC" (buffer of 4 bytes).
ORVEK_TIME_API void timeGetTimeZoneString(int* length, char* buffer);
/// The local zone text whatever the flag (buffer of 4 bytes).
ORVEK_TIME_API void timeGetLocalString(int* length, char* buffer);

// --- GPS-to-UTC parameters -------------------------------------------------------
ORVEK_TIME_API void timeSetUtc(const UtcParameterBlock* block);
ORVEK_TIME_API void timeGetUtc(UtcParameterBlock* out);
/// DTLS of the stored block, truncated toward zero.
ORVEK_TIME_API int timeGetUtcOffset();

// --- Quality names, resolution, version ---------------------------------------------
/// Name of the low 4 bits of a quality code, with " (Man)" for 16 and above. The text stays valid
/// until the next call in this process.
ORVEK_TIME_API const char* timeQualityString(int quality);
/// 1 and the counter's resolution in seconds with the high-resolution counter; else 0 and 0.001.
ORVEK_TIME_API int timeIsHighRes(double* resolution);
/// The library's file version text, or "<unknown>"; valid until the next call in this process.
ORVEK_TIME_API const char* timeVersion();

// --- Deleted functions (a warning box, nothing else) --------------------------------------
ORVEK_TIME_API double timeGetPcTime();
ORVEK_TIME_API void timeSetPcTime(double seconds);
ORVEK_TIME_API void timeInitMasterFromPC();

// --- Time service ------------------------------------------------------------------------
/// Starts the time service unless "TimeRunning" exists, and waits up to 5000 ms for
/// "TimeStarting". 1 running or started; 0 when the program could not be started.
ORVEK_TIME_API int timeEnsureService();
/// Called by the time service once it runs (running 1), again now and then (a record overwritten
/// by another process gets it back), and before it ends (0): records its own process, main thread
/// and start time, so the quit message reaches it and no other program.
ORVEK_TIME_API void timeRegisterService(int running);
/// Number of living processes that have the library loaded, asked of the system (the holders of
/// the shared record: processes killed without detaching are not among them, and no bytes any
/// process writes change it); -1 when the system cannot tell.
ORVEK_TIME_API int timeAttachedProcesses();
