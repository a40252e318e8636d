// Fuzz target: the geodesy message decoder on current (412-byte) and older (704-byte) bodies.
#include <terrakit/terrakit.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the body length; the rest is the body (padded with zeros or cut).
    const int lengths[] = {GEO_MESSAGE_SIZE, GEO_OLD_MESSAGE_SIZE, static_cast<int>(size - 1)};
    const int length = lengths[data[0] % 3];
    std::vector<uint8_t> body(static_cast<size_t>(length) + 1, 0);
    std::memcpy(body.data(), data + 1, std::min(size - 1, static_cast<size_t>(length)));
    if (length == GEO_MESSAGE_SIZE && (data[0] & 0x80)) {  // often a valid tag word, to reach the checks
        const int32_t tag = static_cast<int32_t>(GEO_MESSAGE_VERSION);
        std::memcpy(body.data() + 4, &tag, 4);
    }
    GeodesyRecord out;
    std::memset(&out, 0x5A, sizeof out);
    const GeodesyRecord before = out;
    char name[32], abbr[4];
    double conversion = 0;
    int convention = 0;
    if (geoDecodeMessage(&out, name, abbr, &conversion, &convention, body.data(), length)) {
        if (!memchr(out.DatumHorizontal.szName, 0, 32) || !memchr(out.Projection.szName, 0, 32) ||
            !memchr(name, 0, 32) || !memchr(abbr, 0, 4))
            abort();
        GeodesyMessage m;
        if (geoEncodeMessage(&out, name, abbr, conversion, convention, &m) != GEO_MESSAGE_SIZE) abort();
    } else if (std::memcmp(&out, &before, sizeof out) != 0) {
        abort();  // a refused body leaves the record alone
    }
    return 0;
}
