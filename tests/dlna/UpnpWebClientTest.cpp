/*
 * Drives ILibWebClient against a local FakeRenderer while ChainRunner runs the chain on its own
 * thread. The tests cover body framings, pipelining on one connection, odd response shapes,
 * failures, cancellation, deletion, shutdown, races with idle connections, and Range text parsing.
 * Each request carries a heap Pending that points at a Responses sink. On the chain thread,
 * onResponse counts its calls, turns the final call into an Outcome, frees the Pending, and then
 * bumps the sink's counter. The test thread waits on that sink, either by polling count() or by
 * spinning on Arrived.
 */
#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibWebClient.h"

#include "FakeRenderer.h"
#include "support/ChainRunner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// One finished response as its routine saw it.
struct Outcome
{
    // -100 is a marker meaning the routine never filled the field in.
    int Interrupt = -100;
    int Status = -100; // -1: no header
    std::string Body;
    // Counts every call to the routine for this request, including the final one.
    int Calls = 0;
};

struct Responses
{
    std::mutex Lock;
    std::vector<Outcome> Done;
    // count() and at() take the lock because onResponse pushes from the chain thread. at() returns
    // a copy, so the caller keeps no reference into a vector that may grow.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Done.size();
    }
    Outcome at(size_t i)
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Done.at(i);
    }
    // Spins until the answer arrives, so the next request can go within a
    // microsecond of it (a sleep or a wake-up would blur that moment).
    bool spinForCount(size_t n, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Arrived.load() < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    // This is raised only after the push, so once it reads n, Done holds at least n outcomes.
    std::atomic<size_t> Arrived{0};
};

struct Pending
{
    Responses* Sink;
    int Calls = 0;
};

// This runs on the chain thread. Calls with done == 0 are only counted; the call with done set
// records the outcome and frees the Pending.
void onResponse(ILibWebClient_StateObject*, int interrupt, ILibHTTPPacket* header, char* body, int* consumed,
                int length, int done, void* user1, void*, int*)
{
    auto* pending = static_cast<Pending*>(user1);
    ++pending->Calls;
    *consumed = 0; // like the control point: everything arrives with the last call
    if (done == 0)
        return;
    Outcome outcome;
    outcome.Interrupt = interrupt;
    outcome.Status = header != nullptr ? header->StatusCode : -1;
    if (body != nullptr && length > 0)
        outcome.Body.assign(body, static_cast<size_t>(length));
    // Calls is read before the Pending is deleted.
    outcome.Calls = pending->Calls;
    // The sink pointer is taken out first because the Pending is freed on the next line.
    Responses* sink = pending->Sink;
    delete pending;
    {
        std::lock_guard<std::mutex> lock(sink->Lock);
        sink->Done.push_back(outcome);
    }
    // The counter is bumped after the push under the lock, so a spinning reader that sees it can
    // already read the Outcome.
    ++sink->Arrived;
}

sockaddr_in loopbackTo(int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// Builds a request line and Host header, then pipelines the request to loopback. The Pending
// handed over is deleted by onResponse on the final call. The returned token lets a test cancel
// the request.
ILibWebClient_RequestToken* get(ILibWebClient* client, int port, const std::string& path, Responses& sink,
                                const char* method = "GET")
{
    ILibHTTPPacket* packet = ILibCreateEmptyPacket();
    ILibSetDirective(packet, method, static_cast<int>(std::strlen(method)), path.c_str(),
                     static_cast<int>(path.size()));
    ILibSetVersion(packet, "1.1", 3);
    ILibAddHeaderLine(packet, "HOST", 4, "127.0.0.1", 9);
    const sockaddr_in to = loopbackTo(port);
    return ILibWebClient_PipelineRequest(client, &to, packet, onResponse, new Pending{&sink}, nullptr);
}

class WebClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The client is created inside the runner's setup callback, so it belongs to that chain.
        runner = std::make_unique<ChainRunner>([this](ILibChain* chain) { client = ILibCreateWebClient(4, chain); });
    }
    // Resetting the runner ends the chain before `sink` is destroyed. Members go in reverse order,
    // so without this the sink would die first.
    void TearDown() override { runner.reset(); }

    std::unique_ptr<ChainRunner> runner;
    ILibWebClient* client = nullptr;
    Responses sink;
};

} // namespace

TEST_F(WebClientTest, LengthChunkedAndCloseDelimitedBodiesAllArriveWhole)
{
    // One client serves three renderers in turn; `before` picks out this round's outcome.
    for (auto framing : {FakeRenderer::BodyFraming::Length, FakeRenderer::BodyFraming::Chunked,
                         FakeRenderer::BodyFraming::CloseDelimited}) {
        FakeRenderer::Options options;
        options.Framing = framing;
        FakeRenderer renderer(options);
        ASSERT_TRUE(renderer.start());
        const size_t before = sink.count();
        get(client, renderer.port(), "/description.xml", sink);
        ASSERT_TRUE(waitFor([&] { return sink.count() == before + 1; }));
        const Outcome outcome = sink.at(before);
        EXPECT_EQ(outcome.Status, 200) << static_cast<int>(framing);
        EXPECT_NE(outcome.Body.find("<friendlyName>Scripted Renderer</friendlyName>"), std::string::npos);
        // A body that ends in "</root>\n" shows that no framing cut it short.
        EXPECT_EQ(outcome.Body.substr(outcome.Body.size() - 8), "</root>\n") << static_cast<int>(framing);
    }
}

TEST_F(WebClientTest, RequestsToOneServerShareAConnectionOneAtATime)
{
    FakeRenderer renderer(FakeRenderer::Options{});
    ASSERT_TRUE(renderer.start());
    get(client, renderer.port(), "/AVTransport/scpd.xml", sink);
    get(client, renderer.port(), "/RenderingControl/scpd.xml", sink);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 2; }));
    const auto requests = renderer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Target, "/AVTransport/scpd.xml");
    EXPECT_EQ(requests[1].Target, "/RenderingControl/scpd.xml");
    // Both requests are expected to arrive on the same renderer connection, one after the other.
    EXPECT_EQ(requests[0].Connection, requests[1].Connection);
    EXPECT_NE(sink.at(1).Body.find("SetVolume"), std::string::npos);
}

TEST_F(WebClientTest, OddResponseShapes)
{
    FakeRenderer renderer(FakeRenderer::Options{});
    ASSERT_TRUE(renderer.start());
    struct Case
    {
        const char* path;
        std::string bytes;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        // HTTP/1.1 without length, chunking or close: an empty body, at once.
        {"/bare", "HTTP/1.1 200 OK\r\n\r\n", 200, ""},
        // An interim 100 is skipped; the routine hears the final answer only.
        {"/interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
        {"/nocontent", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, ""},
        {"/ext", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;a=b\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 200,
         "abc"},
    };
    // In the "/ext" case, the chunk extension ";a=b" and the trailer line are expected to be
    // dropped, leaving "abc".
    for (const Case& c : cases) {
        FakeRenderer::Reply reply;
        reply.Bytes = c.bytes;
        renderer.setRoute(c.path, reply);
        const size_t before = sink.count();
        get(client, renderer.port(), c.path, sink);
        ASSERT_TRUE(waitFor([&] { return sink.count() == before + 1; })) << c.path;
        const Outcome outcome = sink.at(before);
        EXPECT_EQ(outcome.Status, c.status) << c.path;
        EXPECT_EQ(outcome.Body, c.body) << c.path;
        EXPECT_EQ(outcome.Interrupt, ILibWebClient_INTERRUPT_NONE) << c.path;
    }
    EXPECT_EQ(sink.at(1).Calls, 1); // the 100 reached nobody
}

TEST_F(WebClientTest, FailuresEndEveryRequestWithoutAHeader)
{
    // The renderer is started and then destroyed, so nothing listens on its port and the connect
    // is expected to fail.
    int refusedPort = 0;
    {
        FakeRenderer closed(FakeRenderer::Options{});
        ASSERT_TRUE(closed.start());
        refusedPort = closed.port();
    }
    get(client, refusedPort, "/x", sink);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 1; }));
    // A failed connect is expected to end the request as a destroyed session with no header.
    EXPECT_EQ(sink.at(0).Interrupt, ILibWebClient_INTERRUPT_SESSION_DESTROYED);
    EXPECT_EQ(sink.at(0).Status, -1);

    FakeRenderer renderer(FakeRenderer::Options{});
    ASSERT_TRUE(renderer.start());
    FakeRenderer::Reply silent;
    silent.Silent = true;
    renderer.setRoute("/silent", silent);
    FakeRenderer::Reply huge;
    // This length does not fit in an int, and the request is expected to end without a header.
    huge.Bytes = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc";
    renderer.setRoute("/huge", huge);
    FakeRenderer::Reply cut;
    cut.Bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part";
    // The server closes after 9 of the 100 promised bytes, so the body is expected to be treated
    // as a failure.
    cut.CloseAfter = true;
    renderer.setRoute("/cut", cut);

    // 300 ms makes the silent route fail quickly instead of waiting out the default.
    ILibWebClient_SetResponseTimeout(client, 300);
    get(client, renderer.port(), "/silent", sink);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 2; }));
    EXPECT_EQ(sink.at(1).Status, -1);
    get(client, renderer.port(), "/huge", sink);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 3; }));
    EXPECT_EQ(sink.at(2).Status, -1);
    get(client, renderer.port(), "/cut", sink);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 4; }));
    EXPECT_EQ(sink.at(3).Status, -1);
    // The session still works after all of that, with the usual time-out: the
    // short one was for the silent renderer, and a loaded machine can miss it.
    ILibWebClient_SetResponseTimeout(client, ILibWebClient_DefaultResponseTimeoutMs);
    get(client, renderer.port(), "/description.xml", sink);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 5; }));
    EXPECT_EQ(sink.at(4).Status, 200);
}

TEST_F(WebClientTest, CancellingTheRequestInFlightReconnectsForTheRest)
{
    FakeRenderer renderer(FakeRenderer::Options{});
    ASSERT_TRUE(renderer.start());
    FakeRenderer::Reply silent;
    silent.Silent = true;
    renderer.setRoute("/silent", silent);
    // The token of the first request is kept for cancelling; the second is queued behind it.
    ILibWebClient_RequestToken* token = get(client, renderer.port(), "/silent", sink);
    get(client, renderer.port(), "/description.xml", sink);
    // Waiting until the renderer holds the first request makes the cancel hit a request already
    // sent.
    ASSERT_TRUE(renderer.waitForRequests(1, 5000));
    ILibWebClient_CancelRequest(token);
    ASSERT_TRUE(waitFor([&] { return sink.count() == 2; }));
    EXPECT_EQ(sink.at(0).Status, -1);
    EXPECT_EQ(sink.at(1).Status, 200);
    const auto requests = renderer.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request is expected on a new connection, because the cancelled one took its
    // connection with it.
    EXPECT_NE(requests[0].Connection, requests[1].Connection);
}

TEST_F(WebClientTest, DeletedRequestsHearCodeSix)
{
    FakeRenderer renderer(FakeRenderer::Options{});
    ASSERT_TRUE(renderer.start());
    FakeRenderer::Reply silent;
    silent.Silent = true;
    renderer.setRoute("/silent", silent);
    get(client, renderer.port(), "/silent", sink);
    get(client, renderer.port(), "/description.xml", sink);
    ASSERT_TRUE(renderer.waitForRequests(1, 5000));
    // Deleting by host and port is expected to end both the request in flight and the one queued
    // behind it.
    ILibWebClient_DeleteRequests(client, "127.0.0.1", renderer.port());
    ASSERT_TRUE(waitFor([&] { return sink.count() == 2; }));
    EXPECT_EQ(sink.at(0).Interrupt, ILibWebClient_INTERRUPT_DELETED);
    EXPECT_EQ(sink.at(1).Interrupt, ILibWebClient_INTERRUPT_DELETED);
}

// As the chain ends every waiting request hears code 5. A routine that then
// queues another (a next step, a retry) is refused and keeps what it handed
// over; it is not called for the refused one, so even a routine that queues
// again on every failure stops.
TEST_F(WebClientTest, RequestsQueuedWhileTheClientIsDestroyedAreRefused)
{
    FakeRenderer renderer(FakeRenderer::Options{});
    ASSERT_TRUE(renderer.start());
    FakeRenderer::Reply silent;
    silent.Silent = true;
    renderer.setRoute("/silent", silent);
    struct Retry
    {
        ILibWebClient* Client = nullptr;
        int Port = 0;
        int Queued = 0; // accepted by the client
        int Ended = 0; // their routine ran with done
        std::vector<int> Interrupts;
        int Refused = 0;
    } retry;
    retry.Client = client;
    retry.Port = renderer.port();
    struct Local
    {
        static void queue(Retry* r)
        {
            ILibHTTPPacket* packet = ILibCreateEmptyPacket();
            ILibSetDirective(packet, "GET", 3, "/silent", 7);
            ILibSetVersion(packet, "1.1", 3);
            const sockaddr_in to = loopbackTo(r->Port);
            if (ILibWebClient_PipelineRequest(r->Client, &to, packet, routine, r, nullptr) != nullptr)
                ++r->Queued;
            else
                ++r->Refused;
        }
        static void routine(ILibWebClient_StateObject*, int interrupt, ILibHTTPPacket* header, char*, int*, int,
                            int done, void* user1, void*, int*)
        {
            auto* r = static_cast<Retry*>(user1);
            if (done == 0)
                return;
            ++r->Ended;
            r->Interrupts.push_back(interrupt);
            if (header == nullptr && r->Queued + r->Refused < 50) // bounded should the client call back
                queue(r);
        }
    };
    // The first request is queued from the chain thread, where the routine will later queue again.
    ASSERT_TRUE(runner->onChain([&] { Local::queue(&retry); }));
    ASSERT_TRUE(renderer.waitForRequests(1, 5000));
    // Destroying the chain ends the silent request as a destroyed session. Its routine then tries
    // to queue again, and the client is expected to refuse that, so Queued stays 1 and Refused
    // becomes 1.
    runner.reset();
    EXPECT_EQ(retry.Queued, 1);
    EXPECT_EQ(retry.Ended, retry.Queued); // none left that no routine will end
    EXPECT_EQ(retry.Interrupts, std::vector<int>{ILibWebClient_INTERRUPT_SESSION_DESTROYED});
    EXPECT_EQ(retry.Refused, 1);
}

// Queues requests one after another from the test thread, each within a
// pause of the previous answer that grows a quarter microsecond a round: the
// rounds walk the next request across the moments at which the chain thread
// lets the idle connection go (parks it, or hears the server close it).
TEST_F(WebClientTest, RequestsQueuedAsTheirConnectionIsLetGoAreAnsweredAndSentOnce)
{
    constexpr int kRounds = 300;
    constexpr int kPauseSteps = 200; // 0 to 50 us
    struct Case
    {
        const char* name;
        bool serverCloses;
    };
    for (const Case& c : {Case{"parked by the client", false}, Case{"closed by the server", true}}) {
        FakeRenderer renderer(FakeRenderer::Options{});
        ASSERT_TRUE(renderer.start());
        FakeRenderer::Reply reply;
        reply.Bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        reply.CloseAfter = c.serverCloses;
        renderer.setRoute("/ping", reply);
        Responses answers;
        for (int round = 0; round < kRounds; ++round) {
            // The pause is 250 ns times (round % 200). For example, round 203 waits 3 × 250 = 750
            // ns, and round 199 waits 49.75 us.
            const auto resume =
                std::chrono::steady_clock::now() + std::chrono::nanoseconds(250 * (round % kPauseSteps));
            // A busy wait is used because sleeping could overshoot pauses this short by far.
            while (std::chrono::steady_clock::now() < resume) { }
            get(client, renderer.port(), "/ping", answers);
            // A request left behind would end only by the response time-out.
            ASSERT_TRUE(answers.spinForCount(static_cast<size_t>(round) + 1,
                                             std::chrono::milliseconds(ILibWebClient_DefaultResponseTimeoutMs)))
                << c.name << ", round " << round;
            ASSERT_EQ(answers.at(static_cast<size_t>(round)).Status, 200) << c.name << ", round " << round;
        }
        // A server that keeps its connections hears every request once.
        if (!c.serverCloses) {
            // The count is checked only when the renderer keeps connections open.
            EXPECT_EQ(renderer.requestCount(), static_cast<size_t>(kRounds)) << c.name;
        }
    }
}

// Parses Range texts against a total of 1000 bytes, then parses Content-Range texts.
TEST(UpnpWebClientRanges, RangeAndContentRangeTexts)
{
    struct Case
    {
        const char* text;
        int result;
        long start;
        long length;
    };
    // Traces: "bytes=100-" gives start 100 and length 1000 - 100 = 900. "bytes=-100" takes the
    // last 100 bytes, so start is 900. A start at or past the total returns 1, and malformed text
    // returns 2; in both cases start and length stay -1.
    const Case cases[] = {
        {"bytes=0-99", 0, 0, 100}, {"bytes=100-", 0, 100, 900}, {"bytes=-100", 0, 900, 100}, {"bytes=1000-", 1, -1, -1},
        {"items=0-1", 2, -1, -1},  {"bytes=1-2-3", 2, -1, -1},  {"bytes=x-1", 2, -1, -1},
    };
    for (const Case& c : cases) {
        long start = -1;
        long length = -1;
        EXPECT_EQ(ILibWebClient_Parse_Range(c.text, &start, &length, 1000), c.result) << c.text;
        EXPECT_EQ(start, c.start) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    int a = 0, b = 0, t = 0;
    // The end of a Content-Range is inclusive, so "0-99" gives b = 99, not a length of 100.
    ILibWebClient_Parse_ContentRange("bytes 0-99/1000", &a, &b, &t);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 99);
    EXPECT_EQ(t, 1000);
    ILibWebClient_Parse_ContentRange("bytes 0-99/*", &a, &b, &t);
    // An unknown total "*" is expected to come back as -1.
    EXPECT_EQ(t, -1);
}
