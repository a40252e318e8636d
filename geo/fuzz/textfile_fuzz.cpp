// Fuzz target: the geodesy text-file reader (whole geodesy and single-part files) on arbitrary bytes.
#include <terrakit/terrakit.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemoryFile file(data, size);
    if (!file.ok()) return 0;
    const char* path = file.path;
    GeodesyRecord before{}, out{}, after{};
    geoLoadGeodesy(&before, nullptr);
    if (geoLoadGeodesy(&out, path)) {
        // A loaded record has terminated texts and a usable spheroid.
        if (!memchr(out.DatumHorizontal.szName, 0, 32) || !memchr(out.Projection.szGridName, 0, 32)) abort();
        if (!(out.DatumHorizontal.Spheroid.dSMAxis >= 6000000)) abort();
    } else {
        geoLoadGeodesy(&after, nullptr);
        if (memcmp(&before, &after, sizeof before) != 0) abort();  // a failed load keeps the record
    }
    DatumHorizontal dh{};
    DatumVertical dv{};
    Projection pj{};
    geoLoadDatumHorizontal(&dh, path);
    geoLoadDatumVertical(&dv, path);
    geoLoadProjection(&pj, path);
    geoInitializeGeodesy(nullptr);
    return 0;
}
