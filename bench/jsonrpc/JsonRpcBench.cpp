// Cost of one control message through the JSON-RPC layer, and of one event
// through the event looper (post on this thread, delivery on the loop thread).
#include "common/reflexon3/EventLooper.h"
#include "common/unifiedprotocol/JsonMessage.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/writer.h>

#include <condition_variable>
#include <mutex>

using namespace unifiedprotocol;

namespace
{

JsonMessage typicalRequest()
{
    JsonMessage m;
    m.setMessageType(JSONRPC_REQUEST);
    m.setMethod("compositor.shareSource");
    m.setRequestId(JsonRpcID(4711u));
    Json::Value params;
    params["sourceID"] = "a3f1c2d4-screen-1";
    params["layout"] = 2;
    params["resolution"]["width"] = 1920;
    params["resolution"]["height"] = 1080;
    params["audio"] = true;
    m.setParams(params);
    return m;
}

void BM_GenerateRequest(benchmark::State& state)
{
    const JsonMessage m = typicalRequest();
    for (auto _ : state)
        benchmark::DoNotOptimize(m.toString());
}
BENCHMARK(BM_GenerateRequest);

void BM_ParseRequest(benchmark::State& state)
{
    const std::string text = typicalRequest().toString();
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonMessage(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRequest);

// One request written and read back through the wrapper, against the same
// work on jsoncpp alone (one reader and writer kept, the tree built in place):
// the wrapper's overhead is the ratio of the two.
void BM_RoundTrip(benchmark::State& state)
{
    const JsonMessage m = typicalRequest();
    for (auto _ : state) {
        const JsonMessage back(m.toString());
        benchmark::DoNotOptimize(back.getParams());
    }
}
BENCHMARK(BM_RoundTrip);

void BM_BareJsoncppRoundTrip(benchmark::State& state)
{
    Json::FastWriter writer;
    Json::Reader reader;
    const Json::Value params = typicalRequest().getParams();
    for (auto _ : state) {
        Json::Value root;
        root["jsonrpc"] = "2.0";
        root["method"] = "compositor.shareSource";
        root["id"] = 4711u;
        root["params"] = params;
        const std::string text = writer.write(root);
        Json::Value back;
        reader.parse(text.data(), text.data() + text.size(), back, false);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_BareJsoncppRoundTrip);

void BM_LooperPostAndDeliver(benchmark::State& state)
{
    Reflexon3::EventLooper looper;
    std::mutex mutex;
    std::condition_variable delivered;
    long count = 0;
    std::function<void(int, unsigned)> handler = [&](int, unsigned) {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        delivered.notify_one();
    };
    looper.regEvent(701, &handler);
    looper.start();
    long expected = 0;
    for (auto _ : state) {
        looper.postEvent(701, 1, 2u);
        ++expected;
        std::unique_lock<std::mutex> lock(mutex);
        delivered.wait(lock, [&] { return count == expected; });
    }
    looper.stop();
}
BENCHMARK(BM_LooperPostAndDeliver)->UseRealTime();

} // namespace
