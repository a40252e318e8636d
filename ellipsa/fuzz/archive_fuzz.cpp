// Fuzz target: any bytes loaded as a stored geodesy object, then stored and converted with.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ellipsa/geodesy.hpp"
#include "framework/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orvek::framework::CArchive;
    using orvek::framework::CArchiveException;
    using orvek::framework::MemoryDevice;
    CGeodesy g;
    try {
        MemoryDevice in(std::string(reinterpret_cast<const char*>(data), size));
        CArchive ar(in, CArchive::load);
        g.Serialize(ar);
    } catch (const CArchiveException&) {
        return 0;  // refused: the object is unchanged
    }
    MemoryDevice out;
    CArchive ar(out, CArchive::store);
    g.Serialize(ar);
    tagGeog geog{10, 20, 0};
    tagGrid grid{0, 0};
    g.LatLon2EN(&geog, &grid);
    g.EN2LatLon(&grid, &geog);
    g.Local2Wgs84(&geog, &geog);
    return 0;
}
