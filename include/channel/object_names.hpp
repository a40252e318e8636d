// The names of the broker's named objects, as its clients and the programs beside it meet them.
//
// Each name has its one definition here; the broker, the client library, the time service and
// the programs that look for a running broker all take it from this header.
#pragma once

#include <cstdint>
#include <string>

namespace orvek::channel {

/// Manual-reset event the broker creates once it serves (its register channel exists): while it
/// exists a broker runs. A second broker that finds it ends at once.
inline constexpr const char* kRunningEventName = "PX-Running";
/// Manual-reset event a client creates when it finds no broker; the broker sets it once it
/// serves. Every client of that waiting period waits on it.
inline constexpr const char* kStartingEventName = "PX-Starting";
/// Held by the one broker of an object root from its start to its end, so that two brokers
/// started together never both run.
inline constexpr const char* kInstanceLockName = "PX-Instance";
/// The starter's place of a waiting period: which client starts the broker, since when, and
/// the broker program it started (see the client library's broker start).
inline constexpr const char* kStarterPlaceName = "PX-Starter";
/// The one-direction register channel.
inline constexpr const char* kRegisterChannelName = "PX-Register";
/// First part of a client's channel base name ("PX-" host "-" application "-" instance).
inline constexpr const char* kClientChannelPrefix = "PX-";

}  // namespace orvek::channel
