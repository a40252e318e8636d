// A client of the broker in C++: a registration of its own (FCPXdll), a publication whose layout
// Schemix builds, a subscription to it, three messages sent and received, the registration ended.
//
//   cpp_client [COUNT]
// The broker is started when none runs (see README.md beside this file).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pxdll/PXdll.h"
#include "schemix/msgfmt.hpp"

namespace {

constexpr const char* kMessage = "RAW~ExampleDepth";
constexpr const char* kSubKey = "CPP";

/// The message's record, as its layout below describes it.
struct Depth {
    double time;       // seconds since 1980-01-06 (the sender's own count here)
    double depth;      // metres
    int32_t sequence;  // 0, 1, 2, ...
    int32_t spare;
};

int Fail(const char* what) {
    const uint32_t n = PX_GetLastError();
    std::fprintf(stderr, "cpp_client: %s failed: %s (error %u, 0x%08X)\n", what, PX_ErrorMessage(n), n, n);
    return 1;
}

/// The layout of Depth, built with Schemix; release it with SchemixRelease.
msgfmt* BuildLayout(uint32_t* length) {
    const msgfielddef fields[] = {{FT_DOUBLE, FP_GPS, 0, "Time", {}},
                                  {FT_DOUBLE, FP_HEIGHT, 0, "Depth", {}},
                                  {FT_LONG, FP_NONE, 0, "Sequence", {}},
                                  {FT_LONG, FP_NONE, 0, "Spare", {}}};
    msgfmt* block = nullptr;
    if (SchemixStart(8) != SCX_OK) {
        SchemixAbort();
        return nullptr;
    }
    int r = SchemixAddFields(fields, 4);
    if (r == SCX_OK) r = SchemixSetVersion("1.00.00");
    if (r != SCX_OK) {
        SchemixAbort();
        std::fprintf(stderr, "cpp_client: layout: %s\n", SchemixErrorMessage(r));
        return nullptr;
    }
    r = SchemixFinish(sizeof(Depth), &block, length);  // closes the definition in every case
    if (r != SCX_OK) {
        std::fprintf(stderr, "cpp_client: layout: %s\n", SchemixErrorMessage(r));
        return nullptr;
    }
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 3;
    uint32_t length = 0;
    msgfmt* layout = BuildLayout(&length);
    if (layout == nullptr) return 1;

    FCPXdll px;  // a registration of its own, not the thread's
    uint32_t instance = 0;
    if (!px.RegisterClient("ExampleCpp", &instance, PX_NO_THREAD)) return Fail("RegisterClient");
    std::printf("registered as ExampleCpp:%u with broker %s (client library %s)\n", instance, px.PXVersion(),
                px.DLLVersion());
    const int published = px.PublishMessage(kMessage, kSubKey, layout, length);
    SchemixRelease(layout);
    if (!published) return Fail("PublishMessage");
    if (!px.SubscribeMessage(nullptr, "ExampleCpp", instance, kMessage, kSubKey, 7, 0)) return Fail("SubscribeMessage");

    for (int i = 0; i < count; ++i) {
        const Depth d{1.0e9 + i, 12.5 + 0.25 * i, i, 0};
        if (!px.SendMessageA(kMessage, kSubKey, &d, sizeof d)) return Fail("SendMessage");
    }
    for (int received = 0; received < count;) {
        if (!px.WaitForMessage(10000)) return Fail("WaitForMessage");
        char host[64], application[64], message[64], subKey[64];
        uint32_t from = 0, value = 0, got = 0;
        Depth d{};
        if (!px.ReceiveMessage(host, sizeof host, application, sizeof application, &from, message, sizeof message,
                               subKey, sizeof subKey, &value, &d, sizeof d, &got)) {
            if (PX_GetLastError() == PX_E_NO_MESSAGE) continue;  // the notice came before the message
            return Fail("ReceiveMessage");
        }
        std::printf("received %s@%s from %s:%s:%u (value %u, %u bytes): sequence %d, depth %.2f m\n", message, subKey,
                    host, application, from, value, got, d.sequence, d.depth);
        ++received;
    }
    if (!px.UnregisterClient()) return Fail("UnregisterClient");
    std::printf("unregistered\n");
    return 0;
}
