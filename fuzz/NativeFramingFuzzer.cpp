// Receiver bytes into the native generation's connections as they arrive on
// the wire; the first byte picks the connection:
//   0  command connection of a current client, connected through its own
//      Connect: the greeting and the connect reply (which it reads for the
//      peer's JSON-RPC support), then the JSON-RPC loop (prefix scan,
//      keep-alives, forwarded messages of any id), then the requests and
//      notifications it queued;
//   1  command connection of a plain client: the greeting, then the framing
//      engine's own loop and its registered forwarded-message reader, whose
//      queued messages the engine's dispatcher runs here, at the start of
//      the next message and at the close;
//   2  a video connection receiving (frames, acknowledgements, thumbnails),
//      each frame taken and released before the next message is read, as
//      a player keeping up does;
//   3  an audio connection receiving, likewise.
// The rest of the input is the peer's byte stream (NativeMemoryChannel);
// its end is the peer's close. The connection's network loop runs on this
// thread instead of its own (InitThread starts nothing), so one input is
// one run through the real loop, with no thread per input. Fails on any
// sanitizer report, an escaping exception or a hang.
#include "support/NativeMemoryChannel.h"
#include "support/NullLog.h"

#include "mirroring/AudioFrame.h"
#include "mirroring/AudioStream.h"
#include "mirroring/Reflexon2Client.h"
#include "mirroring/Reflexon2ClientToV2.h"
#include "mirroring/VideoFrame.h"
#include "mirroring/VideoStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace
{

using namespace Reflexon2;

class CurrentClient : public Reflexon2ClientToV2
{
public:
    CurrentClient() { SetLogger(&nullLog()); }
    ~CurrentClient() override
    {
        Disconnect();
        JoinRpcThreads();
    }
    int InitThread(bool) override
    {
        m_running = true;
        return 0;
    }
    void Run()
    {
        NetworkThread();
        DispatchQueued();
    }
};

class PlainClient : public Reflexon2Client
{
public:
    PlainClient()
    {
        SetLogger(&nullLog());
        // The client's own reader and handler of forwarded messages again,
        // the reader counting what the loop queues for the dispatcher.
        RegisterCommand(
            kForward,
            [this](std::string& body) {
                const int got = RecvForwardMessageData(body);
                if (got > 0)
                    ++m_queued;
                return got;
            },
            [this](char* body) { return OnForwardMessageImpl(body); }, false);
    }
    ~PlainClient() override { Disconnect(); }
    int InitThread(bool) override
    {
        m_running = true;
        return 0;
    }
    // The loop reports each message's start: what it queued before is
    // handled then, as the dispatcher thread keeping up would.
    void OnPeerAlive() override
    {
        dispatch();
        Reflexon2Client::OnPeerAlive();
    }
    void OnConnectClose() override
    {
        dispatch();
        Reflexon2Client::OnConnectClose();
    }
    // The dispatcher's loop ends once the last queued message was handled.
    void HandleRetVal(unsigned char code, int result) override
    {
        Reflexon2Client::HandleRetVal(code, result);
        if (--m_queued == 0)
            m_running = false;
    }

private:
    static constexpr unsigned char kForward = 0xC0;

    // The connection's own dispatcher loop, run on this thread until the
    // queue is empty.
    void dispatch()
    {
        if (m_queued == 0)
            return;
        const bool running = m_running;
        m_running = true;
        DispatcherThread();
        m_running = running;
    }

    int m_queued = 0;
};

class Video : public VideoStream
{
public:
    Video() { SetLogger(&nullLog()); }
    int InitThread(bool) override
    {
        m_running = true;
        return 0;
    }
    // What arrived is taken before the close releases the channel.
    void OnConnectClose() override
    {
        drain();
        VideoStream::OnConnectClose();
    }
    // The loop reports each message's start: what arrived before it is
    // taken then, as a player keeping up would, on this thread.
    void OnPeerAlive() override
    {
        drain();
        VideoStream::OnPeerAlive();
    }
    // Takes what arrived, as the player does; a full buffer otherwise holds
    // the network loop until the stream stops.
    void drain()
    {
        VideoFrame frame;
        while (GetRecvVideoQueueUsed() > 0 && RecvVideo(&frame, 0) >= 0)
            ReleaseVideoFrame(&frame);
        VideoFrame thumbnail;
        if (IsReadyToRecvThumbnail(0) && RecvThumbnail(&thumbnail, 0) >= 0)
            ReleaseThumbnail();
    }
};

class Audio : public AudioStream
{
public:
    Audio() { SetLogger(&nullLog()); }
    int InitThread(bool) override
    {
        m_running = true;
        return 0;
    }
    void OnConnectClose() override
    {
        drain();
        AudioStream::OnConnectClose();
    }
    // The loop reports each message's start: what arrived before it is
    // taken then, as a player keeping up would, on this thread.
    void OnPeerAlive() override
    {
        drain();
        AudioStream::OnPeerAlive();
    }
    // Takes what arrived, as the player does; a full buffer otherwise holds
    // the network loop until the stream stops.
    void drain()
    {
        // Until the queue is empty: the peer's sample counts may say 0.
        AudioFrame frame;
        while (RecvAudio(&frame, 0) >= 0)
            ReleaseAudioFrame();
    }
};

template <class Client>
void command(const std::string& bytes)
{
    Client client;
    if (client.Connect(std::shared_ptr<Rfx2Channel>(std::make_shared<NativeMemoryChannel>(bytes)), "user", 4, true) < 0)
        return;
    if constexpr (std::is_same_v<Client, CurrentClient>)
        client.Run();
    else
        client.NetworkThread();
}

template <class Stream, class Param>
void media(const std::string& bytes)
{
    Stream stream;
    Param param{};
    stream.StartRecv(&param);
    if (stream.InitChannel(std::make_shared<NativeMemoryChannel>(bytes), true, true) >= 0)
        stream.NetworkThread();
    stream.CloseConnect();
}

} // namespace

// Every input makes and frees a connection and its buffers: with ASan's
// default 256 MB quarantine nearly every allocation lands on a fresh page.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        command<CurrentClient>(bytes);
        break;
    case 1:
        command<PlainClient>(bytes);
        break;
    case 2:
        media<Video, VideoParamType>(bytes);
        break;
    case 3:
        media<Audio, AudioParamType>(bytes);
        break;
    }
    return 0;
}
