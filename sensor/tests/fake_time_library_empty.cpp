// A stand-in time library for tests that lacks the clock's entry point.
extern "C" __attribute__((visibility("default"))) int timeVersion() { return 1; }
