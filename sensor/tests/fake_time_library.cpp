// A stand-in time library for tests: its clock stands still at a known time value.
extern "C" __attribute__((visibility("default"))) double timeGetSeconds() { return 1234567.25; }
