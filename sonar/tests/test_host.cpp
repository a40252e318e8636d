// A tiny plug-in host: loads the sonar plug-in as the sonar program does and drives it through CSensor only.
//
//   sonar_test_host_<version> <plug-in file> [cycles]
// Prints "alloc=<result> object=<0|1> features=<text>"; with `cycles`, also runs I/O turns 10 ms
// apart (configuration "", one view) until that many returned 1, for 20 s at the most, and prints
// "complete=<turns that returned 1>".
// Exit 0 when an object was made, 3 when AllocClass refused, 2 when the library or an entry
// point is missing.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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
    if (sensor && argc > 2) {
        char configuration[256] = "";
        sensor->SetAddressId(configuration);
        // The view handle is only a key to the plug-in's display record here.
        QWidget* view = reinterpret_cast<QWidget*>(&configuration);
        if (!sensor->StartSensor(view, nullptr)) return 5;
        const int cycles = std::atoi(argv[2]);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int complete = 0;
        while (complete < cycles && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            complete += sensor->Process() == 1;
        }
        sensor->EndSensor(view);
        std::printf("complete=%d\n", complete);
    }
    std::fflush(stdout);
    release(sensor);
    return result && sensor ? 0 : 3;
}
