// Receiver bytes into the native connection's forwarded messages, from the
// reader of the message body on: each input is a run of forwarded bodies
// (size, id, data) as they follow "rfx2cmd1" 0xC0 on the wire, read by the
// client's own reader, then handed to the forwarded-message handler (the
// inner frame check, the JSON-RPC text and every built-in, client and
// moderation handler they reach), all on the calling thread. A fresh client
// per input whose peer announced JSON-RPC, so a finding reproduces from its
// input alone; replies go nowhere. Fails on a crash, a sanitizer report or an
// escaping exception.
#include "support/NativeMemoryChannel.h"
#include "support/NullLog.h"

#include "mirroring/Reflexon2ClientToV2.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{

class Harness : public Reflexon2::Reflexon2ClientToV2
{
public:
    Harness()
    {
        SetLogger(&nullLog());
        SetPeerConnectReply("{\"SupportUPC\":true}");
    }
    ~Harness() override
    {
        Disconnect();
        JoinRpcThreads();
    }

    // The connection's threads stay unstarted: this thread reads instead.
    int InitThread(bool) override
    {
        m_running = true;
        return 0;
    }

    void Feed(std::string bytes)
    {
        if (InitChannel(std::make_shared<NativeMemoryChannel>(std::move(bytes)), true, true) < 0)
            return;
        std::string body;
        while (m_running && RecvForwardMessageData(body) > 0) {
            if (body.size() >= 8)
                OnForwardMessageImpl(&body[0]);
            DispatchQueued();
        }
        m_running = false;
    }
};

} // namespace

// Every input makes and frees a client: with ASan's default 256 MB quarantine
// nearly every allocation lands on a fresh page. A small one still catches a
// use after free within an input.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness harness;
    harness.Feed(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
