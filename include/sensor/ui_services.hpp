// Message boxes and the save-as prompt of the sensor library and its plug-ins, behind one small interface.
#pragma once

#include <string>

#include "sensor/export.hpp"

namespace orvek::sensor {

/// Message-box styles and answers, with the original platform's values.
inline constexpr unsigned kMbOk = 0x00;
inline constexpr unsigned kMbOkCancel = 0x01;
inline constexpr unsigned kMbYesNo = 0x04;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

/// What the windows of the program give the libraries. The application framework
/// installs its own (Qt dialogs); until then the built-in one below answers.
class SENSOR_API UiServices {
public:
    virtual ~UiServices();
    /// Shows a message box; returns the button chosen (kIdOk ...).
    virtual int message_box(const std::string& caption, const std::string& text, unsigned style) = 0;
    /// Save-as prompt. `filter` in the original form "Log Files (*.log)|*.log|All Files (*.*)|*.*||".
    /// Returns the chosen path, or "" when the user cancelled.
    virtual std::string save_file_name(const std::string& defaultExtension, const std::string& defaultName,
                                       const std::string& filter) = 0;
};

/// The services in force (never null).
[[nodiscard]] SENSOR_API UiServices& ui();
/// Installs services (not owned); nullptr puts back the built-in ones.
SENSOR_API void set_ui(UiServices* services);

/// Writes one key of a settings file the way WritePrivateProfileString does (a null value deletes
/// the key) and returns its result. A write that fails is told, not kept quiet: the first failure
/// for a file gives one line on standard error and one message box (caption `caption`) naming the
/// file and the reason; later failures for the same file say nothing more until a write to it
/// succeeds again. What the file held stays as it was (the writer replaces a file whole or not at all).
SENSOR_API int WriteProfileStringReported(const char* section, const char* key, const char* value,
                                          const std::string& file, const std::string& caption);

/// The built-in services: message boxes go through the framework's one message-box
/// service (shown, or recorded and answered by script); the save-as prompt answers
/// "cancelled".
class SENSOR_API RecordingUi : public UiServices {
public:
    int message_box(const std::string& caption, const std::string& text, unsigned style) override;
    std::string save_file_name(const std::string& defaultExtension, const std::string& defaultName,
                               const std::string& filter) override;
};

}  // namespace orvek::sensor
