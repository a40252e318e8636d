// Binding of the time library by name, with the PC-clock fallback.
#include "runtime/time_binding.hpp"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "channel/pc_clock.hpp"
#include "platform/process.hpp"

namespace px {

TimeBinding::~TimeBinding() { Unload(); }

bool TimeBinding::Load() {
    if (m_module != nullptr) return true;
    // Found as every program of the suite finds it: ORVEK_LIBRARY_PATH, beside the broker, then
    // the installation's library folder whatever its name (never the current folder).
    auto module = orvek::load_library("Time");
    if (!module) return false;
    m_module = *module;
    m_getSeconds.store(reinterpret_cast<GetSeconds>(orvek::find_symbol(m_module, "timeGetSeconds")));
    m_toDMYHMS.store(reinterpret_cast<ToDMYHMS>(orvek::find_symbol(m_module, "timeGpsSecondstoDMYHMS")));
    return true;
}

void TimeBinding::Unload() {
    m_getSeconds.store(nullptr);
    m_toDMYHMS.store(nullptr);
    if (m_module != nullptr) orvek::free_library(m_module);
    m_module = nullptr;
}

double TimeBinding::Seconds() {
    const GetSeconds f = m_getSeconds.load();
    return f != nullptr ? f() : orvek::channel::PcClockSeconds();
}

uint32_t TimeBinding::MsOfDay() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    time_t t = ts.tv_sec;
    localtime_r(&t, &tm);
    return static_cast<uint32_t>(((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + ts.tv_nsec / 1000000);
}

DayTime TimeBinding::ToDayTime(double seconds) {
    DayTime d;
    if (const ToDMYHMS f = m_toDMYHMS.load()) f(seconds, &d.day, &d.month, &d.year, &d.hour, &d.minute, &d.second);
    else orvek::channel::PcClockGpsToDMYHMS(seconds, &d.day, &d.month, &d.year, &d.hour, &d.minute, &d.second);
    return d;
}

}  // namespace px
