// Time-source selection and master steering of the time service, free of system and window calls.
//
// The service keeps a table of the time sources it hears of, picks the source in use and steers
// the master clock after it: a step when source and master disagree clearly and steadily,
// otherwise an immediate catch-up when the master lags and a creep back of 0.1 ms per update
// when it leads. Everything it needs from outside (clocks, time library, broker, settings file,
// window) comes through TimeSteeringHost, so the whole logic runs on simulated time in tests.
#pragma once

#include "bodies.hpp"
#include "time/time_types.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvek::timesvc {

/// What the steering core asks of the rest of the program.
class TimeSteeringHost {
public:
    virtual ~TimeSteeringHost() = default;
    // Clocks and the time library.
    virtual double PcClockSeconds() = 0;                 ///< GetPcClockSeconds: the PC's clock as a UTC time value
    virtual bool SetPcClockSeconds(double seconds) = 0;  ///< false when the PC clock could not be set
    virtual double MasterSeconds() = 0;                  ///< timeGetSeconds
    virtual bool SetMaster(double seconds) = 0;          ///< timeSetMaster; false when refused
    virtual int UtcOffset() = 0;                         ///< timeGetUtcOffset: whole GPS-UTC seconds
    virtual void GetMaster(TimeMasterRecord* out) = 0;   ///< timeGetMaster
    // Broker.
    virtual double TimeOfLastMessage() = 0;  ///< PX_TimeOfLastMessage
    virtual void Send(const char* message, const char* subKey, const void* body, std::size_t size) = 0;
    // Settings file and window (all optional).
    virtual void WriteSourceSection() {}
    virtual void ShowMessage(const std::string& /*text*/) {}
    virtual void RestoreWindow() {}
    virtual void ShowSourceMode(bool /*manual*/) {}
    virtual void RefreshWindow() {}
    virtual void SourceAdded(const std::string& /*key*/, int /*quality*/) {}
    virtual void SourceUpdated(const std::string& /*key*/, double /*difference*/, bool /*inUse*/) {}
    virtual void SourceRemoved(const std::string& /*key*/) {}
    /// The master clock was moved by more than 0.01 s (the moves a time jump is sent for): `key`
    /// names the source that moved it, `jump` is the change in seconds, `newValue` the master after it.
    virtual void MasterMoved(const std::string& /*key*/, double /*jump*/, double /*newValue*/) {}
};

/// The last move of the master clock by more than 0.01 s, and the source that made it.
struct MasterMove {
    std::string key;        ///< key of the source; empty while the master has not been moved
    double jump = 0.0;      ///< seconds, positive forward
    double newValue = 0.0;  ///< master time value after the move
    /// The move set a master that no source had set (it counted from 0, less than a day): its
    /// jump is the distance from that zero and says nothing.
    [[nodiscard]] bool SetFromZero() const { return newValue - jump < 86400.0; }
};

/// One time source of the table.
struct TimeSource {
    double lastSourceTime = 0.0;  ///< source time at the previous update (completed, UTC, before latency)
    double lastMasterTime = 0.0;  ///< master reading when that update was processed
    double lastDifference = 0.0;  ///< master minus source at the last update
    std::string key;              ///< "%i %s %s" of quality, kind and origin (+ " host" for "Network")
    int quality = 0;
};

/// Longest source key (the table's key field holds 128 bytes with its zero byte).
inline constexpr std::size_t kMaxSourceKey = 127;

/// True for sources on this PC: the PC clock and the odd kinds above 2 (by the kind, the low
/// four bits, so a manual-marked code keeps the class of its kind).
bool IsLocalQuality(int quality) noexcept;
/// Kind name of a quality code used in source keys ("PC Clock", "GPS 1 PPS", ...).
const char* KindName(int quality) noexcept;
/// The source key of an update; empty when it would not fit kMaxSourceKey.
std::string SourceKey(int quality, const std::string& origin, const std::string& host);

class TimeSteering {
public:
    explicit TimeSteering(TimeSteeringHost& host) : m_host(host) {}

    /// Processes one "TIM~TimeUpdate" in place (time completed and set to the new master value for
    /// the source in use, UTC flag and datum set to 1, quality changed for the re-send). Returns
    /// false when the update was refused (quality outside 0-31, non-finite time, key too long).
    bool ProcessTimeUpdate(TimeUpdateBody* update, const char* origin, const char* host);
    /// Work of the 1000 ms timer: feeds the PC clock, sends ticks, times out silent sources.
    void OnSecondTick(const std::string& ownHost);
    /// Work of the one-shot timer 30 s after start.
    void CheckRememberedSource();
    /// Switches between automatic (0) and manual (non-zero) selection.
    void SetSourceMode(int manual);
    void FindBestSources();
    void SelectSource();

    void SendAlarm(double time, const char* text, int severity, int identity, int setFlag);
    void SendTimeJump(double time, double jump);
    void SendClockTick(ClockTickBody tick, int* sentFlag, int period, const char* subKey);

    // Settings and requests from the window, the settings file and commands.
    void SetMinimumQuality(int minimum) { m_minimum = minimum < 0 ? 0 : (minimum > 16 ? 16 : minimum); }
    void SetRememberedSource(const std::string& key);  ///< "Source" of TIME.INI; empty counts as seen
    void SetManualFlag(bool manual) {
        m_manual = manual;
        if (manual) m_selectedKey = m_rememberedKey;
    }
    void SetFixing(bool fixing) { m_fixing = fixing; }
    void ForceStep() { m_forcedStep = true; }
    void MarkRememberedSeen() { m_rememberedSeen = true; }
    void RequestPcClockUpdate() { m_pcUpdateRequested = true; }
    void SetPcClockUpdateMode(int mode) { m_pcUpdateMode = mode < 0 || mode > 2 ? 0 : mode; }
    /// Makes the source of `key` the one in use (manual selection on the Sources page).
    bool SelectByKey(const std::string& key);

    // State, for the window and the settings file.
    [[nodiscard]] const std::vector<TimeSource>& Sources() const { return m_sources; }
    [[nodiscard]] int MinimumQuality() const { return m_minimum; }
    [[nodiscard]] bool Manual() const { return m_manual; }
    [[nodiscard]] bool Fixing() const { return m_fixing; }
    [[nodiscard]] bool MasterValid() const { return m_masterValid; }
    [[nodiscard]] bool FirstAdjustmentDone() const { return m_firstAdjustDone; }
    [[nodiscard]] bool PcClockUpdateRequested() const { return m_pcUpdateRequested; }
    [[nodiscard]] int PcClockUpdateMode() const { return m_pcUpdateMode; }
    [[nodiscard]] double PcClockOffset() const { return m_pcClockOffset; }
    [[nodiscard]] int SelectedIndex() const { return m_nSelected; }
    [[nodiscard]] int SelectedQuality() const { return m_qSelected; }
    [[nodiscard]] const std::string& SelectedKey() const { return m_selectedKey; }
    [[nodiscard]] int BestIndex() const { return m_nBest; }
    [[nodiscard]] int BestQuality() const { return m_qBest; }
    [[nodiscard]] const std::string& BestKey() const { return m_bestKey; }
    [[nodiscard]] int BestLocalIndex() const { return m_nBestLocal; }
    [[nodiscard]] const std::string& RememberedKey() const { return m_rememberedKey; }
    [[nodiscard]] bool RememberedSeen() const { return m_rememberedSeen; }
    [[nodiscard]] int StepCounter() const { return m_stepCounter; }
    [[nodiscard]] const TimeMasterRecord& MasterRecord() const { return m_master; }
    /// The last time jump of the master and the source that made it.
    [[nodiscard]] const MasterMove& LastMove() const { return m_lastMove; }

private:
    void MakeSelected(int index, int quality, const std::string& key);
    void RemoveSource(int index);

    TimeSteeringHost& m_host;
    std::vector<TimeSource> m_sources;
    std::map<std::string, int> m_index;

    int m_nBest = -1;
    int m_qBest = 0;
    std::string m_bestKey = "PC Clock";
    int m_nBestLocal = -1;
    int m_qBestLocal = 0;
    int m_nSelected = -1;
    int m_qSelected = -1;
    std::string m_selectedKey;
    int m_minimum = 0;
    bool m_manual = false;
    std::string m_rememberedKey;

    bool m_rememberedSeen = true;
    bool m_firstAdjustDone = false;
    bool m_masterValid = false;
    bool m_noSourceAlarm = false;
    bool m_forcedStep = false;
    bool m_fixing = false;
    bool m_pcUpdateRequested = false;
    int m_pcUpdateMode = 0;
    double m_pcClockOffset = 0.0;
    TimeMasterRecord m_master{};
    MasterMove m_lastMove;

    int m_stepCounter = 0;
    int m_switchCounter = 0;
    int m_pcTickCounter = 0;
    int m_sentFlags[6] = {1, 1, 1, 1, 1, 1};
};

}  // namespace orvek::timesvc
