// The built-in message box and save-as prompt of the sensor library.
#include "sensor/ui_services.hpp"

#include "framework/message_box.hpp"


namespace orvek::sensor {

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

std::string RecordingUi::save_file_name(const std::string&, const std::string&, const std::string&) { return {}; }

}  // namespace orvek::sensor
