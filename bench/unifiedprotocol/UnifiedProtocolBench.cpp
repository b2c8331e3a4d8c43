/*
 * Measures two paths of the packet protocol with Google Benchmark. The first writes one packet
 * through a `DefaultPacketChannel` over a paired `MemoryChannel` and reads it back through a
 * second channel, reporting throughput for binary payloads of 0, 64 KiB and 1 MiB. The second
 * sends a "base.showMessage" call between the two engines of an `EnginePair` and pumps until the
 * exchange settles. Each loop clears the buffers its side effects fill, so memory stays flat
 * across iterations.
 */
#include "fixtures/EnginePair.h"

#include "unifiedprotocol/core/Packet.h"
#include "unifiedprotocol/core/PacketChannelEventListener.h"

#include <benchmark/benchmark.h>

using namespace unifiedprotocol;

namespace
{

// Adds up the JSON and binary lengths of every packet it receives, so the reader's output is used.
// It ignores connect and disconnect events.
class CountingListener : public PacketChannelEventListener
{
public:
    void packetReceived(Packet* packet) override { bytes += packet->jsonLength + packet->binaryLength; }
    void connectedEvent() override { }
    void disconnectedEvent(std::string) override { }
    uint64_t bytes = 0;
};

// One frame written by one packet channel and read back by another.
void BM_FrameWriteAndRead(benchmark::State& state)
{
    FakePlatform platform;
    auto* a = new MemoryChannel;
    auto* b = new MemoryChannel;
    MemoryChannel::pair(*a, *b);
    DefaultPacketChannel writer(&platform, a);
    DefaultPacketChannel reader(&platform, b);
    CountingListener listener;
    reader.setEventListener(&listener);
    writer.connect();
    std::string json(200, 'j');
    // `state.range(0)` is the binary size that the `BENCHMARK` line registers: 0, 65536 or 1048576
    // bytes.
    std::string binary(static_cast<size_t>(state.range(0)), 'b');
    Packet packet;
    packet.json = &json[0];
    packet.jsonLength = static_cast<uint32_t>(json.size());
    // An empty payload is sent as nullptr with length 0, not as a pointer into an empty string.
    packet.binary = binary.empty() ? nullptr : &binary[0];
    packet.binaryLength = static_cast<uint32_t>(binary.size());
    for (auto _ : state) {
        writer.sendPacket(&packet);
        reader.readyReadEvent();
        // The writer's side keeps what it wrote, so it is cleared after each read to keep it from
        // growing with the iteration count.
        a->written.clear();
    }
    // Throughput counts the payload only, without framing: with Arg(65536), each iteration counts
    // 200 + 65536 = 65736 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (json.size() + binary.size()));
}
BENCHMARK(BM_FrameWriteAndRead)->Arg(0)->Arg(64 * 1024)->Arg(1024 * 1024);

// "base.showMessage" from a connected client to a server and its "OK" back.
void BM_ShowMessageRoundTrip(benchmark::State& state)
{
    EnginePair pair;
    pair.connect();
    pair.clientEvents.baseModule->setEventListener(&pair.clientBase);
    pair.serverEvents.baseModule->setEventListener(&pair.serverBase);
    Capability caps;
    caps.canShowMessages = true;
    pair.serverEvents.baseModule->setCapability(caps);
    pair.clientEvents.baseModule->setCapability(Capability());
    // Pumps once before timing, so the exchange started by setting listeners and capabilities is
    // not counted in the loop.
    pair.pump();
    ShowMessageParams message;
    message.message = "Sharing starts";
    for (auto _ : state) {
        pair.clientEvents.baseModule->showMessage(message, nullptr);
        pair.pump();
        // Every buffer the round trip appends to is emptied, so each iteration starts from the
        // same state.
        pair.clientBytes->written.clear();
        pair.serverBytes->written.clear();
        pair.serverBase.shown.clear();
        pair.clientBase.replies.clear();
        pair.clientBase.events.clear();
        pair.serverBase.events.clear();
        pair.platform.lines.clear();
    }
}
BENCHMARK(BM_ShowMessageRoundTrip);

} // namespace
