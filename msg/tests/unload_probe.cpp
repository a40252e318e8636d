// A program that loads Msg by name, publishes through it and unloads it while still registered:
// the publication must be withdrawn by the unload alone. Exit code 0 when it was.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "msg/msg.hpp"
#include "pxdll/PXdll.h"

namespace {

// Loads the library named on the command line, publishes a message through it and compares the
// broker's publication list before and after the unload. The program stays a registered client for
// both queries, so only the unload can account for the change. Each failing step has its own exit
// code.
std::string Publications() {
    std::string reply(65536, '\0');
    uint32_t len = 0;
    if (!PX_Command(PX_CMD_GET_PUBLICATION_LIST, "", 0, reply.data(), static_cast<uint32_t>(reply.size()), &len))
        return "<failed>";
    return reply.substr(0, len < reply.size() ? len : reply.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 10;
    if (!PX_RegisterClient("UNLOAD", nullptr, PX_NO_THREAD, 0)) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    using Alloc = int (*)(const char*, const char*, CMsg**);
    using Free = int (*)(CMsg*);
    using Publish = int (*)(CMsg*, const msgfmt*);
    auto alloc = reinterpret_cast<Alloc>(dlsym(lib, "AllocMsg"));
    auto release = reinterpret_cast<Free>(dlsym(lib, "FreeMsg"));
    // This is the mangled name of CMsg::Publish(const msgfmt*), called with the object as its
    // first argument. A changed signature changes the name, and the lookup then ends in exit code
    // 4.
    auto publish = reinterpret_cast<Publish>(dlsym(lib, "_ZN4CMsg7PublishEPK6msgfmt"));
    if (alloc == nullptr || release == nullptr || publish == nullptr) return 4;
    CMsg* m = nullptr;
    if (!alloc("PRX~Position", nullptr, &m)) return 5;
    m->m_strInstanceIdentifier = "PROBE";
    if (!publish(m, nullptr)) return 6;
    release(m);
    // Asked after the message is freed: the publication must outlive its message, or the unload
    // would have nothing left to withdraw.
    const bool before = Publications().find("PRX~Position@PROBE") != std::string::npos;
    dlclose(lib);
    const std::string list = Publications();
    const bool after = list.find("PRX~Position@PROBE") != std::string::npos;
    std::printf("before %d after %d\n", before, after);
    PX_UnregisterClient();
    if (!before) return 7;
    return after ? 8 : 0;
}
