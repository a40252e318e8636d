// Binding of the time library by name, with the PC-clock fallback.
#include "runtime/time_binding.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "channel/pc_clock.hpp"
#include "platform/file_names.hpp"
#include "platform/settings.hpp"
#include "platform/version_record.hpp"

namespace px {

TimeBinding::~TimeBinding() { Unload(); }

bool TimeBinding::Load() {
    if (m_module != nullptr) return true;
    const std::string file = orvek::file_names::map_module_name("Time");
    std::vector<std::filesystem::path> candidates;
    if (const char* dir = std::getenv(orvek::settings::kLibraryPath); dir != nullptr && *dir != '\0')
        candidates.emplace_back(std::filesystem::path(dir) / file);
    std::filesystem::path self = orvek::module_file_path(nullptr);
    if (!self.empty()) {
        candidates.push_back(self.parent_path().parent_path() / "lib" / file);
        candidates.push_back(self.parent_path() / file);
    }
    for (const auto& p : candidates) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) continue;
        m_module = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_module != nullptr) break;
    }
    if (m_module == nullptr) return false;
    m_getSeconds = reinterpret_cast<GetSeconds>(dlsym(m_module, "timeGetSeconds"));
    m_toDMYHMS = reinterpret_cast<ToDMYHMS>(dlsym(m_module, "timeGpsSecondstoDMYHMS"));
    return true;
}

void TimeBinding::Unload() {
    m_getSeconds = nullptr;
    m_toDMYHMS = nullptr;
    if (m_module != nullptr) dlclose(m_module);
    m_module = nullptr;
}

double TimeBinding::Seconds() {
    GetSeconds f = m_getSeconds;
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
    if (m_toDMYHMS != nullptr)
        m_toDMYHMS(seconds, &d.day, &d.month, &d.year, &d.hour, &d.minute, &d.second);
    else
        orvek::channel::PcClockGpsToDMYHMS(seconds, &d.day, &d.month, &d.year, &d.hour, &d.minute, &d.second);
    return d;
}

}  // namespace px
