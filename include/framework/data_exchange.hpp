// Dialog data exchange for line edits: numbers read and written with the framework's texts and range checks.
//
// Numbers use the C locale ('.' as decimal point) whatever the user's locale. A text that is not a
// number, or a number outside a range, shows the framework's message ("Please enter a number.",
// "Please enter an integer.", "Please enter a number between 1 and 10.") through the one
// message-box service, puts the focus back into the edit and reports failure; the caller then
// keeps the user where they are and stores nothing.
#pragma once

#include <string>
#include <string_view>

#include "framework/export.hpp"

class QLineEdit;
class QWidget;

namespace orvek::framework {

/// The whole text (blanks around it allowed) as a finite real number; false otherwise. No message.
ORVEK_FRAMEWORK_API bool ParseReal(std::string_view text, double& out) noexcept;
/// The whole text as a whole number of int range; false otherwise. No message.
ORVEK_FRAMEWORK_API bool ParseInt(std::string_view text, int& out) noexcept;

/// The shortest text that reads back as the same double (15 to 17 significant digits).
ORVEK_FRAMEWORK_API std::string FormatReal(double v);
/// The value with at most `decimals` decimals, trailing zeros dropped ("12.5", "3").
ORVEK_FRAMEWORK_API std::string FormatFixed(double v, int decimals);
/// The value printed with `format`, a printf format of one floating conversion ("%.3f", "%7f"),
/// followed by one "%s" for `unit` when a unit is given ("%.1f%s"); '.' is the decimal point. A
/// value the format prints as zero reads as zero, without a minus sign ("0.000", not "-0.000").
ORVEK_FRAMEWORK_API std::string FormatNumber(const char* format, double v, const char* unit = nullptr);

/// Reads a real number from the edit; on failure the framework's message and the focus.
ORVEK_FRAMEWORK_API bool DDX_Real(QLineEdit* edit, double& out);
/// Reads a whole number from the edit; on failure the framework's message and the focus.
ORVEK_FRAMEWORK_API bool DDX_Int(QLineEdit* edit, int& out);
/// Writes a number into the edit.
ORVEK_FRAMEWORK_API void SetReal(QLineEdit* edit, double v);
ORVEK_FRAMEWORK_API void SetInt(QLineEdit* edit, int v);

/// Range check after a read: false, with "Please enter a number between <min> and <max>." and the
/// focus in the edit, when the value is outside [min, max].
ORVEK_FRAMEWORK_API bool DDV_MinMaxReal(QLineEdit* edit, double value, double min, double max);
ORVEK_FRAMEWORK_API bool DDV_MinMaxInt(QLineEdit* edit, int value, int min, int max);

/// The framework's message texts.
inline constexpr const char* kParseRealText = "Please enter a number.";
inline constexpr const char* kParseIntText = "Please enter an integer.";

}  // namespace orvek::framework
