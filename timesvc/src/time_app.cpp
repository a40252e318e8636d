// The time service's application object: settings, dispatch of received messages, timers, message boxes.
#include "time_app.hpp"

#include "framework/message_box.hpp"
#include "platform/clock.hpp"
#include "platform/file_names.hpp"
#include "platform/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace orvek::timesvc {

CTimeApp::CTimeApp(TimeLibrary& library, BrokerPort& broker, TimeSettingsFile settings, std::string hostName)
    : m_lib(library), m_broker(broker), m_settings(std::move(settings)), m_host(std::move(hostName)) {}

// Returns an all-zero record when the library offers no timeGetMaster; the settings writers below
// are handed this record with every section they store.
TimeMasterRecord CTimeApp::Master() {
    TimeMasterRecord m{};
    if (m_lib.timeGetMaster) m_lib.timeGetMaster(&m);
    return m;
}

// Loads each settings section and applies it at once to the library or the steering core. The zone
// offset is kept as well, because OnTimeChange compares later offsets with it.
void CTimeApp::ReadSettings(double zoneOffsetHours) {
    m_zoneOffsetHours = zoneOffsetHours;
    m_local = m_settings.ReadLocal(zoneOffsetHours);
    m_lib.timeSetLocalOffset(m_local.offsetHours);
    m_lib.timeSetDisplayFlag(m_local.displayLocal);
    m_lib.timeSetTimeZoneString(m_local.zone.c_str());
    char zone[4] = {};
    int length = 0;
    m_lib.timeGetTimeZoneString(&length, zone);
    m_local.zone = zone;  // what the window shows: "UTC" while local display is off

    const int mode = m_settings.ReadPcClockMode();
    m_steering.SetPcClockUpdateMode(mode);
    // At start either non-zero mode asks for a PC clock update, whereas SetPcClockMode asks for
    // one only on mode 2.
    if (mode > 0) m_steering.RequestPcClockUpdate();

    m_view = m_settings.ReadView();

    const SourceSettings source = m_settings.ReadSource();
    m_steering.SetRememberedSource(source.source);
    // Has to follow SetRememberedSource: switching manual on copies the remembered key into the
    // selected key, so in the reverse order the key from the file would not become the selected
    // one.
    m_steering.SetManualFlag(source.manual != 0);
    m_steering.SetMinimumQuality(source.minimum);
    m_remoteHosts = source.remoteHosts;

    m_utc = m_settings.ReadUtc();
    m_lib.timeSetUtc(&m_utc);
}

// Counts and logs a refused message. It returns nothing, so HandleDelivery can leave its cases
// with "return Drop(...)".
void CTimeApp::Drop(const char* why, const std::string& host) {
    ++m_dropped;
    Log(std::string("Dropped ") + why + " from " + host);
}

// The log lies in the folder of the settings file, so a missing folder makes both fail alike.
std::string CTimeApp::LogPath() const {
    return (std::filesystem::path(m_settings.Path()).parent_path() / "TIME.LOG").string();
}

namespace {

/// Appends the text to a file (made when missing); 0 or the errno value of the failure.
int AppendToFile(const std::string& path, const std::string& text) {
    // O_APPEND puts each write at the current end of the file, even when another process has
    // written to it meanwhile; O_CLOEXEC keeps the descriptor out of programs started from here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return errno;
    int error = 0;
    // A write may take only part of the text, so the loop goes on from the bytes already done.
    // EINTR leaves the position as it is and the same bytes are tried again.
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        }
    }
    // Closing can report a write failure that was held back until then; it counts only when no
    // earlier error is known, so the first cause is the one returned.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

/// Why a file could not be written: the error's text, or where its folder is missing, why the
/// folder cannot be made (a home that cannot be written, a file in its place).
std::string WriteFailure(const std::string& path, int error) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (error == ENOENT && !folder.empty() && !std::filesystem::exists(folder, ec)) {
        // Looking for the reason also makes the missing folder. When that succeeds, the caller
        // still gets the text of the original error, but the next write finds the folder in place.
        std::filesystem::create_directories(folder, ec);
        if (ec) return "its folder " + folder.string() + " cannot be made: " + ec.message();
    }
    return std::strerror(error);
}

}  // namespace

// Writes one line to standard error and to TIME.LOG, falling back to the system log when the file
// fails. A failing file is reported once per run of failures: m_logFailing holds further reports
// back until a write succeeds again.
void CTimeApp::Log(const std::string& text, LogSeverity severity) {
    std::string line;
    // Control characters become spaces, so text taken from a message, such as a host name, cannot
    // split an entry into several lines. The cast keeps bytes above 0x7F, as in UTF-8, from
    // counting as negative and being blanked where char is signed.
    for (char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    std::fprintf(stderr, "TIME: %s\n", line.c_str());
    const std::string path = LogPath();
    std::error_code ec;
    // On failure file_size returns the largest possible value, which passes the size test; the
    // check of ec after it stops a rename of a file that is not there. The rename replaces an
    // earlier ".old", so one older log is kept.
    if (std::filesystem::file_size(path, ec) >= kMaxLogBytes && !ec) {
        std::filesystem::rename(path, path + ".old", ec);
    }
    // The stamp is UTC from the PC clock, not the master clock, so moves of the master leave the
    // order of the log's stamps alone.
    const timespec now = pc_clock().now();
    tm utc{};
    const time_t seconds = now.tv_sec;
    gmtime_r(&seconds, &utc);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%03ld", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
    const int error = AppendToFile(path, std::string(stamp) + " " + line + "\n");
    if (error == 0) {
        m_logFailing = false;
        return;
    }
    // Without its file the line goes to the system log as well, so that no alarm is lost.
    platform::system_log("orvek-time", severity, line);
    if (m_logFailing) return;
    m_logFailing = true;
    const std::string reason = WriteFailure(path, error);
    const std::string report = "Unable to write TIME.LOG " + path + ": " + reason;
    std::fprintf(stderr, "TIME: %s\n", report.c_str());
    platform::system_log("orvek-time", LogSeverity::Alarm, report);
    // Only queued here; the box is opened by ShowPendingMessages, so logging itself does not wait
    // for an answer from the user.
    m_pendingMessages.push_back("Unable to write TIME.LOG\n" + path + "\n" + reason);
}

// Takes the result of every settings write, 0 or an errno value. As with the log file, the first
// failure of a run is reported and a later success arms the report again.
void CTimeApp::SettingsWritten(int error) {
    if (error == 0) {
        m_settingsFailing = false;
        return;
    }
    if (m_settingsFailing) return;
    m_settingsFailing = true;
    const std::string reason = WriteFailure(m_settings.Path(), error);
    Log("Unable to write TIME.INI " + m_settings.Path() + ": " + reason +
            "; changed settings are kept only until the service ends",
        LogSeverity::Alarm);
    m_pendingMessages.push_back("Unable to write TIME.INI\n" + m_settings.Path() + "\n" + reason +
                                "\nChanged settings are kept only until the service ends.");
}

void CTimeApp::ShowPendingMessages() {
    std::vector<std::string> messages;
    // The list is emptied before the first box opens, so a message queued while a box is showing
    // goes into the fresh list and does not disturb this loop.
    messages.swap(m_pendingMessages);
    for (const std::string& text : messages) (void)MessageBox(text, false);
}

// Logs a move, with the calendar time read from the library's master record. The numbers choose
// the wording: a jump of 5 to 700000000 started at 699999995 and is logged as "moved by +5.000 s",
// while a jump of 699999990 to the same value started at 10, less than a day, and is logged as
// "set to".
void CTimeApp::MasterMoved(const std::string& key, double jump, double newValue) {
    TimeMasterRecord m{};
    if (m_lib.timeGetMaster) m_lib.timeGetMaster(&m);
    char when[64];
    std::snprintf(when, sizeof when, "%02d/%02d/%04d %02d:%02d:%02d.%03d", m.day, m.month, m.year, m.hour, m.minute,
                  m.second, m.milliseconds);
    char text[256];
    if (MasterMove{key, jump, newValue}.SetFromZero())
        std::snprintf(text, sizeof text, "Master clock set to %s by time source %s", when, key.c_str());
    else
        std::snprintf(text, sizeof text, "Master clock moved by %+.3f s to %s by time source %s", jump, when,
                      key.c_str());
    Log(text);
}

// Dispatches a received message by its value. The readers return nothing for data they refuse, and
// only a body that passed is used. Messages from this host skip the list of allowed hosts; control
// commands are taken from this host alone.
void CTimeApp::HandleDelivery(std::uint32_t value, const std::string& host, const std::string& subKey,
                              std::span<const std::uint8_t> data) {
    const bool fromHere = host == m_host;
    switch (value) {
    case kValueTimeUpdate: {
        if (fromHere && subKey == kSubKeyNetwork) return;  // this service's own re-send
        auto body = ReadTimeUpdate(data);
        if (!body) return Drop("a malformed time update", host);
        if (!fromHere && !HostAllowed(m_remoteHosts, host)) return Drop("a time update of a host not allowed", host);
        if (!m_steering.ProcessTimeUpdate(&*body, subKey.c_str(), host.c_str())) {
            Drop("a time update with a quality or key out of range", host);
        }
        return;
    }
    case kValueGpsUtcParams: {
        auto block = ReadUtcParameters(data);
        if (!block) return Drop("implausible GPS-UTC parameters", host);
        if (!fromHere && !HostAllowed(m_remoteHosts, host))
            return Drop("GPS-UTC parameters of a host not allowed", host);
        m_lib.timeSetUtc(&*block);
        // Read back from the library, so that the copy kept here and written to the file is what
        // the library holds after the set.
        m_lib.timeGetUtc(&m_utc);
        SettingsWritten(m_settings.WriteUtc(m_utc, Master()));
        RefreshWindow();
        return;
    }
    case kValueVeltrixControl: {
        auto command = ReadControlCommand(data);
        if (!command || !fromHere) return Drop("a control command", host);
        // A well-formed command meant for another client or another program is no error, so it is
        // passed over without being counted or logged.
        if (command->targetClient != m_clientId) return;
        if (!ProgramListNames(command->programs, command->programsLength, kApplicationName) &&
            !ProgramListNames(command->programs, command->programsLength, file_names::kTimeServiceProgram)) {
            return;
        }
        // The command bits are independent and one message may carry several. Exit comes last, so
        // the version keys and the window are dealt with before the question is asked.
        if (command->commands & kCommandWriteVersion) WriteVersionKeys();
        if (command->commands & kCommandRestore) RestoreWindow();
        if (command->commands & kCommandExit) {
            // With message boxes switched off the question is answered No, so this command then
            // does not end the service.
            if (MessageBox(std::string("Exit ") + kApplicationName, true)) RequestQuit();
        }
        return;
    }
    case kValueFixing: {
        auto fixing = ReadFixing(data);
        if (!fixing) return Drop("a malformed fixing command", host);
        if (!fromHere && !HostAllowed(m_remoteHosts, host)) return Drop("a fixing command of a host not allowed", host);
        // The state counts only when the validity bit marks it as given. With neither On nor Off
        // set, fixing stays as it is; with both set, On wins.
        if (fixing->validity & kFixingValid) {
            if (fixing->state & kFixingOn) {
                m_steering.SetFixing(true);
            } else if (fixing->state & kFixingOff) {
                m_steering.SetFixing(false);
            }
        }
        return;
    }
    default: return;
    }
}

void CTimeApp::OnTimer1() {
    m_steering.OnSecondTick(m_host);
    // Its identity in the shared record, written again: a record that another process overwrote
    // names the service again within a second, so the quit of the last other process reaches it.
    if (m_lib.timeRegisterService) m_lib.timeRegisterService(1);
    if (m_lib.timeAttachedProcesses) {
        // Ends once every other process has detached (killed ones included); a service started by
        // hand with nobody else attached waits for the first. A count the system cannot give
        // (below 0) ends nothing.
        const int attached = m_lib.timeAttachedProcesses();
        // Remembers that a second process was once attached. Counts of 1, 1, 2, 1 end the service
        // at the fourth reading, not at the first, because the flag is set only at the third.
        if (attached >= 2) m_sawOthers = true;
        if (m_sawOthers && attached >= 0 && attached <= 1) RequestQuit();
    }
}

bool CTimeApp::MessageBox(const std::string& text, bool question) {
    if (m_view.dialogBox == 0) return false;  // no box: every question is answered No
    namespace fw = orvek::framework;
    // The second button, No, is the default of a question, so pressing Enter by habit does not
    // confirm it.
    const unsigned type = question ? (fw::MB_YESNO | fw::MB_ICONQUESTION | fw::MB_DEFBUTTON2)
                                   : (fw::MB_OK | fw::MB_ICONINFORMATION | fw::MB_SYSTEMMODAL);
    // True only for a Yes; a plain message returns false however it is closed, and
    // ShowPendingMessages ignores the result.
    return fw::MessageBox(text, kApplicationName, type) == fw::IDYES;
}

// Returns whether the system's zone offset changed, for example from 1 to 2 hours when summer time
// begins. With an override set the new offset is remembered and true is returned, but the local
// offset in use stays.
bool CTimeApp::OnTimeChange(double zoneOffsetHours) {
    if (zoneOffsetHours == m_zoneOffsetHours) return false;
    m_zoneOffsetHours = zoneOffsetHours;
    if (!m_local.override_) {
        m_local.offsetHours = zoneOffsetHours;
        m_lib.timeSetLocalOffset(zoneOffsetHours);
    }
    return true;
}

// Switching the override on keeps the offset in use as the starting value; switching it off
// returns to the system's offset at once.
void CTimeApp::SetLocalOverride(bool override_, double zoneOffsetHours) {
    m_local.override_ = override_ ? 1 : 0;
    if (!override_) {
        m_local.offsetHours = zoneOffsetHours;
        m_lib.timeSetLocalOffset(zoneOffsetHours);
    }
    // A copy is stored because m_local.zone holds what the window shows, which is "UTC" while
    // local display is off. Writing that would lose the name of the local zone, so the copy takes
    // the library's local string instead.
    LocalSettings stored = m_local;
    char zone[4] = {};
    int length = 0;
    m_lib.timeGetLocalString(&length, zone);
    stored.zone = zone;
    SettingsWritten(m_settings.WriteLocal(stored, Master()));
}

std::string CTimeApp::SetDisplayLocal(bool displayLocal) {
    m_local.displayLocal = displayLocal ? 1 : 0;
    // The flag must be set before the zone string is read, since the string the library returns
    // depends on it.
    m_lib.timeSetDisplayFlag(m_local.displayLocal);
    char zone[4] = {};
    int length = 0;
    m_lib.timeGetTimeZoneString(&length, zone);
    m_local.zone = zone;
    LocalSettings stored = m_local;
    m_lib.timeGetLocalString(&length, zone);
    stored.zone = zone;
    SettingsWritten(m_settings.WriteLocal(stored, Master()));
    return m_local.zone;
}

void CTimeApp::SetZoneText(const std::string& text) {
    m_lib.timeSetTimeZoneString(text.c_str());
    char zone[4] = {};
    int length = 0;
    // The file gets the zone as the library holds it, not the text as typed.
    m_lib.timeGetLocalString(&length, zone);
    LocalSettings stored = m_local;
    stored.zone = zone;
    SettingsWritten(m_settings.WriteLocal(stored, Master()));
}

bool CTimeApp::SetLocalOffset(double hours) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused too;
    // both limits themselves are accepted.
    if (!(hours >= kMinLocalOffset && hours <= kMaxLocalOffset)) return false;
    m_local.offsetHours = hours;
    m_lib.timeSetLocalOffset(hours);
    char zone[4] = {};
    int length = 0;
    m_lib.timeGetLocalString(&length, zone);
    LocalSettings stored = m_local;
    stored.zone = zone;
    SettingsWritten(m_settings.WriteLocal(stored, Master()));
    return true;
}

void CTimeApp::SetPcClockMode(int mode) {
    m_steering.SetPcClockUpdateMode(mode);
    if (m_steering.PcClockUpdateMode() == 2) m_steering.RequestPcClockUpdate();
    // The mode is read back because the steering core turns anything outside 0 to 2 into 0: a call
    // with 5 stores 0.
    SettingsWritten(m_settings.WritePcClockMode(m_steering.PcClockUpdateMode(), Master()));
}

void CTimeApp::SetConcise(bool concise) {
    m_view.concise = concise ? 1 : 0;
    SettingsWritten(m_settings.WriteView(m_view, Master()));
}

void CTimeApp::SetMinimumQuality(int minimum) {
    const int before = m_steering.MinimumQuality();
    m_steering.SetMinimumQuality(minimum);
    // Compared after the steering core has limited the value to 0 to 16, so asking for 20 when 16
    // is set changes and writes nothing.
    if (m_steering.MinimumQuality() == before) return;  // the entry already chosen writes nothing
    WriteSourceSection();
    // A new minimum can change which source qualifies, so the choice is made again now; with an
    // empty table there is nothing to choose from.
    if (!m_steering.Sources().empty()) m_steering.SelectSource();
}

double CTimeApp::PcClockSeconds() {
    const timespec now = pc_clock().now();
    // The epochs are shifted in whole seconds before the fraction is added, giving the same scale
    // that SetPcClockSeconds converts back from.
    return static_cast<double>(now.tv_sec - time::kUnixSecondsAtEpoch) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool CTimeApp::SetPcClockSeconds(double seconds) {
    // The negated comparison refuses NaN as well as times that are too early; infinity passes it
    // and is caught by isfinite.
    if (!(seconds >= time::kEarliestMasterSeconds) || !std::isfinite(seconds)) return false;
    const double whole = std::floor(seconds);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(whole) + time::kUnixSecondsAtEpoch;
    // The fraction becomes nanoseconds: 700000000.25 gives 700000000 whole seconds and 250000000
    // ns. The limit below keeps the field under 1000000000, the range a timespec must hold.
    ts.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
    return pc_clock().set(ts).has_value();
}

double CTimeApp::MasterSeconds() { return m_lib.timeGetSeconds(); }
// Only a result of exactly 1 counts as accepted.
bool CTimeApp::SetMaster(double seconds) { return m_lib.timeSetMaster(seconds) == 1; }
int CTimeApp::UtcOffset() { return m_lib.timeGetUtcOffset(); }
void CTimeApp::GetMaster(TimeMasterRecord* out) { m_lib.timeGetMaster(out); }
double CTimeApp::TimeOfLastMessage() { return m_broker.TimeOfLastMessage(); }

void CTimeApp::Send(const char* message, const char* subKey, const void* body, std::size_t size) {
    (void)m_broker.Send(message, subKey, body, static_cast<std::uint32_t>(size));
    // Every alarm the service raises is a line of its log too.
    if (std::strcmp(message, kMsgAlarm) == 0 && size == sizeof(AlarmBody)) {
        // The body is read as an alarm only after both name and size have matched. The text is
        // measured with strnlen because it may fill its field without a closing zero.
        const auto* alarm = static_cast<const AlarmBody*>(body);
        Log(std::string(alarm->Message, strnlen(alarm->Message, sizeof alarm->Message)),
            alarm->Severity >= kSeverityAlarm ? LogSeverity::Alarm : LogSeverity::Information);
    }
}

// Stores the key in use as the source; ReadSettings hands it to SetRememberedSource at the next
// start.
void CTimeApp::WriteSourceSection() {
    SourceSettings s;
    s.manual = m_steering.Manual() ? 1 : 0;
    s.source = m_steering.SelectedKey();
    s.minimum = m_steering.MinimumQuality();
    SettingsWritten(m_settings.WriteSource(s, Master()));
}

double SystemZoneOffsetHours() {
    // localtime_r is not required to look at the zone setting itself, so tzset is called first to
    // take up a changed TZ.
    tzset();
    const time_t now = ::time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) return 0.0;
    // Hours east of UTC with summer time included: 19800 seconds give 5.5. A failed conversion
    // above counts as UTC.
    return static_cast<double>(local.tm_gmtoff) / 3600.0;
}

}  // namespace orvek::timesvc
