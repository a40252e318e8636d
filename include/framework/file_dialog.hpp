// The file prompts of the suite (open and save as): shown by Qt, or recorded and answered from the
// message-box script.
//
// Every prompt goes through `OpenFileName` or `SaveFileName`. With ORVEK_MSGBOX_RECORD set, each
// call appends "caption|filter|default name" to that file (the filter's first name, as
// "Data Files (*.dat)"). With ORVEK_MSGBOX_SCRIPT set, nothing is shown: the first rule
// "substring=>answer" of the script whose substring occurs in that line answers the prompt. An
// answer IDOK or IDYES takes the default name, IDCANCEL or IDNO (or any other answer name)
// cancels, and any other text is the file chosen. Rules without "=>" answer message boxes only,
// and a prompt no rule speaks of is cancelled: nobody is there to choose a file.
#pragma once

#include <string>

#include "framework/export.hpp"

class QWidget;

namespace orvek::framework {

/// What a file prompt asks.
struct FilePrompt {
    std::string caption;           ///< the dialog's title ("Open", "Save As")
    std::string defaultExtension;  ///< without the dot; added to a chosen name that has none
    std::string defaultName;       ///< the name offered (save prompts), "" for none
    /// The file types in the original form "Data Files (*.dat)|*.dat|All Files (*.*)|*.*||".
    std::string filter;
    std::string directory;         ///< the folder the dialog starts in, "" for the current one
    bool overwritePrompt = false;  ///< a save prompt asks before it names an existing file
};

/// Asks for an existing file to open; "" when cancelled. `parent` is the window the dialog
/// belongs to (it stays above that window), or nullptr.
ORVEK_FRAMEWORK_API std::string OpenFileName(QWidget* parent, const FilePrompt& prompt);

/// Asks for a file to save into; "" when cancelled.
ORVEK_FRAMEWORK_API std::string SaveFileName(QWidget* parent, const FilePrompt& prompt);

/// The line a prompt is recorded and matched by: "caption|filter|default name".
[[nodiscard]] ORVEK_FRAMEWORK_API std::string FilePromptLine(const FilePrompt& prompt);

}  // namespace orvek::framework
