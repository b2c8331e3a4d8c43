// Feeds receiver bytes to the legacy framing engine (through the command
// client, the image-block sender and the audio sender) and to the receiver
// announcement reader. The first byte picks the target. The engines read the
// bytes from memory on this thread (ProtocolBase::ReadFromMemory): no socket
// and no thread per input.
//
// Command client with bit 0x80 of the first byte set (0x81, 0x85, ...): one of
// its requests is waiting for its answer, picked by the second byte
// (kRequests), and the rest is what the receiver sends meanwhile. A frame
// with the answer code is read by that answer's reader into the request's
// output, and the request returns with what the answer holds; other frames
// are events as before.
#include "legacy/AudioProto.h"
#include "legacy/CmdClient.h"
#include "legacy/IBSender.h"

#include "common/ConnectionClock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{

// A request waits for its answer by watching its connection's clock, while
// the network thread reads the answer. This clock reads the receiver's bytes
// on the waiting thread at the request's first look, when its answer is
// pending; it stands still during the read so that no read limit passes,
// and afterwards reads past every time-out, so the request returns at once
// with the answer or with its time-out.
class AnswerWhileWaitingClock : public ConnectionClock
{
public:
    AnswerWhileWaitingClock(CmdClient& client, std::string bytes) : m_client(client), m_bytes(std::move(bytes)) { }

    uint64_t NowMs() const override
    {
        if (m_state == State::Waiting) {
            m_state = State::Reading;
            m_client.ReadFromMemory(m_bytes);
            m_state = State::Read;
            return kStart;
        }
        return m_state == State::Read ? kStart + kPastEveryTimeOut : kStart;
    }

    bool BytesRead() const { return m_state == State::Read; }

private:
    enum class State { Waiting, Reading, Read };
    static constexpr uint64_t kStart = 1000000;
    static constexpr uint64_t kPastEveryTimeOut = 24ULL * 3600 * 1000;

    CmdClient& m_client;
    std::string m_bytes;
    mutable State m_state = State::Waiting;
};

// The request goes nowhere: the client's socket is the memory peer, whose
// sends are dropped (as the acknowledgements of bytes read from memory are).
class WaitingClient : public CmdClient
{
public:
    void SendNowhere() { m_Socket.UseMemoryPeer(std::string()); }
};

// The product's requests, each as the product makes it; the comment names
// the answer code. PlayVideo and SeekVideo are left out: an accepted one
// starts the pre-buffer thread. Login and LoginEx need the socket's own
// address before they send.
using Request = void (*)(CmdClient&);
const Request kRequests[] = {
    [](CmdClient& c) { // 0x81
        CmdClient::DeviceCapType cap;
        c.GetDeviceCap(cap);
    },
    [](CmdClient& c) { // 0x83
        char status[2];
        c.GetDeviceStatus(status);
    },
    [](CmdClient& c) { c.TestPort(515); }, // 0x9F
    [](CmdClient& c) { // 0xB3
        char key[4];
        c.GetKey(key);
    },
    [](CmdClient& c) { c.GetSenderCount(); }, // 0xBD
    [](CmdClient& c) { c.GetVideoPos(); }, // 0xAD
    [](CmdClient& c) { // 0x91
        CmdClient::DevAnnounceType record;
        c.ConnectToDeviceThruIP(record);
    },
    [](CmdClient& c) { // 0x99
        char name[32] = "volume";
        std::string value;
        c.GetValue(name, value, 10);
    },
    [](CmdClient& c) { c.GetVideoDuration(); }, // 0xB9
    [](CmdClient& c) { // 0xBB
        unsigned short width = 1920, height = 1080;
        unsigned char abpp = 32, cs = 0, cd = 0;
        c.SetFrameBuffer(width, height, abpp, cs, true, cd, 1920, 1080, 0);
    },
    [](CmdClient& c) { // 0xC1
        std::string reply;
        c.ForwardMessage(7, 5, "hello", reply, false);
    },
    [](CmdClient& c) { c.CheckNCC(); }, // 0x8B
    [](CmdClient& c) { c.StartPlayImage(1); }, // 0x87
    [](CmdClient& c) { c.StartPlayAckImage(1); }, // 0x8D
    [](CmdClient& c) { c.StopPlayImage(0, true); }, // 0x89
    [](CmdClient& c) { c.PausePlayImage(1); }, // 0x95
    [](CmdClient& c) { // 0x97
        char name[32] = "volume";
        char value[32] = "50";
        c.ChangeValue(name, value, 10);
    },
    [](CmdClient& c) { c.HideScreen(1); }, // 0x9D
    [](CmdClient& c) { c.ClearScreen(0, 10); }, // 0xB7
    [](CmdClient& c) { c.SupervisorLogin("secret"); }, // 0xB1
    [](CmdClient& c) { c.SetPreBufTime(500, true, false); }, // 0x8F
    [](CmdClient& c) { c.SetVideoVol(20); }, // 0xA9
    [](CmdClient& c) { // 0xA3, while a video plays
        c.SetStatus(CmdClient::STATUS_VIDEO_PLAY);
        c.StopVideo(0, "/media/clip.mp4", nullptr);
    },
    [](CmdClient& c) { // 0xA5, while a video plays
        c.SetStatus(CmdClient::STATUS_VIDEO_PLAY);
        c.PauseVideo(0, "/media/clip.mp4");
    },
};
constexpr size_t kRequestCount = sizeof kRequests / sizeof kRequests[0];

void answerPendingRequest(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const Request request = kRequests[data[0] % kRequestCount];
    WaitingClient client;
    auto clock = std::make_shared<AnswerWhileWaitingClock>(
        client, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    client.SetClock(clock);
    client.SendNowhere();
    request(client);
    // A request that returned before waiting leaves the bytes to the events.
    if (!clock->BytesRead())
        client.ReadFromMemory(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 4;
    const bool pendingRequest = (data[0] & 0x80) != 0;
    ++data;
    --size;
    switch (mode) {
    case 0: {
        CmdClient::DevAnnounceType record;
        in_addr source;
        source.s_addr = 0x0100007f;
        for (bool magic : {true, false}) {
            if (CmdClient::TakeInAnnounce(reinterpret_cast<const char*>(data), size, magic, source, record)) {
                volatile size_t n = record.Ssid().size() + record.Name().size() + record.CustomName().size();
                (void)n;
            }
        }
        break;
    }
    case 1: {
        if (pendingRequest) {
            answerPendingRequest(data, size);
            break;
        }
        CmdClient client;
        client.ReadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
        break;
    }
    case 2: {
        IBSender sender;
        sender.ReadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
        break;
    }
    case 3: {
        AudioProto audio;
        audio.SetCmdPrefix("AudioPro", 8);
        audio.ReadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
        break;
    }
    }
    return 0;
}
