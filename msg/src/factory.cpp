// The message factory (GetMsgList, AllocMsg, FreeMsg) and the library's unload work.
#include <cstring>
#include <new>

#include "msg/ext_msg.hpp"
#include "msg/messages.hpp"
#include "msg_internal.hpp"
#include "pxdll/PXdll.h"
#include "pxdll/registration_number.hpp"

using namespace msg_detail;

namespace msg_detail {
void ReleaseOffsetLayout();
}

namespace {

const char* const kMsgList[] = {
    "RAW~Observation",       "RAW~AcousticObservation", "PRX~Position", "PRX~ComputedPosition", "PRX~Target",
    "PRX~StaticTransponder", "PRX~MobileTransponder",   "VLK~PosnList", "PRX~ProfProcessed",    nullptr};

CMsg* Create(int row) {
    switch (row) {
    case 0: return new (std::nothrow) CObsMsg();
    case 1: return new (std::nothrow) CAcObsMsg();
    case 2: return new (std::nothrow) CPosnMsg();
    case 3: return new (std::nothrow) CCompPosnMsg();
    case 4: return new (std::nothrow) CTargMsg();
    case 5: return new (std::nothrow) CTransMsg();
    case 6: return new (std::nothrow) CMobTransMsg();
    case 7: return new (std::nothrow) CPosnListMsg();
    case 8: return new (std::nothrow) CProfProcessedMsg();
    default: return nullptr;
    }
}

// When the library is unloaded (or the process ends), every publication that was declared
// through CMsg::Publish under the unloading thread's registration and not withdrawn is
// withdrawn (other registrations' publications end with them), and the layouts are freed.
struct LibraryLifetime {
    LibraryLifetime() {
        (void)Publications();
        (void)CExtMsg::LayoutCache();
    }
    ~LibraryLifetime() {
        for (auto& [key, name] : Publications().Take(pxdll::CurrentRegistrationNumber())) {
            const std::string identifier = key.size() > name.size() ? key.substr(name.size() + 1) : std::string();
            (void)PX_UnpublishMessage(name.c_str(), identifier.c_str());
        }
        Publications().Clear();
        CExtMsg::LayoutCache().clear();
        ReleaseOffsetLayout();
    }
};

LibraryLifetime g_lifetime;

}  // namespace

extern "C" {

MSG_API const char* const* GetMsgList() { return kMsgList; }

MSG_API int AllocMsg(const char* name, const char* key, CMsg** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (name != nullptr) {
        for (int i = 0; kMsgList[i] != nullptr; ++i) {
            if (std::strcmp(name, kMsgList[i]) == 0) {
                *out = Create(i);
                return *out != nullptr ? 1 : 0;
            }
        }
    }
    if (key == nullptr) return 0;
    auto* ext = new (std::nothrow) CExtMsg();
    if (ext == nullptr) return 0;
    if (!ext->GetMsgFmt(key, CExtMsg::LayoutCache())) {
        delete ext;
        return 0;
    }
    *out = ext;
    return 1;
}

MSG_API int FreeMsg(CMsg* message) {
    if (message == nullptr) return 0;
    delete message;
    return 1;
}

}  // extern "C"
