// Fuzz target: the geodesy text-file reader (whole geodesy and single-part files) on arbitrary bytes.
#include <sys/mman.h>
#include <terrakit/terrakit.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("geodesy-file", 0);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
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
    close(fd);
    geoInitializeGeodesy(nullptr);
    return 0;
}
