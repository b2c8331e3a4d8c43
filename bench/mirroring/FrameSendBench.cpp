// Frame send throughput on loopback: a native client sends H.264-sized
// frames on a stream's video connection to the fake receiver, which
// acknowledges every frame at once; SendVideo waits as the engine does
// (latency buffer 3, up to 10 s).
#include "FakeNativeReceiver.h"
#include "mirroring/Reflexon2Client.h"
#include "mirroring/SendScreenStream.h"

#include <benchmark/benchmark.h>

using namespace Reflexon2;

namespace
{
class BenchClient : public Reflexon2Client
{
public:
    ~BenchClient() override { JoinClientThreads(); }
};

void FrameSend(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    fakenative::Options options;
    options.address = "127.0.4.200";
    // The receiver only reads: the figure is the sender's.
    options.hashPayloads = false;
    fakenative::FakeNativeReceiver fake(options);
    if (!fake.Start()) {
        state.SkipWithError("cannot listen");
        return;
    }
    BenchClient client;
    SendScreenStream stream;
    if (client.Connect("127.0.4.200", 1234, nullptr, 0, 5) != 0 || client.OpenStream(&stream, 0, false, true, 5) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    VideoStream& video = stream.GetVideoStream();
    VideoParamType param;
    video.StartSend(&param);
    std::string payload(size, '\x5a');
    VideoFrame frame;
    frame.SetData(payload.data(), nullptr);
    frame.SetDataSize(size);
    frame.SetCodecFormat(VIDEO_CODEC_H264);
    frame.SetWidth(1920);
    frame.SetHeight(1080);
    for (auto _ : state) {
        if (video.SendVideo(&frame, 3, 10000) <= 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
} // namespace

BENCHMARK(FrameSend)->Arg(100 * 1000)->Arg(1000 * 1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
