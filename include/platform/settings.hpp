// Every environment variable and setting of the suite, in one place.
//
// Our own settings carry the prefix ORVEK_. Beside them stand the system's
// own variables ORVEK (install folder), PROCTYPE, TEMP and DEGREESSYMBOL.
// Add a setting here, with one line saying what it does and its default
// ("Default ..."; none said: unset), before any code reads it, and its row
// to the table in README.md (the test readme_settings_table compares them).
#pragma once

namespace orvek::settings {

// --- The system's own variables --------------------------------------------
/// Install folder of the suite (Basekit). Default "/opt/orvek".
inline constexpr const char* kOrvek = "ORVEK";
/// Processor type folder name (Basekit). Default "default".
inline constexpr const char* kProcType = "PROCTYPE";
/// Temporary folder (Basekit). Default: TMPDIR, else "/tmp".
inline constexpr const char* kTemp = "TEMP";
/// Character code of the degree sign used when printing angles.
inline constexpr const char* kDegreesSymbol = "DEGREESSYMBOL";

// --- Platform layer ----------------------------------------------------------
/// Root folder of named kernel objects (events, mutexes, mappings, queues).
/// Default: /dev/shm/orvek-<uid>. Two simulated hosts use two roots.
inline constexpr const char* kObjectRoot = "ORVEK_OBJECT_ROOT";
/// Root folder of the key store that stands in for the registry.
/// Default: $XDG_CONFIG_HOME/orvek/keys (else ~/.config/orvek/keys).
inline constexpr const char* kKeyStoreRoot = "ORVEK_KEYSTORE_ROOT";
/// Root of the machine-wide key store, whose machine section holds the administrator's defaults
/// beneath every user's own store ("" : none). Default /etc/orvek/keys (the build's
/// ORVEK_MACHINE_KEYSTORE).
inline constexpr const char* kKeyStoreMachineRoot = "ORVEK_KEYSTORE_MACHINE_ROOT";
/// Folders searched first for programs started by name (broker, time service), ":" between them.
/// Default unset: beside the library or program that starts it, the installation's "bin", then PATH.
inline constexpr const char* kProgramPath = "ORVEK_PROGRAM_PATH";
/// Folders searched first for libraries loaded by name (the time library), ":" between them.
/// Default unset: beside the module that loads it, then the installation's library folder.
inline constexpr const char* kLibraryPath = "ORVEK_LIBRARY_PATH";
/// "1" in a program started with the "start hidden" hint: it shows no window at start. Default unset.
inline constexpr const char* kStartHidden = "ORVEK_START_HIDDEN";
/// Enables setting the PC clock ("1"); anything else leaves the clock alone.
inline constexpr const char* kClockSetEnable = "ORVEK_CLOCK_SET";
/// Serial-port map: "COM1=/dev/pts/5;COM2=/dev/ttyUSB0". Default COMn -> /dev/ttySn-1.
inline constexpr const char* kSerialMap = "ORVEK_SERIAL_MAP";
/// The main road's speed policy (platform/speed_policy.hpp, channel/pacing.hpp): "0" turns it off
/// (no look before a sleep, nothing held over a turn, no deferral, the scheduler's own slice: the
/// channel runs by its rule alone); a comma-separated list of "looks", "batches", "defer" and
/// "slices" keeps only those. Default: all on.
inline constexpr const char* kSpeedPolicy = "ORVEK_SPEED_POLICY";

// --- Time library and time service -------------------------------------------
/// "0" keeps the time library from starting the time service when it is loaded. Default: starts it.
inline constexpr const char* kTimeAutostart = "ORVEK_TIME_AUTOSTART";
/// "1" makes the time library run as on a PC without a high-resolution counter (millisecond ticks).
inline constexpr const char* kTimeNoCounter = "ORVEK_TIME_NO_COUNTER";
/// Folder of the time service's settings file "TIME.INI". Default: $XDG_CONFIG_HOME/orvek (else ~/.config/orvek).
inline constexpr const char* kConfigDir = "ORVEK_CONFIG_DIR";

/// "0" keeps the log lines of the broker and the time service off the system log (the journal or
/// syslog); they still go to standard error. Otherwise a program's lines that no log file (and no
/// window that shows them) takes go to the system log too, unless standard error is the journal.
/// Default: on.
inline constexpr const char* kSystemLog = "ORVEK_SYSLOG";

// --- Framework ---------------------------------------------------------------
/// File to which every message box and prompt appends "caption|text".
inline constexpr const char* kMsgBoxRecord = "ORVEK_MSGBOX_RECORD";
/// File of scripted answers to message boxes, one per line (for example "IDYES").
inline constexpr const char* kMsgBoxScript = "ORVEK_MSGBOX_SCRIPT";
/// Shortest period of a window timer in milliseconds (a 0 ms timer re-armed after each tick
/// would spin a core). Default 10; values below 1 count as 1.
inline constexpr const char* kTimerMinimumMs = "ORVEK_TIMER_MIN_MS";

// --- Benthix -----------------------------------------------------------------
/// Folder Benthix loads its sensor interface libraries from, in place of its own. Default: the
/// installation's plug-in folder ("<libdir>/orvek/plugins" under the prefix). Refused when other
/// users can write to it.
inline constexpr const char* kBenthixPluginDir = "ORVEK_BENTHIX_PLUGIN_DIR";
/// PNG file into which Benthix saves a picture of its main window as the window closes
/// (for unattended runs). Unset: no picture.
inline constexpr const char* kBenthixPicture = "ORVEK_BENTHIX_PICTURE";
/// ALSA PCM device the sonar's ping sound plays on. Default "default"; tests use "null".
inline constexpr const char* kSoundDevice = "ORVEK_SOUND_DEVICE";

// --- Broker ------------------------------------------------------------------
/// File to which the broker mirrors every log line its window would show. Default: for a broker
/// that a client started, orvek-px.log in the user's state folder ($XDG_STATE_HOME/orvek, else
/// ~/.local/state/orvek), kept below 1 MiB; none for a broker started by hand.
inline constexpr const char* kBrokerLog = "ORVEK_PX_LOG";
/// Liveness tick of the broker's IO thread in milliseconds. Default 10000.
inline constexpr const char* kBrokerTickMs = "ORVEK_PX_TICK_MS";
/// Seconds of silence after which the broker warns about another host's broker and
/// removes its host, "warn,remove". Default "20,100". For tests of the link.
inline constexpr const char* kBrokerPeerTimeouts = "ORVEK_PX_PEER_TIMEOUTS";
/// "0" stops the broker serving brokers before 2.00.15 (datagrams without header are then
/// dropped and nothing is sent in their form). Default: served.
inline constexpr const char* kBrokerOldFormPeers = "ORVEK_PX_OLD_FORM";
/// Milliseconds after its start at which a broker started by a client (started hidden) that
/// serves no client other than the time service closes itself. Default 60000. For tests.
inline constexpr const char* kBrokerIdleExitMs = "ORVEK_PX_IDLE_EXIT_MS";

// --- Build and tests -----------------------------------------------------------
/// Path of the running test binary, set by CTest: cross-process tests re-run it as the child.
inline constexpr const char* kTestBinary = "ORVEK_TEST_BINARY";
/// Seconds each fuzz target runs in ./run test (a whole number from 1, as every fuzz setting; the
/// seed from 0). Default 20.
inline constexpr const char* kFuzzSeconds = "ORVEK_FUZZ_SECONDS";
/// Fuzz targets run at once in ./run test, in rounds of this many. Default: half the cores.
inline constexpr const char* kFuzzJobs = "ORVEK_FUZZ_JOBS";
/// Seconds of wall time the fuzz runner spends on all targets together: each runs for the seconds
/// it is given, or for the budget divided by the number of rounds where that is shorter; a budget
/// below one second a round is refused (tools/run_fuzzers.sh). Default 180.
inline constexpr const char* kFuzzBudget = "ORVEK_FUZZ_BUDGET";
/// Seed of every fuzz target in ./run test, so that a shorter run is the start of a longer one;
/// "0" lets each run choose its own. Default 1.
inline constexpr const char* kFuzzSeed = "ORVEK_FUZZ_SEED";
/// Folder under which a fuzz target makes its private roots (cmake/fuzz_defaults.cpp). Default /dev/shm.
inline constexpr const char* kFuzzRoot = "ORVEK_FUZZ_ROOT";
/// "1" keeps the temporary prefix and logs of the installation test (examples/check_install.sh).
/// Default: removed.
inline constexpr const char* kKeepInstallCheck = "ORVEK_KEEP_INSTALL_CHECK";

}  // namespace orvek::settings
