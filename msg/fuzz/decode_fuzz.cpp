// Decoding any message from any bytes, re-encoding it and printing every member with any format.
//
// Input: byte 0 picks the class (the factory list, then the COP message), byte 1 the length n
// of a format text (at most 40), n bytes of format, then the body. A body may be refused with
// the archive exception; anything else (a crash, a leak, a read outside the data) is a fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "framework/archive.hpp"
#include "msg/messages.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The time library is loaded by the first message; it never starts the time service here.
    const std::string root = "/tmp/msg-fuzz-" + std::to_string(getpid());
    setenv("ORVEK_OBJECT_ROOT", root.c_str(), 1);
    setenv("ORVEK_TIME_AUTOSTART", "0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* const* list = GetMsgList();
    int kinds = 0;
    while (list[kinds] != nullptr) ++kinds;
    const int pick = data[0] % (kinds + 1);
    const size_t n = std::min<size_t>(data[1] % 41, size - 2);
    const std::string format(reinterpret_cast<const char*>(data + 2), n);
    const std::string body(reinterpret_cast<const char*>(data + 2 + n), size - 2 - n);

    CMsg* m = nullptr;
    if (pick < kinds) {
        if (!AllocMsg(list[pick], nullptr, &m)) return 0;
    } else {
        m = new CCopMsg();
    }
    m->m_strData = body;
    try {
        m->Decode(nullptr);
    } catch (const orvek::framework::CArchiveException&) {}
    try {
        m->Encode();
    } catch (const orvek::framework::CArchiveException&) {}
    MsgMemberDefs rows;
    m->GetMemberDefinitions(&rows);
    for (const MsgMemberDef* r : rows) {
        for (uint16_t index : {uint16_t(0), uint16_t(1)}) {
            std::string out;
            m->FormatString(r->id, index, format.c_str(), &out);
            m->FormatString(r->id, index, nullptr, &out);
            char copy[256];
            m->MemberCopy(r->id, index, copy);
            double v = 0;
            if (m->GetMemberValue(r->id, index, &v)) m->SetMemberValue(r->id, index, v);
        }
    }
    std::string out;
    CMsg::FormatString(body.empty() ? 0.0 : static_cast<double>(static_cast<int8_t>(body[0])) / 7.0, format.c_str(),
                       &out);
    FreeMsg(m);
    return 0;
}
