// The spheroid and datum table of the configuration sheet: 35 rows held once per process.
#pragma once

#include <string>

#include "ellipsa/export.hpp"

namespace orvek::ellipsa {

/// One spheroid with one datum and the seven-parameter shift from WGS 84 to that datum
/// (coordinate frame rotation).
struct SpheroidRow {
    std::string spheroid;  ///< spheroid name (at most 31 characters)
    std::string datum;     ///< datum name (at most 31 characters)
    double a;              ///< semi-major axis (m)
    double invF;           ///< inverse flattening 1/f
    double dX, dY, dZ;     ///< translations (m)
    double rX, rY, rZ;     ///< rotations (arc-seconds)
    double dS;             ///< scale change (ppm)
};

inline constexpr int kSpheroidRows = 35;
/// The name that makes a row's spheroid or datum editable.
inline constexpr const char* kUserDefined = "USER DEFINED";

/// The process's table. The configuration page writes the user's entries back into its rows;
/// they are kept until the library is unloaded. Used on the window thread only.
ELLIPSA_API SpheroidRow* SpheroidTable();

/// The row whose spheroid and datum names are these, or -1.
ELLIPSA_API int FindSpheroidRow(const std::string& spheroid, const std::string& datum);

/// The library's own row (not changed by the user) with these names, or nullptr.
ELLIPSA_API const SpheroidRow* BuiltInSpheroidRow(const std::string& spheroid, const std::string& datum);

/// Puts every row back to the library's own values (for tests).
ELLIPSA_API void ResetSpheroidTable();

}  // namespace orvek::ellipsa
