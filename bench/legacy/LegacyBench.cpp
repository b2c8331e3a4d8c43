// Image-block packet assembly and the loopback send path of the legacy
// image channel, against the fake receiver.
#include "FakeLegacyReceiver.h"
#include "legacy/IBSender.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <string>

namespace
{

// Times packet assembly alone, with no socket: the one packet string is refilled on every call.
// The byte rate counts image bytes, for images of 10 KiB and 1 MiB.
void BM_PacketizeImage(benchmark::State& state)
{
    IBSender sender;
    const std::string image(static_cast<size_t>(state.range(0)), 'i');
    std::string packet;
    for (auto _ : state) {
        sender.PacketizeImpl(packet, image.data(), static_cast<int>(image.size()), 0, 0, 1920, 1080, 7, 1, 1, 0);
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PacketizeImage)->Arg(10 * 1024)->Arg(1024 * 1024);

void BM_SendImageOverLoopback(benchmark::State& state)
{
    FakeLegacyReceiver fake("127.0.1.250");
    if (!fake.StartImage(8080)) {
        state.SkipWithError("cannot listen on 127.0.1.250:8080");
        return;
    }
    IBSender sender;
    in_addr address;
    inet_pton(AF_INET, "127.0.1.250", &address);
    if (sender.OpenConnect(address, {8080}) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    const std::string image(static_cast<size_t>(state.range(0)), 'i');
    for (auto _ : state)
        sender.SendImageData(image.data(), static_cast<int>(image.size()), 0, 0, 1920, 1080, 7, 1920, 1080, 1, 0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SendImageOverLoopback)->Arg(100 * 1024)->Arg(1024 * 1024)->UseRealTime();

} // namespace
