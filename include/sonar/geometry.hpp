// Geometry helpers of the sonar plug-in (degrees, metres, head steps of 1024 a turn) and its
// time function.
#pragma once

#include "sonar/export.hpp"

/// -1, 0 or 1.
SONAR_API int SignOf(int i);
/// Range and bearing (degrees, 0 to 360; 360 for coincident points) from (x1, y1) to (x2, y2),
/// x east and y north.
SONAR_API void CalcRangeBearing(double x1, double y1, double x2, double y2, double* range, double* bearing);
/// The third side of a triangle from two sides and the angle (degrees) between them.
SONAR_API double CosineRuleSide(double a, double b, double angle);
/// The angle (degrees) opposite side a of the triangle with sides a, b and c.
SONAR_API double CosineRuleAngle(double a, double b, double c);
/// One turn into (-180, 180].
SONAR_API double Wrap180(double a);
/// One turn into [0, 360).
SONAR_API double Wrap360(double a);
/// One turn of head steps into [0, 1024).
SONAR_API int WrapHeadStep(int s);
/// Seconds since 1980-01-06 00:00 UTC: the time library's clock, or the PC clock when the
/// library is missing.
SONAR_API double TimeNowSeconds();
