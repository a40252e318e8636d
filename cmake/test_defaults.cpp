// Defaults of every test binary: no display needed, the sanitizers' settings of CI,
// and a private namespace of its own for every test process.
#include <cstdlib>

#include "testing/private_roots.hpp"

extern "C" {
// Leak reports from the window system's libraries say nothing about our code; CI runs without them.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=0:abort_on_error=1";
}
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}

namespace {
// Qt windows of tests draw off screen unless the caller chose a platform.
[[maybe_unused]] const int kOffscreen = ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
// Sound of tests goes to ALSA's null device, never to a sound card.
[[maybe_unused]] const int kSilent = ::setenv("ORVEK_SOUND_DEVICE", "null", 0);
// Programs a test starts write nothing into this machine's system log (a test that checks the
// system log sets its own stand-in and turns it on).
[[maybe_unused]] const int kNoSystemLog = ::setenv("ORVEK_SYSLOG", "0", 0);

// A test that chose no object root gets private folders of its own (testing/private_roots.hpp),
// made before the first test.
[[maybe_unused]] const bool kPrivateRoots = (orvek::testing::TestRoots(), true);
}  // namespace
