// The built-in message box and save-as prompt of the sensor library.
#include "sensor/ui_services.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "framework/message_box.hpp"
#include "platform/ini_file.hpp"

namespace orvek::sensor {

// Holds the current user interface object and a settings writer that reports failed saves through
// it. ui() yields the object last given to set_ui, or the built-in one after null. set_ui keeps
// just the pointer, so the object must stay alive until it is replaced.
UiServices::~UiServices() = default;

namespace {
RecordingUi g_builtIn;
UiServices* g_current = nullptr;
}  // namespace

SENSOR_API UiServices& ui() { return g_current ? *g_current : g_builtIn; }
SENSOR_API void set_ui(UiServices* services) { g_current = services; }

int RecordingUi::message_box(const std::string& caption, const std::string& text, unsigned style) {
    return framework::MessageBox(text, caption, style);
}

int WriteProfileStringReported(const char* section, const char* key, const char* value, const std::string& file,
                               const std::string& caption) {
    static std::mutex m;
    static std::set<std::string> failing;  // files whose last write failed and was told
    const int ok = orvek::WritePrivateProfileString(section, key, value, file.c_str());
    // Taken at once, since the calls below may change errno; it is put back before returning.
    const int err = errno;
    bool tell = false;
    {
        std::lock_guard lock(m);
        if (ok) failing.erase(file);
        else tell = failing.insert(file).second;
    }
    // The box is shown after the lock is released, so other writers do not wait for it.
    if (tell) {
        const std::string reason = err != 0 ? std::strerror(err) : "unknown error";
        std::fprintf(stderr, "%s: settings not saved to \"%s\" (%s); the file keeps what it held\n", caption.c_str(),
                     file.c_str(), reason.c_str());
        ui().message_box(caption,
                         "Cannot save the settings to \"" + file + "\": " + reason +
                             ".\nThe file keeps the settings it held; the changes of this session are not saved.",
                         kMbOk | kMbIconWarning);
    }
    errno = err;
    return ok;
}

std::string RecordingUi::save_file_name(const std::string&, const std::string&, const std::string&) { return {}; }

}  // namespace orvek::sensor
