// Defaults of every test binary: no display needed, and the sanitizers' settings of CI.
#include <cstdlib>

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
}  // namespace
