// Time-source selection and master steering: the table of sources, the jump and step tests, the slew.
#include "steering.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvek::timesvc {

namespace {

// Indexed by quality & 15, so it needs all 16 entries. Both codes of a pair share a name; only the
// number in SourceKey tells them apart.
constexpr const char* kKindNames[16] = {"PC Clock",     "PC Clock",     "GPS Corrections", "GPS Corrections",
                                        "GPS Position", "GPS Position", "Vespron",         "Vespron",
                                        "GPS Raw Data", "GPS Raw Data", "Unknown Quality", "Unknown Quality",
                                        "GPS 1 PPS",    "GPS 1 PPS",    "Timer Board",     "Timer Board"};

// Runs parallel to kTickSubKeys and m_sentFlags: entry i of each belongs to the same tick.
constexpr int kTickPeriods[6] = {10, 30, 60, 1800, 3600, 86400};
constexpr const char* kTickSubKeys[6] = {"TenSecond", "ThirtySecond", "OneMinute", "ThirtyMinute", "OneHour", "OneDay"};

/// Completes seconds of a period (a week or a day) to a full time value near the estimate.
double Complete(double time, double estimate, double period) {
    // Adds the whole periods of the estimate, then corrects by one period near a boundary. For a
    // day, with estimate 172790 and time 5, k is 1 and the sum 86405; that is more than 43200
    // behind, so another day gives 172805, just past midnight.
    const double k = std::trunc(estimate / period);
    time += period * k;
    if (estimate - time > period / 2) {
        time += period;
    } else if (estimate - time < -period / 2) {
        time -= period;
    }
    return time;
}

}  // namespace

// Tests the code without the manual mark, so 19 counts as 3. Local are 0 and the odd codes from 3;
// 1 is left out because it is what a local PC clock (0) becomes when re-sent to the network.
bool IsLocalQuality(int quality) noexcept {
    const int kind = quality & 15;
    return kind == 0 || (kind > 2 && (kind & 1) != 0);
}

const char* KindName(int quality) noexcept { return kKindNames[quality & 15]; }

// The host is part of the key only for network time, so the same quality from two hosts makes two
// sources. An overlong key gives an empty text, which ProcessTimeUpdate refuses.
std::string SourceKey(int quality, const std::string& origin, const std::string& host) {
    std::string key = std::to_string(quality) + (quality >= 16 ? " M " : " ") + KindName(quality) + " " + origin;
    if (origin == kSubKeyNetwork) key += " " + host;
    if (key.size() > kMaxSourceKey) return {};
    return key;
}

// An empty key counts as already heard, so manual mode does not wait for it. The key becomes the
// selected one only if manual mode is set before this call.
void TimeSteering::SetRememberedSource(const std::string& key) {
    m_rememberedKey = key.substr(0, kMaxSourceKey);
    m_rememberedSeen = m_rememberedKey.empty();
    if (m_manual) m_selectedKey = m_rememberedKey;
}

// The index is a position in m_sources and holds only until a source is erased.
void TimeSteering::MakeSelected(int index, int quality, const std::string& key) {
    m_nSelected = index;
    m_qSelected = quality;
    m_selectedKey = key;
}

// Works on the caller's body in place: it comes back in UTC with a full time, and for the selected
// source it holds the new master value. False means refused; an update ignored as a jump still
// returns true.
bool TimeSteering::ProcessTimeUpdate(TimeUpdateBody* update, const char* origin, const char* host) {
    if (!update || !origin || !host) return false;
    // Plain char may be unsigned on some platforms. The cast makes codes above 127 negative
    // everywhere, so they are refused.
    const int q = static_cast<signed char>(update->Quality);
    // Refused: quality codes outside the table (with or without the manual mark), non-finite time,
    // and keys that would not fit (they would no longer tell two sources apart).
    if (q < 0 || q > 31 || !std::isfinite(update->Time)) return false;
    const std::string key = SourceKey(q, origin, host);
    if (key.empty()) return false;

    // 1. Find or add the source.
    bool newSource = false;
    int index = 0;
    TimeSource rec;
    if (auto it = m_index.find(key); it == m_index.end()) {
        index = static_cast<int>(m_sources.size());
        rec.key = key;
        rec.quality = q;
        m_sources.push_back(rec);
        m_index.emplace(key, index);
        m_host.SourceAdded(key, q);
        newSource = true;
    } else {
        index = it->second;
        // rec is a working copy; the changes reach the table only when it is stored in step 16, so
        // a return before that would lose them.
        rec = m_sources[index];
    }
    // 2. The remembered source.
    if (!m_rememberedSeen && m_rememberedKey == key) m_rememberedSeen = true;

    // 3. Clocks.
    const double pcClock = m_host.PcClockSeconds();
    const double master = m_host.MasterSeconds();
    const double latency = master - m_host.TimeOfLastMessage();
    double masterAtUpdate = master;

    // 4. GPS scale to UTC.
    if (update->UtcFlag == 0) {
        // Setting the flag keeps a receiver of the re-sent update from taking the offset off
        // again. With an offset of 18, time 1000 becomes 982.
        update->UtcFlag = 1;
        update->Time -= m_host.UtcOffset();
    }
    // 5. Completion of seconds of week or of day.
    const double estimate = pcClock - m_pcClockOffset;
    if (update->Datum == 0) {
        update->Time = Complete(update->Time, estimate, 604800.0);
    } else if (update->Datum == 2) {
        update->Time = Complete(update->Time, estimate, 86400.0);
    }
    update->Datum = 1;

    // 6. Progress since the source's previous update.
    const double sourceProgress = update->Time - rec.lastSourceTime;
    const double masterProgress = master - rec.lastMasterTime;
    rec.lastSourceTime = update->Time;

    bool timeOutSettingDll = false;
    bool automaticSelection = false;
    bool returnOfSource = false;
    bool jumpDue = false;
    bool clockSetFailed = false;
    double adjustment = 0.0;

    // 7. In manual mode nothing is steered until the remembered source has been heard.
    if (!(m_manual && !m_rememberedSeen)) {
        // 8. Latency of local sources (not the PC clock, with or without the manual mark).
        if (IsLocalQuality(q) && (q & 15) != 0 && latency > 0.0 && latency < 1.0) update->Time += latency;
        // 9. Difference.
        const double diff = master - update->Time;
        rec.lastDifference = diff;
        // 10. Jump test.
        bool step = false;
        bool jumped = false;
        if (!m_forcedStep && !m_fixing) {
            const double progressGap = std::fabs(sourceProgress - masterProgress);
            // With the master 3 s off, progresses of 1.00 and 1.02 s step it at once. Progresses
            // of 4 and 1 s mean the source itself leapt: this update is ignored, but its time is
            // stored, so a next update with normal progress passes the test and steps.
            if (std::fabs(diff) > 1.0) {
                if (progressGap < 0.1) {
                    step = true;
                } else {
                    jumped = true;  // the source jumped: ignore this update
                }
            } else if (std::fabs(diff) > 0.1) {
                // The counter rises only when the progress test holds, so the third such update
                // steps. An update with a larger gap neither counts nor clears; a difference of
                // 0.1 s or less clears.
                if (progressGap < 0.01 && ++m_stepCounter >= 3) step = true;
            } else {
                m_stepCounter = 0;
            }
        }
        if (!jumped) {
            // 11. Selection.
            if (!m_fixing) {
                // Records the new best source in either mode, but selects it only in automatic
                // mode and from the minimum quality up. m_bestKey is compared before it is
                // overwritten, so the alarm and the file write come only on a change.
                auto takeOver = [&] {
                    if (!m_manual && q >= m_minimum) {
                        MakeSelected(index, q, key);
                        if (m_bestKey != key) {
                            automaticSelection = true;
                            m_host.WriteSourceSection();
                        }
                    }
                    m_nBest = index;
                    m_qBest = q;
                    m_bestKey = key;
                };
                if (q > m_qBest) {
                    // Equal quality wins only when the source is ahead of the master, and only on
                    // the second such update. An update of the selected source that is also ahead
                    // clears the count, which keeps two equal sources from swapping on each
                    // update.
                    takeOver();
                } else if (q == m_qBest && diff < 0.0) {
                    if (index == m_nSelected) {
                        m_switchCounter = 0;
                    } else if (++m_switchCounter >= 2) {
                        takeOver();
                        m_switchCounter = 0;
                    }
                }
                if (IsLocalQuality(q) && (q > m_qBestLocal || (q == m_qBestLocal && diff < 0.0))) {
                    m_nBestLocal = index;
                    m_qBestLocal = q;
                }
            }
            // 12. Manual mode follows the selected key.
            if (m_manual && key == m_selectedKey) {
                m_nSelected = index;
                m_qSelected = q;
            }
            // 13. Steer the master after the source in use.
            const bool selected = index == m_nSelected;
            if (selected) {
                double newValue = 0.0;
                if (step || m_forcedStep) {
                    m_forcedStep = false;
                    adjustment = -diff;
                    newValue = update->Time;
                } else {
                    // Backward moves are kept tiny so that the master hardly runs back: 0.05 s
                    // ahead gives -0.0001 per update, 0.05 s behind gives +0.05 at once. While
                    // fixing, the forward move is at most 0.001.
                    if (diff > 0.0) {
                        adjustment = -0.0001;  // master ahead: creep back
                    } else if (m_fixing) {
                        adjustment = std::fmin(-diff, 0.001);
                    } else {
                        adjustment = -diff;  // master behind: catch up at once
                    }
                    // Reads the master again, as it has run on since step 3; the older value would
                    // set it back by that time.
                    newValue = m_host.MasterSeconds() + adjustment;
                }
                m_masterValid = true;
                if (!m_firstAdjustDone) {
                    m_firstAdjustDone = true;
                    // Stamps the record with the new master. If the first step took it from 1000
                    // to 5000, a stamp of 1000 would make the source look silent for more than 10
                    // s.
                    masterAtUpdate = newValue;
                    m_host.WriteSourceSection();
                }
                if (adjustment != 0.0 && !m_host.SetMaster(newValue)) timeOutSettingDll = true;
                m_host.GetMaster(&m_master);
                // Keeps the estimate of step 5 and the PC clock's own update in OnSecondTick in
                // line with the steered master.
                m_pcClockOffset = pcClock - newValue;
                // Moves above 10 ms are announced, in either direction; the backward creep stays
                // far below that.
                if (std::fabs(adjustment) > 0.01) {
                    jumpDue = true;
                    m_lastMove = MasterMove{key, adjustment, newValue};
                }
                if (m_pcUpdateRequested) {
                    m_pcUpdateRequested = false;
                    if (m_host.SetPcClockSeconds(newValue)) {
                        m_pcClockOffset = 0.0;  // the PC clock now reads the master
                    } else {
                        clockSetFailed = true;
                    }
                }
                m_host.RefreshWindow();
                if (m_noSourceAlarm) {
                    m_noSourceAlarm = false;
                    returnOfSource = true;
                }
                update->Time = newValue;
            }
            // 14. Re-send local sources to the network.
            if (IsLocalQuality(q) && (selected || (index == m_nBestLocal && (m_qBestLocal != 0 || m_qSelected == 0)))) {
                int code = q;
                if (selected && m_manual && code < 16) code += 16;
                // Turns a local code into its network partner: 5 becomes 4, 0 becomes 1, and a
                // manually selected 5 becomes 21, then 20. The result is not local, so a receiving
                // service does not send it on again.
                code = (q & 15) == 0 ? code + 1 : code - 1;
                update->Quality = static_cast<char>(code);
                m_host.Send(kMsgTimeUpdate, kSubKeyNetwork, update, sizeof *update);
            }
        }
        // 15. The source's lines on the Sources page.
        m_host.SourceUpdated(key, rec.lastDifference, index == m_nSelected);
    }

    // 16. Store the record, then the alarms that are due.
    rec.lastMasterTime = masterAtUpdate;
    m_sources[index] = rec;
    // The alarms wait in flags until the table and the master are final, and all carry this one
    // time.
    const double now = m_host.MasterSeconds();
    char text[256];
    if (timeOutSettingDll) SendAlarm(now, "Time Out setting DLL", 5, 0, 0);
    if (newSource) {
        std::snprintf(text, sizeof text, "New time source %s", key.c_str());
        SendAlarm(now, text, 5, 0, 0);
    }
    if (automaticSelection) {
        std::snprintf(text, sizeof text, "Automatic selection of %s", key.c_str());
        SendAlarm(now, text, 5, 0, 0);
    }
    // Identity 1 with flag 0 answers the "No Valid Time Source" alarm, sent with identity 1 and
    // flag 1.
    if (returnOfSource) SendAlarm(now, "Return of Time Source", 10, 1, 0);
    if (clockSetFailed) SendAlarm(now, "Unable to set the PC Clock", 10, 0, 0);
    if (jumpDue) {
        SendTimeJump(now, adjustment);
        m_host.MasterMoved(m_lastMove.key, m_lastMove.jump, m_lastMove.newValue);
    }
    return true;
}

// Needs one call per second. The PC clock goes through the same path as received time, which also
// keeps its record from timing out.
void TimeSteering::OnSecondTick(const std::string& ownHost) {
    // 1. The PC clock is a source too.
    TimeUpdateBody body{};
    body.Time = m_host.PcClockSeconds() - m_pcClockOffset;
    body.Quality = 0;
    body.UtcFlag = 1;
    body.Datum = 1;
    ProcessTimeUpdate(&body, kOriginLocal, ownHost.c_str());

    // 2. Clock ticks.
    if (m_masterValid && m_qSelected != -1) {
        ClockTickBody tick{};
        // Read after ProcessTimeUpdate, which has put the new master value here if the PC clock is
        // the selected source.
        tick.Time = body.Time;
        tick.Flags = static_cast<std::uint32_t>(m_qSelected);
        m_host.Send(kMsgClockTick, "OneSecond", &tick, sizeof tick);
        for (int i = 0; i < 6; ++i) SendClockTick(tick, &m_sentFlags[i], kTickPeriods[i], kTickSubKeys[i]);
    }

    // 3. Silent sources time out.
    if (m_firstAdjustDone) {
        const double now = m_host.MasterSeconds();
        bool removed = false;
        // Runs backwards because RemoveSource erases entry i: only positions already visited
        // shift, so neither i nor its comparison with the stored indexes goes wrong.
        for (int i = static_cast<int>(m_sources.size()) - 1; i >= 0; --i) {
            if (m_sources[i].lastMasterTime + 10.0 < now) {
                char text[256];
                std::snprintf(text, sizeof text, "Time Out on time source %s", m_sources[i].key.c_str());
                SendAlarm(now, text, 5, 0, 0);
                RemoveSource(i);
                removed = true;
            }
        }
        if (removed) {
            // Positions have shifted, so the index is rebuilt first. FindBestSources must run
            // before SelectSource, which compares with m_qBest.
            m_index.clear();
            for (int i = 0; i < static_cast<int>(m_sources.size()); ++i) m_index[m_sources[i].key] = i;
            if (!m_sources.empty()) {
                FindBestSources();
                SelectSource();
            } else {
                m_nBest = m_nBestLocal = m_nSelected = -1;  // no index may point past the table
            }
        }
        if (m_nSelected == -1) {
            m_masterValid = false;
            // The flag lets the alarm out once per loss; the next update that steers the master
            // clears it.
            if (!m_noSourceAlarm) {
                m_noSourceAlarm = true;
                SendAlarm(now, "No Valid Time Source, updating on PC Clock", 10, 1, 1);
            }
            m_host.RefreshWindow();
        }
    }

    // 4. Periodic PC-clock updates.
    if (m_pcUpdateMode == 2) {
        if (m_pcTickCounter == 60) {
            // Only a request: the next update of the selected source sets the PC clock, right
            // after the master is steered.
            m_pcUpdateRequested = true;
            m_pcTickCounter = 0;
        } else {
            ++m_pcTickCounter;
        }
    }
}

// Dropping the best qualities to 0 lets FindBestSources accept a lesser source. In automatic mode
// a selected quality of -1 stops the ticks until another is selected. The caller must rebuild
// m_index.
void TimeSteering::RemoveSource(int i) {
    if (i == m_nSelected && !m_manual) m_qSelected = -1;
    if (i == m_nBest) {
        m_qBest = 0;
        m_bestKey.clear();
    }
    if (i == m_nBestLocal) m_qBestLocal = 0;
    // Must come before the erase, which destroys the key.
    m_host.SourceRemoved(m_sources[i].key);
    m_sources.erase(m_sources.begin() + i);
}

// Sends on multiples of the period and makes up for a skipped second. With period 10, seconds 19
// and 21 without 20 send at 21; if 20 was sent, the flag keeps 21 quiet and is then cleared.
void TimeSteering::SendClockTick(ClockTickBody tick, int* sentFlag, int period, const char* subKey) {
    if (!sentFlag || period <= 0) return;
    const long long r = static_cast<long long>(std::trunc(tick.Time)) % period;
    if (r == 0 || (r == 1 && *sentFlag == 0)) {
        m_host.Send(kMsgClockTick, subKey, &tick, sizeof tick);
        *sentFlag = 1;
    } else {
        *sentFlag = 0;
    }
}

void TimeSteering::FindBestSources() {
    m_nBest = -1;
    m_nBestLocal = -1;
    for (int i = 0; i < static_cast<int>(m_sources.size()); ++i) {
        const TimeSource& s = m_sources[i];
        // m_qBest carries over from before, so a best source that is still there is found again.
        // At equal quality the later entry wins.
        if (s.quality >= m_qBest) {
            m_nBest = i;
            m_qBest = s.quality;
            m_bestKey = s.key;
        }
        // The odd test leaves out the PC clock (0), which IsLocalQuality accepts, so m_nBestLocal
        // can stay -1 here.
        if ((s.quality & 1) != 0 && IsLocalQuality(s.quality) && s.quality >= m_qBestLocal) {
            m_nBestLocal = i;
            m_qBestLocal = s.quality;
        }
    }
}

// Automatic mode takes the best quality unless it is below the minimum; manual mode takes only the
// selected key. If nothing fits, m_nSelected stays -1, which OnSecondTick reports as no valid
// source.
void TimeSteering::SelectSource() {
    const std::string remembered = m_selectedKey;
    m_nSelected = -1;
    for (int i = 0; i < static_cast<int>(m_sources.size()); ++i) {
        const TimeSource& s = m_sources[i];
        if (!m_manual) {
            if (s.quality >= m_minimum && s.quality >= m_qBest) MakeSelected(i, s.quality, s.key);
        } else if (s.key == m_selectedKey) {
            m_nSelected = i;
        }
    }
    if (!m_manual && m_nSelected != -1 && m_selectedKey != remembered) {
        char text[256];
        std::snprintf(text, sizeof text, "Automatic selection of %s", m_selectedKey.c_str());
        SendAlarm(m_host.MasterSeconds(), text, 5, 0, 0);
    }
}

// Either mode starts from the best source at the moment; without one the table is emptied and
// filled again by later updates.
void TimeSteering::SetSourceMode(int manual) {
    m_manual = manual != 0;
    m_host.ShowSourceMode(m_manual);
    if (m_nBest == -1) {
        m_nBest = m_nBestLocal = m_nSelected = -1;
        m_qBest = m_qBestLocal = m_qSelected = 0;
        for (const TimeSource& s : m_sources) m_host.SourceRemoved(s.key);
        m_sources.clear();
        m_index.clear();
        m_bestKey = m_selectedKey = m_rememberedKey = "PC Clock";
    } else {
        MakeSelected(m_nBest, m_qBest, m_bestKey);
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s selection of %s", m_manual ? "Manual" : "Automatic", m_selectedKey.c_str());
    SendAlarm(m_host.MasterSeconds(), text, 5, 0, 0);
    m_host.WriteSourceSection();
}

// An unknown key changes nothing. The minimum quality is not applied, and m_manual stays as it is.
bool TimeSteering::SelectByKey(const std::string& key) {
    const auto it = m_index.find(key);
    if (it == m_index.end()) return false;
    MakeSelected(it->second, m_sources[it->second].quality, key);
    char text[256];
    std::snprintf(text, sizeof text, "Manual selection of %s", key.c_str());
    SendAlarm(m_host.MasterSeconds(), text, 5, 0, 0);
    m_host.WriteSourceSection();
    return true;
}

void TimeSteering::CheckRememberedSource() {
    if (m_rememberedSeen || m_rememberedKey.empty()) return;
    m_host.ShowMessage("Time Out on Time Source.\n" + m_rememberedKey);
    // In manual mode nothing is steered until this source is heard, so the window is brought up
    // for another choice.
    if (m_manual) m_host.RestoreWindow();
}

void TimeSteering::SendAlarm(double time, const char* text, int severity, int identity, int setFlag) {
    AlarmBody body{};
    body.Time = time;
    body.Severity = static_cast<std::uint32_t>(severity);
    // Longer text is cut to the field and null becomes empty; the zeroed body leaves no stray
    // bytes behind the text.
    std::snprintf(body.Message, sizeof body.Message, "%s", text ? text : "");
    body.Identity = static_cast<std::uint32_t>(identity);
    body.SetFlag = setFlag;
    m_host.Send(kMsgAlarm, kSubKeyTime, &body, sizeof body);
}

void TimeSteering::SendTimeJump(double time, double jump) {
    TimeJumpBody body{time, jump};
    m_host.Send(kMsgTimeJump, kSubKeyTime, &body, sizeof body);
}

}  // namespace orvek::timesvc
