// The built-in message box and save-as prompt: recorded to a file, never shown.
#include "sensor/ui_services.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/settings.hpp"

namespace orvek::sensor {

UiServices::~UiServices() = default;

namespace {
RecordingUi g_builtIn;
UiServices* g_current = nullptr;
}  // namespace

SENSOR_API UiServices& ui() { return g_current ? *g_current : g_builtIn; }
SENSOR_API void set_ui(UiServices* services) { g_current = services; }

int RecordingUi::message_box(const std::string& caption, const std::string& text, unsigned style) {
    if (const char* path = std::getenv(settings::kMsgBoxRecord); path && *path) {
        if (std::FILE* f = std::fopen(path, "ab")) {
            std::fprintf(f, "%s|%s\n", caption.c_str(), text.c_str());
            std::fclose(f);
        }
    }
    const unsigned buttons = style & 0x0F;
    return buttons == kMbYesNo ? kIdYes : kIdOk;
}

std::string RecordingUi::save_file_name(const std::string&, const std::string&, const std::string&) { return {}; }

}  // namespace orvek::sensor
