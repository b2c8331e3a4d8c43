// Receiver bytes into the native connection's forwarded-message handler: the
// inner frame, the JSON-RPC text and every built-in and client handler they
// reach. Fails on a crash, a sanitizer report or an escaping exception.
#include "common/Logger.h"
#include "mirroring/Reflexon2ClientToV2.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

class Harness : public Reflexon2::Reflexon2ClientToV2
{
public:
    Harness()
    {
        m_log.Open("/dev/null", 800, true);
        SetLogger(&m_log);
        SetPeerConnectReply("{\"SupportUPC\":true}");
    }
    void Feed(const uint8_t* data, size_t size)
    {
        // The forwarded body as the network loop hands it over: size, id, data.
        std::string body(8, '\0');
        const uint32_t n = static_cast<uint32_t>(size);
        const char head[8] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n), 0x77, 0x44, 0x66, 0x24};
        std::memcpy(&body[0], head, 8);
        body.append(reinterpret_cast<const char*>(data), size);
        OnForwardMessageImpl(&body[0]);
        DispatchQueued();
    }

private:
    Logger m_log;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* harness = new Harness();
    harness->Feed(data, size);
    return 0;
}
