// Everything the broker takes from outside, fuzzed: client requests, commands, datagrams and client lists of other brokers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../tests/core_fakes.hpp"
#include "core/interbroker.hpp"

namespace {

class NullLink : public px::RemoteLink {
public:
    bool BroadcastPacket(uint8_t*, uint32_t) override { return true; }
    void StartLink(uint32_t) override {}
    bool SendOldForm(const uint8_t*, uint32_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace px::test;
    if (size < 2) return 0;
    static Harness* h = [] {
        auto* harness = new Harness("hosta");
        static NullLink link;
        harness->broker->SetLocalOnly(false);
        harness->broker->SetRemote(&link);
        return harness;
    }();
    // A client that asked to unregister is gone: the next input gets a new one.
    static std::string clientKey, readerKey;
    px::CClient* client = clientKey.empty() ? nullptr : h->broker->Tree().FindClient(clientKey);
    if (client == nullptr) {
        client = h->Add("FUZZ");
        clientKey = client->key.Text();
    }
    px::CClient* reader = readerKey.empty() ? nullptr : h->broker->Tree().FindClient(readerKey);
    if (reader == nullptr) {
        reader = h->Add("READ", 4096, 4096);
        readerKey = reader->key.Text();
        h->Send(reader, SubscribePacket("*:*:*:*"));
    }
    const uint8_t mode = data[0] % 4;
    const uint8_t* p = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    switch (mode) {
    case 0:  // one request written into the client's ring
        if (n >= 16) {
            std::vector<uint8_t> packet(p, p + n);
            h->Send(client, packet);
        }
        break;
    case 1: {  // a command with its request bytes
        std::vector<uint8_t> reply(4096);
        h->broker->HandleCommand(client, p[0] % 24, p + 1, n - 1, reply.data(), static_cast<uint32_t>(reply.size()));
        break;
    }
    case 2:  // a datagram from another host
        h->broker->HandleRemotePacket(0xC0A84D02, p, n);
        break;
    case 3: {  // a client list from a TCP link
        if (p[0] & 1) {
            // As a link brings it: header, zero byte, items, then the changes heard meanwhile again.
            h->broker->ApplyLinkList(0xC0A84D02, p + 1, n - 1);
            break;
        }
        px::PacketHeader hd = orvek::channel::MakeLocalHeader(orvek::channel::kPacketClientListReply, 0.0);
        h->broker->OnClientInfo(0xC0A84D03, hd, p, n);
        break;
    }
    }
    h->Chan(reader).TakeAll();
    return 0;
}
