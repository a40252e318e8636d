// The time service's application object: settings, the dispatch of received messages and the timers.
#pragma once

#include "bodies.hpp"
#include "settings_file.hpp"
#include "steering.hpp"
#include "platform/system_log.hpp"
#include "time_library.hpp"
#include "window_model.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvek::timesvc {

using platform::LogSeverity;

/// What the application asks of the broker (PXdll in the program, a fake in tests).
class BrokerPort {
public:
    virtual ~BrokerPort() = default;
    /// Sends one message of a declared publication; false when it could not be sent.
    virtual bool Send(const char* message, const char* subKey, const void* data, std::uint32_t length) = 0;
    /// The broker's time stamp of the last message read.
    virtual double TimeOfLastMessage() = 0;
    /// True once the broker has gone (a call failed with "not registered").
    virtual bool Gone() = 0;
};

/// What the steering shows in the window (the window implements it; nothing without a window).
class TimeWindowSink {
public:
    virtual ~TimeWindowSink() = default;
    virtual void SourceAdded(const std::string& key, int quality) = 0;
    virtual void SourceUpdated(const std::string& key, double difference, bool inUse) = 0;
    virtual void SourceRemoved(const std::string& key) = 0;
    virtual void Refresh() = 0;
    virtual void ShowSourceMode(bool manual) = 0;
    virtual void Restore() = 0;
};

/// Subscription values of the five subscriptions.
inline constexpr std::uint32_t kValueTimeUpdate = 1;
inline constexpr std::uint32_t kValueGpsUtcParams = 2;
inline constexpr std::uint32_t kValueVeltrixControl = 3;
inline constexpr std::uint32_t kValueFixing = 4;

/// The program's name as other programs name it in command lists, and its file name.
inline constexpr const char* kApplicationName = "TIME";

class CTimeApp : public TimeSteeringHost {
public:
    CTimeApp(TimeLibrary& library, BrokerPort& broker, TimeSettingsFile settings, std::string hostName);

    /// Reads TIME.INI in the order LOCAL, PCCLOCK, VIEW, SOURCE, UTC and hands the values to the
    /// time library and the steering. `zoneOffsetHours`: the system time zone's offset now.
    void ReadSettings(double zoneOffsetHours);

    /// Acts on one received message by its subscription value. Bodies of the wrong size or with
    /// unusable values are dropped; the service's own network re-send is dropped.
    void HandleDelivery(std::uint32_t value, const std::string& host, const std::string& subKey,
                        std::span<const std::uint8_t> data);

    /// Timer 1, every 1000 ms: the steering's second tick; the end once every other process has
    /// detached from the time library.
    void OnTimer1();
    /// Timer 2, once 30 s after start.
    void OnTimer2() { m_steering.CheckRememberedSource(); }

    void SetClientId(std::uint32_t id) { m_clientId = id; }
    [[nodiscard]] bool QuitRequested() const { return m_quit || m_broker.Gone(); }
    void RequestQuit() { m_quit = true; }

    /// A message box through the application's gate: none (answer No) while DialogBox is 0.
    /// Returns true for a Yes to a question.
    bool MessageBox(const std::string& text, bool question);

    // Changes made on the window's pages; each writes its section of TIME.INI.
    /// Override flag of the Local page: without override the system zone's offset is used again.
    void SetLocalOverride(bool override_, double zoneOffsetHours);
    /// Display-local flag; returns the zone text the library now gives ("UTC" while off).
    std::string SetDisplayLocal(bool displayLocal);
    void SetZoneText(const std::string& text);
    /// A typed local offset; false (nothing changed) outside kMinLocalOffset..kMaxLocalOffset.
    bool SetLocalOffset(double hours);
    /// PC Clock page: 0 on request, 1 also at start, 2 also every 61 s (2 requests one update now).
    void SetPcClockMode(int mode);
    /// Concise or verbose main window (VIEW section).
    void SetConcise(bool concise);
    /// Minimum quality of the Sources page; writes SOURCE and selects again only when it changed.
    void SetMinimumQuality(int minimum);
    /// The system's time-change notice: when the zone's offset has changed (a daylight change, or a
    /// new zone), the local time is worked out again as at start; true when it changed.
    bool OnTimeChange(double zoneOffsetHours);
    /// The version keys alone (command bit 0x8, the window's end).
    void WriteVersionKeys() { SettingsWritten(m_settings.WriteVersionKeys(Master())); }
    void SetWindow(TimeWindowSink* window) { m_window = window; }
    [[nodiscard]] TimeLibrary& Library() { return m_lib; }
    [[nodiscard]] const std::string& HostName() const { return m_host; }
    [[nodiscard]] std::uint32_t ClientId() const { return m_clientId; }

    // The steering of the source table, under the names the application object gives them.
    bool ProcessTimeUpdate(TimeUpdateBody* update, const char* origin, const char* host) {
        return m_steering.ProcessTimeUpdate(update, origin, host);
    }
    void OnSecondTick() { m_steering.OnSecondTick(m_host); }
    void CheckRememberedSource() { m_steering.CheckRememberedSource(); }
    void SetSourceMode(int manual) { m_steering.SetSourceMode(manual); }
    void FindBestSources() { m_steering.FindBestSources(); }
    void SelectSource() { m_steering.SelectSource(); }
    void SendAlarm(double time, const char* text, int severity, int identity, int setFlag) {
        m_steering.SendAlarm(time, text, severity, identity, setFlag);
    }
    void SendTimeJump(double time, double jump) { m_steering.SendTimeJump(time, jump); }
    void SendClockTick(ClockTickBody tick, int* sentFlag, int period, const char* subKey) {
        m_steering.SendClockTick(tick, sentFlag, period, subKey);
    }
    /// The PC's clock as a UTC time value.
    double GetPcClockSeconds() { return PcClockSeconds(); }

    [[nodiscard]] TimeSteering& Steering() { return m_steering; }
    [[nodiscard]] const TimeSettingsFile& Settings() const { return m_settings; }
    [[nodiscard]] const LocalSettings& Local() const { return m_local; }
    [[nodiscard]] const ViewSettings& View() const { return m_view; }
    [[nodiscard]] const UtcParameterBlock& Utc() const { return m_utc; }
    [[nodiscard]] const std::string& RemoteHosts() const { return m_remoteHosts; }
    [[nodiscard]] int DroppedMessages() const { return m_dropped; }

    // TimeSteeringHost
    double PcClockSeconds() override;
    bool SetPcClockSeconds(double seconds) override;
    double MasterSeconds() override;
    bool SetMaster(double seconds) override;
    int UtcOffset() override;
    void GetMaster(TimeMasterRecord* out) override;
    double TimeOfLastMessage() override;
    void Send(const char* message, const char* subKey, const void* body, std::size_t size) override;
    void WriteSourceSection() override;
    void ShowMessage(const std::string& text) override { MessageBox(text, false); }
    void RestoreWindow() override {
        if (m_window) m_window->Restore();
    }
    void ShowSourceMode(bool manual) override {
        if (m_window) m_window->ShowSourceMode(manual);
    }
    void RefreshWindow() override {
        if (m_window) m_window->Refresh();
    }
    void SourceAdded(const std::string& key, int quality) override {
        if (m_window) m_window->SourceAdded(key, quality);
    }
    void SourceUpdated(const std::string& key, double difference, bool inUse) override {
        if (m_window) m_window->SourceUpdated(key, difference, inUse);
    }
    void SourceRemoved(const std::string& key) override {
        if (m_window) m_window->SourceRemoved(key);
    }
    /// A time jump of the master: the log names the source that made it.
    void MasterMoved(const std::string& key, double jump, double newValue) override;

    /// One line of the service's log: on standard error and appended to "TIME.LOG" beside TIME.INI,
    /// stamped with the PC clock's UTC date and time. Lines are cut at control characters, so a
    /// source key from another host cannot forge a line. While TIME.LOG cannot be written the line
    /// also goes to the system log (so no alarm is lost), and the first such failure is reported.
    void Log(const std::string& text, LogSeverity severity = LogSeverity::Information);
    /// After a write of TIME.INI (0 or its errno value): a failure is reported once, with a log line
    /// and a message box, until a write succeeds again.
    void SettingsWritten(int error);
    /// Messages waiting to be shown (the reports of files that cannot be written). They are shown
    /// from the program's loop, not in the middle of the step that found the fault.
    [[nodiscard]] const std::vector<std::string>& PendingMessages() const { return m_pendingMessages; }
    /// Shows the waiting messages through the application's gate (none while DialogBox is 0).
    void ShowPendingMessages();
    /// The log file: "TIME.LOG" in the folder of TIME.INI. Above kMaxLogBytes it is renamed to
    /// "TIME.LOG.old" (replacing the older one) and a new file is begun.
    [[nodiscard]] std::string LogPath() const;
    static constexpr std::uintmax_t kMaxLogBytes = 1u << 20;

private:
    void Drop(const char* why, const std::string& host);
    [[nodiscard]] TimeMasterRecord Master();

    TimeLibrary& m_lib;
    BrokerPort& m_broker;
    TimeSettingsFile m_settings;
    std::string m_host;
    TimeSteering m_steering{*this};
    std::uint32_t m_clientId = 0;
    LocalSettings m_local;
    ViewSettings m_view;
    UtcParameterBlock m_utc{};
    std::string m_remoteHosts;
    bool m_quit = false;
    bool m_sawOthers = false;
    int m_dropped = 0;
    TimeWindowSink* m_window = nullptr;
    double m_zoneOffsetHours = 0.0;
    bool m_settingsFailing = false;  ///< the last write of TIME.INI failed (and was reported)
    bool m_logFailing = false;       ///< the last write of TIME.LOG failed (and was reported)
    std::vector<std::string> m_pendingMessages;
};

/// The offset of the system time zone from UTC now, in hours (the TZ variable honoured).
double SystemZoneOffsetHours();

}  // namespace orvek::timesvc
