/*
 * Exercises the receive and send screen streams, first alone and then attached to a client
 * connected to a fake native receiver. Alone, calls either change local status or return error
 * codes. In the network tests, the fake's RPC layer returns each JSON-RPC request the stream sent
 * and can be given per-method handlers. The tests drive media connections from the fake's side
 * (WaitMedia, CloseMedia, SendOnMedia) and watch the stream through its status and connection
 * queries. The loss tests subclass the send stream so its OnDisconnect report can count itself and
 * then destroy, reopen or outlive the stream; they check that each loss is reported once and never
 * races destruction. Each network test binds its own loopback address.
 */
#include "FakeNativeRpc.h"
#include "NativeTestSupport.h"
#include "mirroring/RecvScreenStream.h"
#include "mirroring/Reflexon2ClientToV2.h"
#include "mirroring/SendScreenStream.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace Reflexon2;

TEST(ScreenStreamOps, StreamsWithoutAClientActLocally)
{
    // Without a client, a full-frame request returns the code below, while Start, Pause and Resume
    // return 0 and move the status between the value seen after Start (1) and after Pause (2).
    RecvScreenStream recv;
    EXPECT_EQ(recv.RequestFullFrame(100), -6527004);
    ScreenParamType p;
    p.bVideo = true;
    EXPECT_EQ(recv.Start(&p), 0);
    EXPECT_EQ(recv.GetStreamStatus(), 1);
    EXPECT_EQ(recv.Pause(), 0);
    EXPECT_EQ(recv.GetStreamStatus(), 2);
    EXPECT_EQ(recv.Resume(), 0);
    EXPECT_EQ(recv.GetStreamStatus(), 1);
    EXPECT_EQ(recv.RequestMute(true), 0);
    // A null target for a gender change returns the same code on both stream kinds.
    EXPECT_EQ(recv.ChangeGenderToSendScreenStream(nullptr), -6527011);

    SendScreenStream send;
    // Volume returns an error without a client, yet Pause and Resume still succeed and move the
    // status as on the receive stream.
    EXPECT_EQ(send.VolumeNotification(30), -6528001);
    EXPECT_EQ(send.Pause(), 0);
    EXPECT_EQ(send.GetStreamStatus(), 2);
    EXPECT_EQ(send.Resume(), 0);
    EXPECT_EQ(send.GetStreamStatus(), 1);
    // Stop puts the status back to 0, the same value a freshly opened stream shows.
    send.Stop(0);
    EXPECT_EQ(send.GetStreamStatus(), 0);
    EXPECT_EQ(send.ChangeGenderToRecvScreenStream(nullptr), -6527011);
    // Closing twice is allowed; afterwards the status reads 200, the value the loss tests wait for
    // once both connections are gone.
    send.CloseStream();
    send.CloseStream();
    EXPECT_EQ(send.GetStreamStatus(), 200);
}

using ScreenStreamOpsNet = ShortTimings;

TEST_F(ScreenStreamOpsNet, RequestsTravelAsJsonRpc)
{
    fakenative::Options options;
    options.address = "127.0.2.150";
    options.keepAliveMs = 100;
    fakenative::FakeNativeReceiver fake(options);
    ASSERT_TRUE(fake.Start());
    // WaitMethod returns the matching request as JSON if it arrives within the given milliseconds,
    // and a null value otherwise.
    fakenative::FakeNativeRpc rpc(fake, {});
    Reflexon2ClientToV2 client;
    ASSERT_EQ(client.Connect("127.0.2.150", 1234, 5), 0);
    SendScreenStream send;
    // The third argument is true for send streams and false for receive streams in these tests;
    // the status reads 0 right after opening.
    ASSERT_EQ(client.OpenStream(&send, 2, true, true, 5), 0);
    EXPECT_EQ(send.GetStreamStatus(), 0);
    EXPECT_EQ(send.VolumeNotification(250), 0);
    // 250 is out of range and reaches the receiver as nVolume 100.
    EXPECT_EQ(rpc.WaitMethod("VolumeNotification", 1000)["params"]["nVolume"].asInt(), 100);
    EXPECT_EQ(send.ChangeLayout(LAYOUT_TOP_LEFT), 0);
    // LAYOUT_TOP_LEFT reaches the receiver as nLayoutAction 1.
    EXPECT_EQ(rpc.WaitMethod("ChangeLayout", 1000)["params"]["nLayoutAction"].asInt(), 1);
    // Pause sets the status to 2 and tells the receiver with a PauseSend request.
    EXPECT_EQ(send.Pause(), 0);
    EXPECT_EQ(send.GetStreamStatus(), 2);
    EXPECT_FALSE(rpc.WaitMethod("PauseSend", 1000).isNull());
    // A refusal comes back to the stream, which stays paused.
    rpc.Handle("ResumeSend", [](const Json::Value&, Json::Value&, Json::Value& error) {
        // Filling error and returning true makes the fake answer ResumeSend with this error
        // instead of a result.
        error["code"] = -6527007;
        error["message"] = "busy";
        return true;
    });
    // Resume hands the receiver's code back unchanged and leaves the status at 2.
    EXPECT_EQ(send.Resume(), -6527007);
    EXPECT_EQ(send.GetStreamStatus(), 2);
    PointerParamType pointer;
    pointer.id = 3;
    pointer.x = 10;
    pointer.y = 20;
    // Pointer fields travel nested under PointerParam; only y is checked.
    EXPECT_EQ(send.SendPointerNotification(pointer), 0);
    const Json::Value pointerJson = rpc.WaitMethod("SendPointerNotification", 1000);
    EXPECT_EQ(pointerJson["params"]["PointerParam"]["y"].asInt(), 20);
    EXPECT_EQ(send.SetRetransmit(true), 0);
    EXPECT_TRUE(rpc.WaitMethod("SetRetransmit", 1000)["params"]["bRetransmit"].asBool());

    // Disconnect must send DisconnectNotification to the receiver.
    client.Disconnect();
    EXPECT_FALSE(rpc.WaitMethod("DisconnectNotification", 1000).isNull());
}

TEST_F(ScreenStreamOpsNet, ReadinessAndLostConnections)
{
    fakenative::Options options;
    options.address = "127.0.2.151";
    options.keepAliveMs = 100;
    fakenative::FakeNativeReceiver fake(options);
    ASSERT_TRUE(fake.Start());
    fakenative::FakeNativeRpc rpc(fake, {});
    // Each StartRecv is answered with the same ScreenParam it carried, so each Start below gets
    // back what it asked for.
    rpc.Handle("StartRecv", [](const Json::Value& params, Json::Value& result, Json::Value&) {
        result["ScreenParam"] = params["ScreenParam"];
        return true;
    });
    Reflexon2ClientToV2 client;
    ASSERT_EQ(client.Connect("127.0.2.151", 1234, 5), 0);

    // Receive streams on ids 1 to 3; after each Start the test waits until the fake holds that
    // stream's video (true) media connection.
    RecvScreenStream streams[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client.OpenStream(&streams[i], i + 1, false, true, 5), 0);
        ScreenParamType p;
        p.bVideo = true;
        ASSERT_EQ(streams[i].Start(&p), 0) << streams[i].GetErrorMessage();
        ASSERT_TRUE(fake.WaitMedia(i + 1, true, 2000));
    }
    const std::string picture(100, 'p');
    // Only stream 2 gets a frame, carrying a 100-byte picture.
    ASSERT_TRUE(fake.SendOnMedia(2, true, fakenative::VideoFrameBytes(0x08, 100, 7, 8, 8, 1, 1, 0, picture)));
    std::vector<bool> ready;
    // IsReadyToRecv fills ready with one flag per stream in the order given, waiting up to 2000;
    // only the second stream has data.
    EXPECT_TRUE(RecvScreenStream::IsReadyToRecv({&streams[0], &streams[1], &streams[2]}, ready, 2000));
    EXPECT_EQ(ready, (std::vector<bool>{false, true, false}));

    // Both connections must go before a send stream counts as closed.
    SendScreenStream send;
    ASSERT_EQ(client.OpenStream(&send, 9, true, true, 5), 0);
    // The test waits for the audio (false) connection so that closing it hits a live connection.
    ASSERT_TRUE(fake.WaitMedia(9, false, 2000));
    fake.CloseMedia(9, false);
    ASSERT_TRUE(eventually([&] { return !send.IsAudioConnected(); }));
    // With audio gone, the stream gets time to report a close it must not make; while video is
    // alive the status must still read 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(send.GetStreamStatus(), 0);
    fake.CloseMedia(9, true);
    // Closing video as well completes the loss, and the status reaches 200.
    EXPECT_TRUE(eventually([&] { return send.GetStreamStatus() == 200; }));
}

namespace
{
// A send stream whose loss report counts itself and then runs the test's
// action, which may destroy or reopen the stream.
class LossReportingStream : public SendScreenStream
{
public:
    // The counter is owned by the test and outlives the stream, so it stays readable after the
    // report deletes the stream.
    explicit LossReportingStream(std::atomic<int>& reports) : m_reports(reports) { }
    // Detaching in the derived destructor happens while the object is still a LossReportingStream,
    // before its base part is torn down.
    ~LossReportingStream() override { DetachConnections(); }
    void OnDisconnect() override
    {
        // The base report runs first, so the status already reads 200 when onLoss runs; the
        // destroy-wait test checks this from inside its action.
        SendScreenStream::OnDisconnect();
        ++m_reports;
        // Counting comes before onLoss because onLoss may delete this, and no member may be
        // touched after it.
        if (onLoss)
            onLoss(this);
    }
    // It is set before the stream is opened and called with the stream itself, which it may delete
    // or reopen.
    std::function<void(LossReportingStream*)> onLoss;

private:
    std::atomic<int>& m_reports;
};

struct LossSession
{
    // Members are built in declaration order, so fake exists before rpc binds to it; Options is
    // static so it can build the fake's options inside the initializer list.
    explicit LossSession(const char* address) : fake(Options(address)), rpc(fake, {})
    {
        // ok is true only if the fake started and the client connected; each test asserts it
        // first.
        ok = fake.Start() && client.Connect(address, 1234, 5) == 0;
    }
    static fakenative::Options Options(const char* address)
    {
        fakenative::Options options;
        options.address = address;
        options.keepAliveMs = 100;
        return options;
    }
    // Opens a send stream and waits for both of its media connections to reach the fake, so later
    // CloseMedia calls close live connections.
    bool Open(ScreenStream* stream, int id)
    {
        return client.OpenStream(stream, id, true, true, 5) == 0 && fake.WaitMedia(id, true, 2000) &&
            fake.WaitMedia(id, false, 2000);
    }
    fakenative::FakeNativeReceiver fake;
    fakenative::FakeNativeRpc rpc;
    // Declared last, so the client is destroyed first, before rpc and fake.
    Reflexon2ClientToV2 client;
    bool ok = false;
};
} // namespace

// The receiver closes both media connections at once: the loss is reported
// once, with no lock held, and the owner may destroy the stream from the
// report (its connections' threads then leave without touching it).
TEST_F(ScreenStreamOpsNet, TheOwnerMayDestroyAStreamFromItsLossReport)
{
    LossSession s("127.0.2.152");
    ASSERT_TRUE(s.ok);
    // Five rounds on one session, each on a new stream id, show that the client keeps working
    // after each stream deletes itself.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> reports{0};
        std::atomic<bool> destroyed{false};
        // The stream is allocated with new because its own loss report deletes it.
        auto* stream = new LossReportingStream(reports);
        stream->onLoss = [&](LossReportingStream* self) {
            // This function object goes with the stream: nothing captured is read after.
            std::atomic<bool>* done = &destroyed;
            // Deleting self also destroys onLoss and this closure inside it; only the pointer
            // copied above is used after this line.
            delete self;
            *done = true;
        };
        ASSERT_TRUE(s.Open(stream, 9 + round));
        // The order of the two closes alternates between rounds, so both orders must give exactly
        // one report.
        s.fake.CloseMedia(9 + round, round % 2 == 0);
        s.fake.CloseMedia(9 + round, round % 2 != 0);
        ASSERT_TRUE(eventually([&] { return destroyed.load(); }, 2000)) << "no loss report";
        EXPECT_EQ(reports.load(), 1);
    }
    // The client goes on serving streams.
    std::atomic<int> reports{0};
    // This stream is declared after the session, so it is destroyed, and detached, before the
    // session goes away.
    LossReportingStream next(reports);
    EXPECT_TRUE(s.Open(&next, 20));
    EXPECT_EQ(next.GetStreamStatus(), 0);
}

// The owner reopens the stream from its loss report: the stream runs again
// and a later loss is reported again.
TEST_F(ScreenStreamOpsNet, TheOwnerMayReopenAStreamFromItsLossReport)
{
    LossSession s("127.0.2.153");
    ASSERT_TRUE(s.ok);
    std::atomic<int> reports{0};
    std::atomic<int> reopened{0};
    LossReportingStream stream(reports);
    stream.onLoss = [&](LossReportingStream* self) {
        // reports is already 1 inside the first report, since OnDisconnect counts before calling
        // onLoss. The stream is reopened on id 19 only then, so the second loss ends it for good.
        if (reports == 1 && s.client.OpenStream(self, 19, true, true, 5) == 0)
            ++reopened;
    };
    ASSERT_TRUE(s.Open(&stream, 9));
    s.fake.CloseMedia(9, false);
    s.fake.CloseMedia(9, true);
    ASSERT_TRUE(eventually([&] { return reopened.load() == 1; }, 2000));
    // The reopened stream must get both media connections back on the new id.
    ASSERT_TRUE(s.fake.WaitMedia(19, true, 2000) && s.fake.WaitMedia(19, false, 2000));
    EXPECT_TRUE(stream.IsVideoConnected() && stream.IsAudioConnected());
    EXPECT_EQ(stream.GetStreamStatus(), 0);

    // The second loss closes the connections in the other order; it must be reported again and
    // leave the status at 200.
    s.fake.CloseMedia(19, true);
    s.fake.CloseMedia(19, false);
    EXPECT_TRUE(eventually([&] { return reports.load() == 2; }, 2000));
    EXPECT_TRUE(eventually([&] { return stream.GetStreamStatus() == 200; }));
}

// Another thread destroying the stream while its loss report runs waits for
// the report to end, so the report never runs on a destroyed stream.
TEST_F(ScreenStreamOpsNet, DestroyingAStreamWaitsForItsRunningLossReport)
{
    LossSession s("127.0.2.154");
    ASSERT_TRUE(s.ok);
    std::atomic<int> reports{0};
    std::atomic<bool> inReport{false};
    std::atomic<bool> reportDone{false};
    // The main thread deletes this stream while its report is still running on another thread.
    auto* stream = new LossReportingStream(reports);
    stream->onLoss = [&](LossReportingStream* self) {
        inReport = true;
        // The 200 ms sleep keeps the report running while the main thread calls delete.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(self->GetStreamStatus(), 200);
        reportDone = true;
    };
    ASSERT_TRUE(s.Open(stream, 9));
    s.fake.CloseMedia(9, true);
    s.fake.CloseMedia(9, false);
    ASSERT_TRUE(eventually([&] { return inReport.load(); }, 2000));
    // Delete must block until the report returns; reportDone is read right afterwards, with no
    // waiting.
    delete stream;
    EXPECT_TRUE(reportDone.load()) << "the stream was destroyed under its running loss report";
    EXPECT_EQ(reports.load(), 1);
}

namespace
{
// A send stream that keeps the parameters a receiver asked for.
class AskedParams : public SendScreenStream
{
public:
    // Keeps only the video part of each request, in arrival order.
    bool OnRequestChangeScreenParam(ScreenParamType param) override
    {
        // The lock is needed because the test thread polls asked() while requests arrive.
        std::lock_guard<std::mutex> lock(m_lock);
        m_asked.push_back(param.VideoParam);
        return true;
    }
    std::vector<VideoParamType> asked()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Returns a copy made under the lock, so callers can index it without holding the lock.
        return m_asked;
    }

private:
    std::mutex m_lock;
    std::vector<VideoParamType> m_asked;
};
} // namespace

// The fake receiver that shows each layout at its own size answers a layout
// change by asking for that layout's parameters: a quarter in JPEG, the whole
// screen in H.264.
TEST_F(ScreenStreamOpsNet, FakeAsksForEachLayoutsScreen)
{
    fakenative::Options options;
    options.address = "127.0.2.209";
    options.keepAliveMs = 100;
    fakenative::FakeNativeReceiver fake(options);
    ASSERT_TRUE(fake.Start());
    fakenative::RpcOptions rpcOptions;
    // The fake's screen is 1280x720, so a quarter layout asks for half of each side: 640x360.
    rpcOptions.changeScreenWidth = 1280;
    rpcOptions.changeScreenHeight = 720;
    fakenative::FakeNativeRpc rpc(fake, rpcOptions);
    Reflexon2ClientToV2 client;
    ASSERT_EQ(client.Connect("127.0.2.209", 1234, 5), 0);
    AskedParams send;
    ASSERT_EQ(client.OpenStream(&send, 2, true, true, 5), 0);

    const struct
    {
        LayoutActionTypeEnum layout;
        unsigned short width, height;
        VIDEO_CODEC_FORMAT codec;
    } cases[] = {{LAYOUT_TOP_LEFT, 640, 360, VIDEO_CODEC_JPEG},
                 {LAYOUT_FULL_SCREEN, 1280, 720, VIDEO_CODEC_H264},
                 {LAYOUT_BOTTOM_RIGHT, 640, 360, VIDEO_CODEC_JPEG},
                 {LAYOUT_AUTO, 1280, 720, VIDEO_CODEC_H264}};
    // n counts the requests already checked; each case waits for one more request before reading
    // it.
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.layout));
        EXPECT_EQ(send.ChangeLayout(c.layout), 0);
        ASSERT_TRUE(eventually([&] { return send.asked().size() > n; }));
        const VideoParamType asked = send.asked()[n++];
        EXPECT_EQ(asked.usWidth, c.width);
        EXPECT_EQ(asked.usHeight, c.height);
        EXPECT_EQ(asked.VideoCodec, c.codec);
    }
    client.Disconnect();
}
