// The PC-clock substitutes for the time library's timeGetSeconds and timeGpsSecondstoDMYHMS.
//
// Used by a process whose time library (or one of its two entry points) cannot be
// loaded. Unlike the time library, whose stamps are on the UTC scale, these count
// from 1980-01-06 00:00 *local* standard time (the runtime's local-time conversion,
// no daylight saving), so their stamps are off UTC stamps by the zone's standard offset.
#pragma once

namespace orvek::channel {

/// Seconds since 1980-01-06 00:00 local standard time, millisecond resolution,
/// without leap seconds; one reading of the real-time clock.
double PcClockSeconds();

/// The calendar form of a value of PcClockSeconds: t = epoch + seconds, broken down
/// in UTC into day 1-31, month 1-12, four-digit year, hour and minute; second is
/// t modulo 60 with its fraction. Null outputs are skipped.
void PcClockGpsToDMYHMS(double seconds, int* day, int* month, int* year, int* hour, int* minute, double* second);

/// The substitutes' epoch: 1980-01-06 00:00:00 local standard time as calendar
/// seconds, computed once per process.
double PcClockEpoch();

}  // namespace orvek::channel
