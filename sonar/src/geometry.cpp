// Geometry helpers and the plug-in's time function.
#include "sonar/geometry.hpp"

#include <cmath>

#include "sensor/sensor.hpp"

// Stateless helpers that turn point pairs into ranges and compass bearings, solve triangles in
// degrees and bring angles and head steps back into one turn.
int SignOf(int i) { return i < 0 ? -1 : (i > 0 ? 1 : 0); }

void CalcRangeBearing(double x1, double y1, double x2, double y2, double* range, double* bearing) {
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    *range = std::sqrt(dx * dx + dy * dy);
    // Avoids dividing by a dy near zero: east gives 90, west 270, and a dx of exactly 0 gives 360.
    if (std::fabs(dy) < 1e-10) {
        *bearing = dx == 0.0 ? 360.0 : (dx > 0.0 ? 90.0 : 270.0);
        return;
    }
    double b = std::atan(dx / dy) * 180.0 / M_PI;
    // atan covers only -90 to 90, so the quadrant is restored here: dx 1 and dy -1 give -45 + 180
    // = 135.
    if (dy < 0.0) b += 180.0;
    else if (dx < 0.0) b += 360.0;
    *bearing = b;
}

double CosineRuleSide(double a, double b, double angle) {
    const double s = a * a + b * b - 2.0 * a * b * std::cos(angle * M_PI / 180.0);
    return std::sqrt(s > 0.0 ? s : 0.0);  // rounding may leave a tiny negative for a zero side
}

double CosineRuleAngle(double a, double b, double c) {
    double k = (a * a - b * b - c * c) / (-2.0 * b * c);
    if (k > 1.0) k = 1.0;
    if (k < -1.0) k = -1.0;
    return std::acos(k) * 180.0 / M_PI;
}

double Wrap180(double a) {
    if (a > 180.0) a -= 360.0;
    if (a <= -180.0) a += 360.0;
    return a;
}

double Wrap360(double a) {
    if (a >= 360.0) a -= 360.0;
    if (a < 0.0) a += 360.0;
    return a;
}

int WrapHeadStep(int s) {
    // Corrects by one turn of 1024 steps, so -5 gives 1019.
    if (s >= 1024) s -= 1024;
    if (s < 0) s += 1024;
    return s;
}

double TimeNowSeconds() { return CSensor::TimeGetSeconds(); }
