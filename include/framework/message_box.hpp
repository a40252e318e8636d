// The one message-box service of the suite: shown by Qt, or recorded and answered from a script.
//
// Every message box and prompt of every program goes through `MessageBox`.
// With ORVEK_MSGBOX_RECORD set, each call appends "caption|text" (line breaks
// written as \n) to that file. With ORVEK_MSGBOX_SCRIPT set, the answer comes
// from that file and nothing is shown: each line is either an answer ("IDYES")
// or "substring=>ANSWER"; the first line whose substring occurs in
// "caption|text" (or that has none) gives the answer. Without a script the box
// is shown when a Qt application runs on this thread; otherwise the default
// button is taken and the text goes to standard error.
#pragma once

#include <string>
#include <string_view>

#include "framework/export.hpp"

class QWidget;

namespace orvek::framework {

// Buttons, icons and modality, with the values programs of the original
// platform pass (they are stored nowhere, but keep the familiar numbers).
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONERROR = MB_ICONSTOP;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

/// Shows (or records and answers) one message box; returns the answer (IDOK...).
/// @param parent window the box belongs to, or nullptr
/// @param caption title; empty means the application's name
ORVEK_FRAMEWORK_API int MessageBox(QWidget* parent, std::string_view text, std::string_view caption,
                                   unsigned type = MB_OK);

/// The same without a parent window.
inline int MessageBox(std::string_view text, std::string_view caption, unsigned type = MB_OK) {
    return MessageBox(nullptr, text, caption, type);
}

/// Sets the caption used when a caller gives none (the application's name).
ORVEK_FRAMEWORK_API void SetApplicationCaption(std::string_view caption);

/// The answer a box takes when nobody can see it: its default button.
ORVEK_FRAMEWORK_API int DefaultAnswer(unsigned type) noexcept;

/// Parses an answer name ("IDYES", "YES", "6") to its value; 0 when unknown.
ORVEK_FRAMEWORK_API int ParseAnswer(std::string_view name) noexcept;

}  // namespace orvek::framework
