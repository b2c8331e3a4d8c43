// Secured frame send on loopback: a logged-in native client enciphers each
// H.264-sized frame in place and sends it on the stream's video connection;
// the fake receiver acknowledges at once. Compare with FrameSend for the
// cost of the stream cipher.
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "mirroring/Reflexon2ClientToV2.h"
#include "mirroring/SendScreenStreamUPC.h"

#include <benchmark/benchmark.h>

using namespace Reflexon2;

namespace
{
void SecuredFrameSend(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    fakenative::Options options;
    options.address = "127.0.4.201";
    options.hashPayloads = false;
    fakenative::FakeNativeReceiver fake(options);
    if (!fake.Start()) {
        state.SkipWithError("cannot listen");
        return;
    }
    fakenative::FakeNativeRpc rpc(fake, {});
    Reflexon2ClientToV2 client;
    SendScreenStreamUPC stream;
    ScreenParamType param;
    param.bVideo = true;
    if (client.Connect("127.0.4.201", 1234, 5) != 0 || client.Login("bench", "1234") != 0 ||
        client.OpenStream(&stream, 0, false, true, 5) != 0 || stream.Start(&param, LAYOUT_AUTO) != 0 ||
        !param.VideoParam.bSecure) {
        state.SkipWithError("cannot start a secured stream");
        return;
    }
    std::string payload(size, '\x5a');
    VideoFrame frame;
    frame.SetData(payload.data(), nullptr);
    frame.SetDataSize(size);
    frame.SetCodecFormat(VIDEO_CODEC_H264);
    for (auto _ : state) {
        if (stream.SendVideo(&frame, 3, 10000) <= 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
} // namespace

BENCHMARK(SecuredFrameSend)->Arg(100 * 1000)->Arg(1000 * 1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
