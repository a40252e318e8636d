// A tiny plug-in host: loads the sonar plug-in as the sonar program does, creates and frees one object.
//
//   sonar_test_host_<version> <plug-in file>
// Prints "alloc=<result> object=<0|1> features=<text>"; exit 0 when an object was made, 3 when
// AllocClass refused, 2 when the library or an entry point is missing.
#include <dlfcn.h>

#include <cstdio>

#include "sensor/sensor.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    auto alloc = reinterpret_cast<PFN_AllocClass>(::dlsym(module, "AllocClass"));
    auto release = reinterpret_cast<PFN_FreeClass>(::dlsym(module, "FreeClass"));
    auto features = reinterpret_cast<PFN_GetFeatures>(::dlsym(module, "GetFeatures"));
    if (!alloc || !release) return 2;
    CSensor* sensor = reinterpret_cast<CSensor*>(0x1);  // AllocClass must overwrite it
    const int result = alloc(module, &sensor);
    std::printf("alloc=%d object=%d features=%s\n", result, sensor ? 1 : 0, features ? features() : "");
    if (sensor && sensor->m_hModule != module) return 4;
    release(sensor);
    return result && sensor ? 0 : 3;
}
