// The time service program's start-up, message loop and end.
#pragma once

namespace orvek::timesvc {

/// Runs the time service: tells the starting process it runs, refuses a second copy, registers
/// with the broker as "TIME", declares its publications and subscriptions, binds the time
/// library, reads "TIME.INI" and serves until the quit message, the broker's end or the end of
/// every other process that has the time library loaded; its window stays hidden until restored.
/// A service that ends because its broker has gone starts its successor when another broker
/// runs by then (that broker may have found this one still running). Returns the exit code.
int RunTimeService(int argc, char** argv);

}  // namespace orvek::timesvc
