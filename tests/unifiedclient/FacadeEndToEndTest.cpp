// The SDK facade with automatic protocol choice against a unified-protocol
// receiver made of the library's receiver roles, over loopback TLS and the
// encrypted media channels.

#include "UnifiedTestSupport.h"

#include "common/Logger.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "common/reflexon2/SenderProperty.h"
#include "mirroring/AudioFrame.h"
#include "mirroring/VideoFrame.h"
#include "sdk/Reflexon2ClientAll.h"
#include "sdk/SendScreenStreamAll.h"
#include "sdk/unified/MyUnifiedClient.h"
#include "sdk/unified/Reflexon2ClientUP.h"
#include "sdk/unified/SendScreenStreamUP.h"
#include "support/SecretLeak.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

using namespace Reflexon2;

namespace
{

ScreenParamType screenParam(VIDEO_CODEC_FORMAT codec, unsigned short width, unsigned short height)
{
    ScreenParamType param;
    param.bAudio = true;
    param.bVideo = true;
    param.VideoParam = VideoParamType(width, height, codec, 30, 1, 80, 0, false);
    param.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
    return param;
}

std::string pattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k)
        bytes[k] = static_cast<char>((seed * 131 + k * 7 + (k >> 8)) & 0xFF);
    return bytes;
}

struct FacadeEndToEndTest : testing::Test
{
    void SetUp() override
    {
        logPath = pki.pki.dir() + "/sdk.log";
        ASSERT_EQ(logger.Open(logPath.c_str(), LOGLEVEL_VERBOSE, false), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        // A test that stopped early still gives the captured streams back;
        // a failure's messages went into them too.
        const std::string text = fetched ? captured : allOutput();
        if (HasFailure())
            std::fprintf(stderr, "%s\n", text.c_str());
    }
    // Everything the run logged or printed.
    std::string allOutput()
    {
        fetched = true;
        logger.Close();
        std::string text = testing::internal::GetCapturedStdout();
        text += testing::internal::GetCapturedStderr();
        captured = text + readFile(logPath);
        return captured;
    }

    ReceiverPki pki;
    Logger logger;
    std::string logPath;
    std::string captured;
    bool fetched = false;
};

} // namespace

TEST_F(FacadeEndToEndTest, MirrorsVideoAudioImagesAndModerationToANullBoxReceiver)
{
    const std::string address = unifiedAddress(10);
    fakeunified::Options options = pki.options(address);
    options.files.push_back({"file-7", "Minutes", "the notes", pattern(300000, 7)});
    fakeunified::FakeUnifiedReceiver receiver(options);
    ASSERT_TRUE(receiver.Start());
    std::vector<std::string> sentVideo;
    std::vector<std::string> sentAudio;
    {
        Reflexon2ClientAll client;
        client.SetLogger(&logger);
        SenderProperty sender;
        const std::string name = "Meeting Room PC";
        sender.UserName = name.c_str();
        ASSERT_EQ(client.SetSenderProperty(&sender), 0);
        ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << client.GetErrorMessage();
        ASSERT_EQ(client.GetProtocolType(), PROTOCOL_UNIFIED);
        // With the null method the session counts as connected before the
        // receiver's connect reply, which names it, has arrived.
        BaseStationProperty property;
        ASSERT_TRUE(waitUntil([&] {
            return client.GetBaseStationProperty(&property) == 0 && !property.ModelName.empty();
        })) << client.GetErrorMessage();
        EXPECT_FALSE(property.RequestLoginCode);
        EXPECT_EQ(property.ModelName, "Fake Unified Receiver");
        EXPECT_EQ(property.VendorName, "Fake");
        EXPECT_EQ(property.ProductVer[1], 4);
        ASSERT_EQ(client.Login("presenter", ""), 0) << client.GetErrorMessage();
        EXPECT_EQ(receiver.UserName(), "Meeting Room PC");

        SendScreenStreamAll stream;
        ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0) << client.GetErrorMessage();
        ScreenParamType param = screenParam(VIDEO_CODEC_H264, 1280, 720);
        ASSERT_EQ(stream.Start(&param, LAYOUT_FULL_SCREEN), 0) << stream.GetErrorMessage();
        EXPECT_EQ(param.VideoParam.usWidth, 1920);
        EXPECT_EQ(param.VideoParam.usHeight, 1080);

        for (int i = 0; i < 100; ++i) {
            sentVideo.push_back(pattern(i == 50 ? 400000 : 200 + (i * 997) % 30000, i));
            VideoFrame frame;
            frame.SetCodecFormat(VIDEO_CODEC_H264);
            frame.SetData(sentVideo.back().data(), [] {});
            frame.SetDataSize(sentVideo.back().size());
            frame.SetWidth(1920);
            frame.SetHeight(1080);
            frame.SetTimestamp(1000u + 33u * static_cast<unsigned>(i));
            frame.SetType(i % 30 == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_NONE);
            ASSERT_EQ(stream.SendVideo(&frame, 3, 10000), 0) << stream.GetErrorMessage();
            frame.SetData(nullptr, nullptr);
        }
        for (int i = 0; i < 50; ++i) {
            sentAudio.push_back(pattern(4096, 1000 + i));
            AudioFrame audio;
            audio.SetCodecFormat(AUDIO_CODEC_PCM);
            audio.SetData(sentAudio.back().data(), [] {});
            audio.SetDataSize(sentAudio.back().size());
            ASSERT_EQ(stream.SendAudio(&audio), 0) << stream.GetErrorMessage();
            audio.SetData(nullptr, nullptr);
        }
        ASSERT_TRUE(waitUntil([&] { return receiver.Video().size() == 100 && receiver.Audio().size() == 50; }, 15000))
            << receiver.Video().size() << " frames, " << receiver.Audio().size() << " blocks";
        const auto video = receiver.Video();
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].data, sentVideo[i]) << "frame " << i;
            EXPECT_EQ(video[i].frameNumber, i + 1);
            EXPECT_EQ(video[i].formatCode, 1u);
            EXPECT_EQ(video[i].frameType, i % 30 == 0 ? 1u : 0u);
            EXPECT_EQ(video[i].timestamp, 1000u + 33u * i);
        }
        const auto audio = receiver.Audio();
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i].data, sentAudio[i]) << "block " << i;
            EXPECT_EQ(audio[i].trailer, 127u);
            EXPECT_EQ(audio[i].headerValue, 0u);
            EXPECT_EQ(audio[i].sampleRate, 44100u);
            EXPECT_EQ(audio[i].bits, 16u);
        }
        const auto paths = receiver.MediaPaths();
        ASSERT_EQ(paths.size(), 2u);
        EXPECT_NE(std::find(paths.begin(), paths.end(), receiver.SessionId() + "/1/2/video"), paths.end());
        EXPECT_NE(std::find(paths.begin(), paths.end(), receiver.SessionId() + "/1/2/audio"), paths.end());

        // A frame above what one media message holds is refused visibly.
        const std::string huge = pattern(1100000, 3);
        VideoFrame big;
        big.SetCodecFormat(VIDEO_CODEC_H264);
        big.SetData(huge.data(), [] {});
        big.SetDataSize(huge.size());
        EXPECT_EQ(stream.SendVideo(&big, 3, 10000), -6527014);
        big.SetData(nullptr, nullptr);

        // Images: the slideshow source shows the uploaded resource "0".
        ASSERT_EQ(stream.Stop(1000), 0);
        ASSERT_TRUE(waitUntil([&] { return receiver.Unshares() == 1; }));
        ScreenParamType jpegParam = screenParam(VIDEO_CODEC_JPEG, 1280, 720);
        ASSERT_EQ(stream.Start(&jpegParam, LAYOUT_AUTO), 0) << stream.GetErrorMessage();
        const std::string jpeg = pattern(600000, 42);
        VideoFrame image;
        image.SetCodecFormat(VIDEO_CODEC_JPEG);
        image.SetData(jpeg.data(), [] {});
        image.SetDataSize(jpeg.size());
        image.SetWidth(1280);
        image.SetHeight(720);
        ASSERT_EQ(stream.SendVideo(&image, 3, 10000), 0) << stream.GetErrorMessage();
        image.SetData(nullptr, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !receiver.Shown().empty(); }));
        EXPECT_EQ(receiver.Shown().front(), "0");
        EXPECT_EQ(receiver.Resources()["0"], jpeg);

        // Moderation and whiteboard files answer with the receiver's values.
        const char* moderation = client.StartModeration();
        ASSERT_NE(moderation, nullptr);
        EXPECT_STREQ(moderation, "moderation-1");
        EXPECT_EQ(client.CheckModerationMode(), 1);
        int count = 0;
        ASSERT_TRUE(waitUntil([&] { return stream.GetAttachedFileList(&count) && count == 1; }));
        FileMetaData* files = stream.GetAttachedFileList(&count);
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(files[0].FileId, 1);
        EXPECT_EQ(files[0].Name, "Minutes");
        int size = 0;
        const char* file = stream.GetAttachedFile(1, &size);
        ASSERT_NE(file, nullptr) << [&] {
            std::string m;
            for (const auto& x : receiver.Methods())
                m += x + ",";
            return m;
        }();
        EXPECT_EQ(std::string(file, static_cast<size_t>(size)), options.files[0].content);

        ASSERT_EQ(stream.Stop(1000), 0);
        EXPECT_TRUE(waitUntil([&] { return receiver.Unshares() == 2; }));
        EXPECT_EQ(receiver.Disconnects(), 0);
    }
    // Destruction logs out: the receiver sees the connection end.
    EXPECT_TRUE(waitUntil([&] { return receiver.Disconnects() == 1; }));
    const std::string output = allOutput();
    EXPECT_EQ(output.find(receiver.encryptionKey()), std::string::npos);
    EXPECT_EQ(output.find(receiver.authenticationKey()), std::string::npos);
}

TEST_F(FacadeEndToEndTest, PinReceiverRefusesAWrongPinAndAcceptsTheRightOne)
{
    const std::string address = unifiedAddress(20);
    fakeunified::Options options = pki.options(address);
    options.auth = fakeunified::Options::PinBox;
    options.pin = "4711";
    fakeunified::FakeUnifiedReceiver receiver(options);
    ASSERT_TRUE(receiver.Start());
    {
        Reflexon2ClientAll client;
        client.SetLogger(&logger);
        ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << client.GetErrorMessage();
        ASSERT_EQ(client.GetProtocolType(), PROTOCOL_UNIFIED);
        BaseStationProperty property;
        ASSERT_EQ(client.GetBaseStationProperty(&property), 0);
        EXPECT_TRUE(property.RequestLoginCode);
        EXPECT_EQ(property.LoginCodeLen, 4);
        EXPECT_FALSE(property.LoginCodeAlph);

        EXPECT_EQ(client.Login("presenter", "9352"), -6528301);
        EXPECT_TRUE(receiver.AuthenticationFailed());
        EXPECT_TRUE(waitUntil([&] { return receiver.Disconnects() == 1; }));
        EXPECT_FALSE(client.IsConnected());

        ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << client.GetErrorMessage();
        ASSERT_EQ(client.Login("presenter", "4711"), 0) << client.GetErrorMessage() << " " << [&] {
            std::string m;
            for (const auto& x : receiver.Methods())
                m += x + ",";
            return m;
        }();
        EXPECT_TRUE(client.IsConnected());
        EXPECT_TRUE(waitUntil([&] { return !receiver.UserName().empty(); }));
    }
    EXPECT_TRUE(waitUntil([&] { return receiver.Disconnects() == 2; }));
    const std::string output = allOutput();
    EXPECT_FALSE(containsSecret(output, "4711")) << output;
    EXPECT_FALSE(containsSecret(output, "9352")) << output;
}

// A receiver whose authority is not trusted is told apart from one that is
// not there; naming its authority's file lets the same receiver in.
TEST_F(FacadeEndToEndTest, AnUntrustedCertificateIsReportedAndTheNamedAuthorityTrusted)
{
    const std::string address = unifiedAddress(30);
    fakeunified::FakeUnifiedReceiver receiver(pki.options(address));
    ASSERT_TRUE(receiver.Start());
    unifiedprotocol::CertificateProvider::setTrustedCaFile("");
    {
        Reflexon2ClientAll client;
        client.SetSecondLength(100);
        EXPECT_EQ(client.Connect(address.c_str(), 0, 10), -6527015);
        EXPECT_EQ(client.GetProtocolType(), PROTOCOL_UNIFIED);
        const std::string message = client.GetErrorMessage();
        EXPECT_NE(message.find("The receiver's certificate is not trusted: "), std::string::npos) << message;
        EXPECT_NE(message.find("receiver"), std::string::npos) << message;
        EXPECT_FALSE(client.IsConnected());
    }
    unifiedprotocol::CertificateProvider::setTrustedCaFile(pki.ca.certPath);
    Reflexon2ClientAll client;
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << client.GetErrorMessage();
    EXPECT_EQ(client.GetProtocolType(), PROTOCOL_UNIFIED);
    EXPECT_TRUE(client.IsConnected());
}

// A receiver that cannot prove it knows the PIN fails our own check; the
// session keeps why, and the login is refused.
TEST_F(FacadeEndToEndTest, AReceiverWithoutTheProofOfThePinFailsOurCheck)
{
    const std::string address = unifiedAddress(31);
    fakeunified::Options options = pki.options(address);
    options.auth = fakeunified::Options::PinBox;
    options.pin = "4711";
    options.badServerProof = true;
    fakeunified::FakeUnifiedReceiver receiver(options);
    ASSERT_TRUE(receiver.Start());
    Reflexon2ClientUP client;
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << client.GetErrorMessage();
    EXPECT_EQ(client.Login("presenter", "4711"), -6528301);
    EXPECT_EQ(client.Session()->getLastAuthenticationError(), unifiedprotocol::ERROR_UNDEFINED_AUTHENTICATION_ERROR);
    // The receiver learns of it from our closing, which can reach it after Login returns.
    EXPECT_TRUE(waitUntil([&] { return receiver.AuthenticationFailed(); }));
    EXPECT_FALSE(client.IsConnected());
}

namespace
{
// Counts the connection losses the facade reports.
class LossCountingClient : public Reflexon2ClientAll
{
public:
    void OnConnectClose() override { ++losses; }
    std::atomic<int> losses{0};
};

enum SendOutcome { kTimeUp, kDone, kSendFailed };

// Sends small H.264 frames until done() or the time runs out; a SendVideo
// call that fails or waits seconds ends it.
SendOutcome sendFramesUntil(SendScreenStreamAll& stream, const std::function<bool()>& done, int ms)
{
    const std::string bytes = pattern(500, 5);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        VideoFrame frame;
        frame.SetCodecFormat(VIDEO_CODEC_H264);
        frame.SetData(bytes.data(), [] {});
        frame.SetDataSize(bytes.size());
        frame.SetWidth(1920);
        frame.SetHeight(1080);
        const auto before = std::chrono::steady_clock::now();
        const int result = stream.SendVideo(&frame, 3, 10000);
        frame.SetData(nullptr, nullptr);
        if (result != 0 || std::chrono::steady_clock::now() - before > std::chrono::seconds(2)) {
            std::fprintf(stderr, "SendVideo: %d\n", result);
            return kSendFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return done() ? kDone : kTimeUp;
}
} // namespace

// The receiver ends the video media connection, or stops reading it while
// its control link and alive messages go on: either way the session reports
// one loss, later frames are dropped without an error, and the client still
// answers (the failed write no longer deadlocks the sending and poll threads).
TEST_F(FacadeEndToEndTest, AReceiverThatDropsOrStopsReadingTheVideoIsReportedLostOnce)
{
    struct Case
    {
        const char* name;
        int closeAfter;
        int stallAfter;
        int withinMs;
    };
    // A stall shows after the alive time-out (4 s) and the next check (1 s).
    const Case cases[] = {{"closed", 10, 0, 2000}, {"stalled", 0, 10, 8000}};
    int host = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = unifiedAddress(host++);
        fakeunified::Options options = pki.options(address);
        options.closeVideoAfter = c.closeAfter;
        options.stallVideoAfter = c.stallAfter;
        fakeunified::FakeUnifiedReceiver receiver(options);
        ASSERT_TRUE(receiver.Start());
        LossCountingClient client;
        client.SetLogger(&logger);
        ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << client.GetErrorMessage();
        ASSERT_EQ(client.GetProtocolType(), PROTOCOL_UNIFIED);
        ASSERT_EQ(client.Login("presenter", ""), 0) << client.GetErrorMessage();
        SendScreenStreamAll stream;
        ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0) << client.GetErrorMessage();
        ScreenParamType param = screenParam(VIDEO_CODEC_H264, 1280, 720);
        ASSERT_EQ(stream.Start(&param, LAYOUT_FULL_SCREEN), 0) << stream.GetErrorMessage();

        const int trigger = c.closeAfter + c.stallAfter;
        ASSERT_EQ(sendFramesUntil(
                      stream, [&] { return int(receiver.Video().size()) >= trigger; }, 10000),
                  kDone);
        const auto lostAt = std::chrono::steady_clock::now();
        ASSERT_EQ(sendFramesUntil(
                      stream, [&] { return client.losses.load() > 0; }, c.withinMs + 3000),
                  kDone);
        EXPECT_LE(std::chrono::steady_clock::now() - lostAt, std::chrono::milliseconds(c.withinMs));
        // Frames after the loss are dropped quietly; no second report.
        ASSERT_EQ(sendFramesUntil(
                      stream, [] { return false; }, 1000),
                  kTimeUp);
        EXPECT_EQ(client.losses.load(), 1);
        // The client still answers: the stop reaches the receiver and the
        // disconnect ends the session at once.
        ASSERT_EQ(stream.Stop(1000), 0);
        EXPECT_TRUE(waitUntil([&] { return receiver.Unshares() == 1; }));
        const auto before = std::chrono::steady_clock::now();
        client.Disconnect();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
        EXPECT_TRUE(waitUntil([&] { return receiver.Disconnects() == 1; }));
        EXPECT_EQ(client.losses.load(), 1);
    }
}

// Sending credit is advisory: without an acknowledgement each frame waits
// once, briefly, and is sent; a receiver that never acknowledges still gets
// the whole stream.
TEST_F(FacadeEndToEndTest, FramesToAReceiverThatNeverAcknowledgesWaitOnceAndGoOut)
{
    const std::string address = unifiedAddress(62);
    fakeunified::Options options = pki.options(address);
    options.ackVideo = false;
    fakeunified::FakeUnifiedReceiver receiver(options);
    ASSERT_TRUE(receiver.Start());
    Reflexon2ClientAll client;
    client.SetLogger(&logger);
    ASSERT_EQ(client.Connect(address.c_str(), 0, 10), 0) << client.GetErrorMessage();
    ASSERT_EQ(client.Login("presenter", ""), 0) << client.GetErrorMessage();
    SendScreenStreamAll stream;
    ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0) << client.GetErrorMessage();
    ScreenParamType param = screenParam(VIDEO_CODEC_H264, 1280, 720);
    ASSERT_EQ(stream.Start(&param, LAYOUT_FULL_SCREEN), 0) << stream.GetErrorMessage();

    const std::string bytes = pattern(3000, 9);
    std::vector<long long> tookMs;
    for (int i = 0; i < 12; ++i) {
        VideoFrame frame;
        frame.SetCodecFormat(VIDEO_CODEC_H264);
        frame.SetData(bytes.data(), [] {});
        frame.SetDataSize(bytes.size());
        const auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(stream.SendVideo(&frame, 3, 10000), 0) << stream.GetErrorMessage();
        tookMs.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count());
        frame.SetData(nullptr, nullptr);
    }
    EXPECT_TRUE(waitUntil([&] { return receiver.Video().size() == 12; })) << receiver.Video().size();
    // The first two frames spend the credit; the third finds none and waits once.
    EXPECT_GE(tookMs[2], 18);
    for (long long ms : tookMs)
        EXPECT_LT(ms, 1000);
    // Credit below zero counts as credit: later frames go without waiting. A
    // wait sleeps at least 20 ms, so one quick frame among them shows no wait
    // is made, even when a loaded machine slows some of them.
    EXPECT_LT(*std::min_element(tookMs.begin() + 3, tookMs.end()), 18);
}

namespace
{
// A stream whose callback for the receiver's sources calls straight back
// into the stream and its client on the session's event thread, then
// closes itself.
class ReenteringStream : public SendScreenStreamUP
{
public:
    void OnSourceNotification(const char* sourceId, const char*, SourceAction) override
    {
        if (done.load())
            return;
        addResult = AddSourceToDisplay(sourceId, "display-1", 0, 0, true);
        SetThumbnailFormat(320, 180, 1000, VIDEO_CODEC_JPEG, sourceId);
        IsVideoConnected();
        BaseStationProperty property;
        propertyResult = client->GetBaseStationProperty(&property);
        CloseStream();
        done = true;
    }

    Reflexon2ClientUP* client = nullptr;
    std::atomic<bool> done{false};
    std::atomic<int> addResult{-1};
    std::atomic<int> propertyResult{-1};
};
} // namespace

// The client's API lock is held by no one while a callback runs: a stream
// callback may use the stream, the client and the session's waits for an
// answer, and unbind its own stream.
TEST_F(FacadeEndToEndTest, AStreamCallbackMayCallBackIntoTheStreamAndTheClient)
{
    const std::string address = unifiedAddress(63);
    fakeunified::FakeUnifiedReceiver receiver(pki.options(address));
    ASSERT_TRUE(receiver.Start());
    auto client = std::make_unique<Reflexon2ClientUP>();
    auto stream = std::make_unique<ReenteringStream>();
    stream->client = client.get();
    client->SetLogger(&logger);
    ASSERT_EQ(client->Connect(address.c_str(), 0, 10), 0) << client->GetErrorMessage();
    ASSERT_EQ(client->Login("presenter", ""), 0) << client->GetErrorMessage();
    ASSERT_EQ(client->OpenStream(stream.get(), 0, true, true), 0) << client->GetErrorMessage();
    // The moderation module comes up shortly after the login.
    ASSERT_TRUE(waitUntil([&] { return client->StartModeration() != nullptr; }, 10000));
    // Nothing here takes the client's lock while waiting: a callback stuck on
    // it fails the wait instead of hanging the test.
    const bool finished = waitUntil([&] { return stream->done.load(); }, 20000);
    if (!finished) {
        // A callback stuck on a lock: fail, and leave the stuck threads be
        // rather than join them.
        ADD_FAILURE() << "the stream callback did not return";
        client.release();
        stream.release();
        return;
    }
    BaseStationProperty property;
    EXPECT_EQ(client->GetBaseStationProperty(&property), 0);
    EXPECT_EQ(stream->addResult.load(), 0);
    EXPECT_EQ(stream->propertyResult.load(), 0);
    EXPECT_EQ(client->BoundStream(), nullptr);
    EXPECT_TRUE(waitUntil([&] {
        const auto methods = receiver.Methods();
        return std::count(methods.begin(), methods.end(), "moderation.addSourceToDisplay") == 1;
    }));
    client.reset();
    EXPECT_TRUE(waitUntil([&] { return receiver.Disconnects() == 1; }));
}
