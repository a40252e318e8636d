// The broker's clock: the time library bound by name ("Time"), or the PC-clock substitutes when it is missing.
#pragma once

#include <atomic>
#include <string>

#include "core/broker.hpp"

namespace px {

/// timeGetSeconds and timeGpsSecondstoDMYHMS, fetched by name from the time
/// library; each missing one is replaced by its PC-clock substitute.
class TimeBinding : public BrokerClock {
public:
    TimeBinding() = default;
    ~TimeBinding() override;
    TimeBinding(const TimeBinding&) = delete;
    TimeBinding& operator=(const TimeBinding&) = delete;

    /// Loads the library "Time" (looked up in ORVEK_LIBRARY_PATH, then beside
    /// the program: ../lib and its own folder; never the current folder).
    /// False when the library itself is missing.
    bool Load();
    /// Forgets the functions (PC clock from now on) and unloads the library.
    void Unload();
    [[nodiscard]] bool Loaded() const noexcept { return m_module != nullptr; }

    double Seconds() override;
    uint32_t MsOfDay() override;
    DayTime ToDayTime(double seconds) override;

private:
    using GetSeconds = double (*)();
    using ToDMYHMS = void (*)(double, int*, int*, int*, int*, int*, double*);
    void* m_module = nullptr;
    // Bound by the IO thread while the main thread may already log (and read the clock).
    std::atomic<GetSeconds> m_getSeconds{nullptr};
    std::atomic<ToDMYHMS> m_toDMYHMS{nullptr};
};

}  // namespace px
