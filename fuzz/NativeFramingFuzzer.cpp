// Receiver bytes into the native generation's connections as they arrive on
// the wire, threads and all: the first byte picks the connection.
//   0  command connection of a current client: the greeting and connect
//      reply, then the JSON-RPC loop (prefix scan, keep-alives, forwarded
//      messages of any id) with its dispatcher thread running the handlers;
//   1  command connection of a plain client: the greeting, then the framing
//      engine's own loop and its registered forwarded-message reader;
//   2  a video connection receiving (frames, acknowledgements, thumbnails),
//      taken and released by this thread as the application does;
//   3  an audio connection receiving, likewise.
// The rest of the input is the peer's byte stream (NativeMemoryChannel); its end is
// the peer's close. Fails on any sanitizer report, an escaping exception or a
// hang.
#include "support/NativeMemoryChannel.h"
#include "support/NullLog.h"

#include "mirroring/AudioFrame.h"
#include "mirroring/AudioStream.h"
#include "mirroring/Reflexon2Client.h"
#include "mirroring/Reflexon2ClientToV2.h"
#include "mirroring/VideoFrame.h"
#include "mirroring/VideoStream.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace {

// Until the network thread ended by itself at the end of the bytes; the
// fuzzer's own time-out reports one that never does.
template <typename Connection, typename Take>
void runToEnd(Connection& connection, Take take)
{
    while (connection.IsRunning()) {
        if (!take())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    take();
}

void client(bool current, const std::string& bytes)
{
    auto channel = std::make_shared<NativeMemoryChannel>(bytes);
    std::string reply;
    if (current) {
        Reflexon2::Reflexon2ClientToV2 client;
        client.SetLogger(&nullLog());
        if (client.Reflexon2Client::Connect(channel, "user", 4, reply, true) >= 0)
            runToEnd(client, [] { return false; });
        client.Disconnect();
    } else {
        Reflexon2::Reflexon2Client client;
        client.SetLogger(&nullLog());
        if (client.Reflexon2Client::Connect(channel, "user", 4, reply, true) >= 0)
            runToEnd(client, [] { return false; });
        client.Disconnect();
    }
}

void video(const std::string& bytes)
{
    Reflexon2::VideoStream stream;
    stream.SetLogger(&nullLog());
    VideoParamType param{};
    stream.StartRecv(&param);
    if (stream.InitChannel(std::make_shared<NativeMemoryChannel>(bytes), true, true) < 0)
        return;
    runToEnd(stream, [&] {
        bool took = false;
        VideoFrame frame;
        if (stream.GetRecvVideoQueueUsed() > 0 && stream.RecvVideo(&frame, 0) >= 0) {
            stream.ReleaseVideoFrame(&frame);
            took = true;
        }
        VideoFrame thumbnail;
        if (stream.IsReadyToRecvThumbnail(0) && stream.RecvThumbnail(&thumbnail, 0) >= 0) {
            stream.ReleaseThumbnail();
            took = true;
        }
        return took;
    });
    stream.CloseConnect();
}

void audio(const std::string& bytes)
{
    Reflexon2::AudioStream stream;
    stream.SetLogger(&nullLog());
    AudioParamType param{};
    stream.StartRecv(&param);
    if (stream.InitChannel(std::make_shared<NativeMemoryChannel>(bytes), true, true) < 0)
        return;
    runToEnd(stream, [&] {
        AudioFrame frame;
        if (stream.GetRecvAudioQueueUsed() > 0 && stream.RecvAudio(&frame, 0) >= 0) {
            stream.ReleaseAudioFrame();
            return true;
        }
        return false;
    });
    stream.CloseConnect();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        client(true, bytes);
        break;
    case 1:
        client(false, bytes);
        break;
    case 2:
        video(bytes);
        break;
    case 3:
        audio(bytes);
        break;
    }
    return 0;
}
