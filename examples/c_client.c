/* A client of the broker in C: register, publish a message with its layout, subscribe to it, send
 * three, receive them, unregister. On every failure it prints the library's last error.
 *
 *   c_client [COUNT]
 * The broker is started when none runs (see README.md beside this file). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "pxdll/PXdll.h"

#define MESSAGE "RAW~ExampleDepth"
#define SUBKEY "C"

/* The message's record. */
struct Depth {
    double time;      /* seconds since 1980-01-06 (the sender's own count here) */
    double depth;     /* metres */
    int32_t sequence; /* 0, 1, 2, ... */
    int32_t spare;
};

/* Its layout block, as Schemix's builder makes it for this record (schemix/msgfmt.hpp, a C++
 * header, describes the block; a C program writes it out): a 16-byte header, one 10-byte record
 * per field (type, purpose, dimension, name offset, size, offset), then the names. The numbers are
 * Schemix's FT_DOUBLE 9, FT_LONG 6, FP_NONE 0, FP_GPS 3, FP_HEIGHT 22. */
static const struct {
    uint8_t version, alignment;
    uint16_t size;
    char userVersion[8];
    uint16_t length, count;
    struct {
        uint8_t type, purpose;
        uint16_t count, name, size, offset;
    } fields[4];
    char names[26];
} kLayout = {3,
             8,
             sizeof(struct Depth),
             "1.00.00",
             82,
             4,
             {{9, 3, 0, 0, 8, 0}, {9, 22, 0, 5, 8, 8}, {6, 0, 0, 11, 4, 16}, {6, 0, 0, 20, 4, 20}},
             "Time\0Depth\0Sequence\0Spare"};
_Static_assert(sizeof kLayout == 82, "the layout block is 82 bytes");

static int fail(const char* what) {
    const uint32_t n = PX_GetLastError();
    fprintf(stderr, "c_client: %s failed: %s (error %u, 0x%08X)\n", what, PX_ErrorMessage(n), n, n);
    return 1;
}

int main(int argc, char** argv) {
    const int count = argc > 1 ? atoi(argv[1]) : 3;
    uint32_t instance = 0;
    /* PX_NO_THREAD: no window messages; this thread waits with PX_WaitForMessage. */
    if (!PX_RegisterClient("ExampleC", &instance, PX_NO_THREAD, 0)) return fail("PX_RegisterClient");
    printf("registered as ExampleC:%u with broker %s (client library %s)\n", instance, PX_PXVersion(), PX_Version());

    /* A thread registers once: a second try fails and says why. */
    if (!PX_RegisterClient("ExampleC", NULL, PX_NO_THREAD, 0)) {
        printf("a second registration is refused: %s (0x%08X)\n", PX_LastErrorMessage(), PX_GetLastError());
    }

    if (!PX_PublishMessage(MESSAGE, SUBKEY, &kLayout, sizeof kLayout)) return fail("PX_PublishMessage");
    /* Our own messages, from this very instance; 7 comes back with each delivery. */
    if (!PX_SubscribeMessage(NULL, "ExampleC", instance, MESSAGE, SUBKEY, 7, 0)) return fail("PX_SubscribeMessage");

    for (int i = 0; i < count; ++i) {
        const struct Depth d = {1.0e9 + i, 12.5 + 0.25 * i, i, 0};
        if (!PX_SendMessage(MESSAGE, SUBKEY, &d, sizeof d)) return fail("PX_SendMessage");
    }
    for (int received = 0; received < count;) {
        char host[64], application[64], message[64], subKey[64];
        uint32_t from = 0, value = 0, length = 0;
        struct Depth d;
        if (!PX_WaitForMessage(10000)) return fail("PX_WaitForMessage");
        if (!PX_ReceiveMessage(host, sizeof host, application, sizeof application, &from, message, sizeof message,
                               subKey, sizeof subKey, &value, &d, sizeof d, &length)) {
            if (PX_GetLastError() == PX_E_NO_MESSAGE) continue; /* the notice came before the message */
            return fail("PX_ReceiveMessage");
        }
        printf("received %s@%s from %s:%s:%u (value %u, %u bytes): sequence %d, depth %.2f m\n", message, subKey, host,
               application, from, value, length, d.sequence, d.depth);
        ++received;
    }
    if (!PX_UnregisterClient()) return fail("PX_UnregisterClient");
    printf("unregistered\n");
    return 0;
}
