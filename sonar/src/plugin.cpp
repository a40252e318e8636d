// The plug-in's entry points: the host's version check, object creation and destruction, features.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include <QCoreApplication>

#include "panel/control_panel_sheet.hpp"
#include "platform/version_record.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/sonar.hpp"

namespace {

/// The host program must be of file version 4.0 or later and a release build.
bool host_is_compatible() {
    auto record = orvek::program_version_record();
    if (!record) return false;  // no readable record: refused without a word
    const auto& v = record->fileVersion;
    const bool old = v[0] < 4;
    const bool debug = record->is_debug();
    if (!old && !debug) return true;

    char cwd[4096] = "";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    const std::string host = orvek::module_file_path(nullptr);
    char text[8192];
    std::snprintf(text, sizeof text,
                  old ? "%s> File \"%s\" v%hd.%hd.%hd.%hd is an old version and is not compatible with this version "
                        "of sonar.dll v%hd.%hd.%hd.%hd"
                      : "%s> File \"%s\" v%hd.%hd.%hd.%hd is a debug version and is not compatible with this release "
                        "version of sonar.dll v%hd.%hd.%hd.%hd",
                  cwd, host.c_str(), static_cast<short>(v[0]), static_cast<short>(v[1]), static_cast<short>(v[2]),
                  static_cast<short>(v[3]), static_cast<short>(4), static_cast<short>(0), static_cast<short>(0),
                  static_cast<short>(0));
    orvek::sensor::ui().message_box(sonar::kAppCaption, text, orvek::sensor::kMbOk | orvek::sensor::kMbIconWarning);
    return false;
}

/// The objects the host holds (made by AllocClass, not yet given back through FreeClass).
std::atomic<int> g_objects{0};

}  // namespace

extern "C" SONAR_API int AllocClass(void* module, CSensor** out) {
    if (!host_is_compatible()) {
        if (out) *out = nullptr;
        return 0;
    }
    if (!out) return 0;
    CSonar* sonar = new (std::nothrow) CSonar;
    if (!sonar) {
        *out = nullptr;
        return 0;
    }
    sonar->m_hModule = module;
    *out = sonar;
    ++g_objects;
    return 1;
}

extern "C" SONAR_API void FreeClass(CSensor* sensor) {
    if (!sensor) return;
    delete sensor;
    // The control panel goes with the last object the host gives back, while the host's
    // application still runs: at process exit no window can be destroyed any more (Qt's
    // thread data is gone before the first exit handler runs), so nothing is left for then.
    if (--g_objects == 0 && QCoreApplication::instance()) orvek::sonar::destroy_control_panel();
}

extern "C" SONAR_API const char* GetFeatures() { return "Target Tracking"; }
