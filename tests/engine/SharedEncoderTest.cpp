// Receivers that take the same picture share one capture and one encoder;
// each keeps its own send path, so one that stops reading loses frames for
// itself only.
#include "EngineTestSupport.h"
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "NativeTestReceiver.h"
#include "PatternPicture.h"
#include "engine/DesktopClient.h"
#include "engine/ScreenShareHub.h"
#include "mirroring/NativeTimings.h"
#include "xpattern/XPatternClient.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace
{
class SharedEncoderTest : public ::testing::Test
{
protected:
    void SetUp() override { Reflexon2::NativeTimings::Get().keepAliveMs = 100; }
    void TearDown() override { Reflexon2::NativeTimings::Get().Reset(); }
};

// One receiver and the client mirroring to it through the hub.
struct Mirror
{
    Mirror(ScreenShareHub& hub, const std::string& address, const NativeTestReceiver::Setup& setup)
        : receiver(address, setup), client(nullptr, false), rec(client)
    {
        client.setAudioProjecton(false);
        client.setScreenShare(&hub);
        if (!receiver.started)
            return;
        client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
        if (rec.lastLogin() == LOGIN_SUCCESS)
            device = rec.logins().back().device;
    }
    ~Mirror()
    {
        if (device)
            client.logout(device);
    }
    bool start()
    {
        const size_t before = rec.mirrorResults().size();
        client.startMirroring(device);
        const std::vector<int> results = rec.mirrorResults();
        return results.size() == before + 1 && results.back() == MIRROR_STARTED;
    }
    size_t frames() { return receiver.fake.VideoFrames(0).size(); }

    NativeTestReceiver receiver;
    DesktopClient client;
    EngineRecorder rec;
    Device* device = nullptr;
};

std::string joined(const std::vector<fakenative::MediaRecord>& frames, size_t from = 0)
{
    std::string all;
    for (size_t i = from; i < frames.size(); ++i)
        all += frames[i].payload;
    return all;
}

int recordWidth(const fakenative::MediaRecord& record)
{
    const auto* h = reinterpret_cast<const unsigned char*>(record.header.data());
    return record.header.size() >= 12 ? int(h[8] << 24 | h[9] << 16 | h[10] << 8 | h[11]) : 0;
}

// Threads of this process with the shared encoder's name.
int sharedEncoderThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "veylis-shenc")
            ++count;
    }
    return count;
}

// Paints a new pattern until the mirror has `more` new frames.
bool framesArrive(XPatternClient& painter, Mirror& mirror, size_t more, int& pattern)
{
    const size_t before = mirror.frames();
    return eventually(
        [&] {
            painter.draw(pattern++ % 8 + 1);
            return mirror.frames() >= before + more;
        },
        15000);
}

// Whether a payload is an Annex B H.264 access unit: it opens with a start
// code and every unit's header is a valid one. Bytes enciphered under
// another stream's nonce, or twice, fail at once.
bool isH264(const std::string& bytes)
{
    if (bytes.compare(0, 4, std::string("\0\0\0\1", 4)) != 0 && bytes.compare(0, 3, std::string("\0\0\1", 3)) != 0)
        return false;
    int units = 0;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1)
            continue;
        const auto header = static_cast<unsigned char>(bytes[i + 3]);
        const int type = header & 0x1F;
        if ((header & 0x80) != 0 || type == 0 || type > 23)
            return false;
        ++units;
    }
    return units > 0;
}

bool keyPictureAfter(Mirror& mirror, size_t from)
{
    const auto frames = mirror.receiver.fake.VideoFrames(0);
    for (size_t i = from; i < frames.size(); ++i)
        if (hasKeyPicture(frames[i].payload))
            return true;
    return false;
}
} // namespace

// Two receivers at one size: one capture, one encoder, the same pictures;
// the late one starts with a key picture, a full-frame request from either
// gives both one; one leaving leaves the other streaming, another size gets
// its own encoder on the same capture, and the last one out ends them all.
TEST_F(SharedEncoderTest, ReceiversOfOnePictureShareOneCaptureAndEncoder)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    const int width = painter.width(), height = painter.height();
    int pattern = 1;
    painter.draw(pattern++);
    ScreenShareHub hub;
    Mirror a(hub, engineAddress(220), NativeTestReceiver::recording());
    Mirror b(hub, engineAddress(221), NativeTestReceiver::recording());
    ASSERT_TRUE(a.device && b.device);

    ASSERT_TRUE(a.start());
    ASSERT_TRUE(framesArrive(painter, a, 3, pattern));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(framesArrive(painter, b, 3, pattern));
    EXPECT_TRUE(a.client.isOnSharedEncoder() && b.client.isOnSharedEncoder());
    EXPECT_EQ(hub.capturesMade(), 1u);
    EXPECT_EQ(hub.encodersMade(), 1u);
    EXPECT_EQ(sharedEncoderThreads(), 1);
    EXPECT_EQ(a.client.framesCaptured() + b.client.framesCaptured(), 0u) << "a client captured on its own";
    // The late receiver cannot decode a predicted picture first.
    EXPECT_TRUE(hasKeyPicture(b.receiver.fake.VideoFrames(0).front().payload));

    // The same encoded bytes reach both.
    ASSERT_TRUE(eventually(
        [&] {
            painter.draw(pattern++ % 8 + 1);
            std::set<std::string> seen;
            for (const auto& r : a.receiver.fake.VideoFrames(0))
                seen.insert(r.payload);
            for (const auto& r : b.receiver.fake.VideoFrames(0))
                if (recordWidth(r) == width && seen.count(r.payload) && !hasKeyPicture(r.payload))
                    return true;
            return false;
        },
        15000));

    // A full-frame request from one receiver: both get a key picture.
    const size_t fromA = a.frames(), fromB = b.frames();
    Json::Value params;
    params["nStreamID"] = 0;
    b.receiver.rpc.Request("RequestFullFrame", params);
    ASSERT_TRUE(eventually(
        [&] {
            painter.draw(pattern++ % 8 + 1);
            return keyPictureAfter(a, fromA) && keyPictureAfter(b, fromB);
        },
        15000));

    // Both decode to the screen.
    painter.draw(8);
    for (Mirror* m : {&a, &b})
        EXPECT_TRUE(eventually(
            [&] {
                const auto rgb = lastDecodedPicture(joined(m->receiver.fake.VideoFrames(0)), width, height);
                return !rgb.empty() && psnrAgainstPattern(rgb, 8, width, height) >= 30.0;
            },
            20000))
            << "decoded frames never matched the screen at 30 dB";

    // One leaves mid-share; the other goes on at the same encoder.
    a.client.stopMirroring(a.device);
    ASSERT_TRUE(framesArrive(painter, b, 3, pattern));
    EXPECT_EQ(hub.encodersRunning(), 1);

    // Another size is another encoder, on the same capture.
    ASSERT_TRUE(a.start());
    Json::Value change;
    change["nStreamID"] = 0;
    change["ScreenParam"]["bVideo"] = true;
    change["ScreenParam"]["VideoParam"]["usWidth"] = 640;
    change["ScreenParam"]["VideoParam"]["usHeight"] = 360;
    change["ScreenParam"]["VideoParam"]["VideoCodec"] = 7;
    change["ScreenParam"]["VideoParam"]["ucFpsNum"] = 30;
    change["ScreenParam"]["VideoParam"]["ucFpsDen"] = 1;
    const size_t beforeChange = a.frames();
    ASSERT_TRUE(a.receiver.rpc.Notify("ChangeScreen", change));
    ASSERT_TRUE(eventually([&] { return hub.encodersRunning() == 2; }, 10000));
    std::vector<fakenative::MediaRecord> small;
    ASSERT_TRUE(eventually(
        [&] {
            painter.draw(pattern++ % 8 + 1);
            small.clear();
            const auto frames = a.receiver.fake.VideoFrames(0);
            for (size_t i = beforeChange; i < frames.size(); ++i)
                if (recordWidth(frames[i]) == 640)
                    small.push_back(frames[i]);
            return small.size() >= 2;
        },
        15000));
    EXPECT_TRUE(hasKeyPicture(small.front().payload));
    EXPECT_EQ(hub.capturesMade(), 1u);
    EXPECT_EQ(hub.encodersMade(), 2u);
    ASSERT_TRUE(framesArrive(painter, b, 2, pattern));
    EXPECT_EQ(recordWidth(b.receiver.fake.VideoFrames(0).back()), width);

    // The last one out ends the capture and the encoders, threads joined.
    a.client.stopMirroring(a.device);
    EXPECT_EQ(hub.encodersRunning(), 1);
    EXPECT_EQ(hub.capturesRunning(), 1);
    b.client.stopMirroring(b.device);
    EXPECT_EQ(hub.encodersRunning(), 0);
    EXPECT_EQ(hub.capturesRunning(), 0);
    EXPECT_EQ(sharedEncoderThreads(), 0);
}

// A receiver that stops reading drops frames in its own queue; the encoder
// and the other receiver go on.
TEST_F(SharedEncoderTest, AStalledReceiverDropsItsOwnFramesOnly)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    int pattern = 1;
    painter.draw(pattern++);
    ScreenShareHub hub;
    NativeTestReceiver::Setup stalled;
    stalled.ackMode = fakenative::AckMode::Never;
    Mirror a(hub, engineAddress(222), NativeTestReceiver::Setup());
    Mirror b(hub, engineAddress(223), stalled);
    ASSERT_TRUE(a.device && b.device);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    EXPECT_EQ(hub.encodersMade(), 1u);

    ASSERT_TRUE(eventually(
        [&] {
            painter.draw(pattern++ % 8 + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return b.client.framesDropped() > 0;
        },
        15000))
        << "the stalled receiver's queue never overflowed";
    // The encoder goes on for the other receiver.
    ASSERT_TRUE(framesArrive(painter, a, 10, pattern));
    EXPECT_EQ(hub.encodersRunning(), 1);
}

// Receivers that negotiate the stream cipher each get the shared pictures
// enciphered under their own nonce: every payload each one gets deciphers to
// H.264, each begins with a key picture, and the ones that join the running
// share neither get nor cause a broken picture.
TEST_F(SharedEncoderTest, EncipheredReceiversEachDecipherEveryPicture)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    const int width = painter.width(), height = painter.height();
    struct Row
    {
        int first;
        int joining;
    };
    int host = 232;
    for (const Row row : {Row{2, 1}, Row{2, 2}}) {
        SCOPED_TRACE(std::to_string(row.first) + " receivers, then " + std::to_string(row.joining) + " joining");
        int pattern = 1;
        painter.draw(pattern++);
        ScreenShareHub hub;
        std::vector<std::unique_ptr<Mirror>> mirrors;
        for (int i = 0; i < row.first + row.joining; ++i) {
            mirrors.push_back(std::make_unique<Mirror>(hub, engineAddress(host++), NativeTestReceiver::recording()));
            ASSERT_TRUE(mirrors.back()->device);
        }
        for (int i = 0; i < row.first; ++i)
            ASSERT_TRUE(mirrors[size_t(i)]->start());
        ASSERT_TRUE(framesArrive(painter, *mirrors[0], 5, pattern));
        // Joined while the first ones stream, the screen changing all along.
        std::vector<size_t> atJoin;
        for (auto& m : mirrors)
            atJoin.push_back(m->frames());
        for (size_t i = size_t(row.first); i < mirrors.size(); ++i) {
            ASSERT_TRUE(mirrors[i]->start());
            painter.draw(pattern++ % 8 + 1);
        }
        for (auto& m : mirrors)
            ASSERT_TRUE(framesArrive(painter, *m, 15, pattern));
        EXPECT_EQ(hub.encodersMade(), 1u);

        painter.draw(8);
        for (size_t i = 0; i < mirrors.size(); ++i) {
            SCOPED_TRACE("receiver " + std::to_string(i));
            Mirror& m = *mirrors[i];
            EXPECT_TRUE(m.receiver.rpc.Secure(0)) << "the stream went out in clear";
            const auto frames = m.receiver.fake.VideoFrames(0);
            ASSERT_FALSE(frames.empty());
            EXPECT_TRUE(hasKeyPicture(frames.front().payload));
            size_t broken = 0, brokenSinceJoin = 0;
            for (size_t f = 0; f < frames.size(); ++f)
                if (!isH264(frames[f].payload)) {
                    ++broken;
                    brokenSinceJoin += f >= atJoin[i] ? 1 : 0;
                }
            EXPECT_EQ(broken, 0u) << "of " << frames.size() << " payloads; " << brokenSinceJoin
                                  << " since the others joined";
            EXPECT_TRUE(eventually(
                [&] {
                    const auto rgb = lastDecodedPicture(joined(m.receiver.fake.VideoFrames(0)), width, height);
                    return !rgb.empty() && psnrAgainstPattern(rgb, 8, width, height) >= 30.0;
                },
                20000))
                << "decoded frames never matched the screen at 30 dB";
        }
        for (auto& m : mirrors)
            m->client.stopMirroring(m->device);
        EXPECT_EQ(hub.encodersRunning(), 0);
    }
}

namespace
{
// A recorded video frame's header fields.
uint32_t headerField(const fakenative::MediaRecord& record, size_t offset)
{
    if (record.header.size() < offset + 4)
        return 0;
    const auto* h = reinterpret_cast<const unsigned char*>(record.header.data()) + offset;
    return uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
}

bool isJpeg(const std::string& bytes)
{
    return bytes.size() >= 4 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0 &&
        bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

// What one receiver got, start by start (a start numbers its frames from 1).
struct StreamCheck
{
    std::vector<size_t> perStart;
    size_t mislabelled = 0; // deciphered, but of the other codec than the header names
    size_t undecipherable = 0; // neither codec once deciphered (a wrong nonce)
    size_t offStart = 0; // of another codec than their start asked for (the stream before, or mislabelled)
    size_t h264Starts = 0; // runs of H.264 pictures after a start or a JPEG one
    size_t keylessStarts = 0; // of those, how many began without a key picture

    // startCodecs: the codec each start asked for, in order.
    StreamCheck(const std::vector<fakenative::MediaRecord>& frames, const std::vector<uint32_t>& startCodecs)
    {
        uint32_t lastSn = 0, lastCodec = 0;
        for (const auto& f : frames) {
            const uint32_t codec = headerField(f, 4), sn = headerField(f, 20);
            const bool restart = perStart.empty() || sn <= lastSn;
            if (restart)
                perStart.push_back(0);
            ++perStart.back();
            const bool jpeg = isJpeg(f.payload), h264 = isH264(f.payload);
            const bool ok = codec == Reflexon2::VIDEO_CODEC_JPEG ? jpeg
                : codec == Reflexon2::VIDEO_CODEC_H264           ? h264
                                                                 : false;
            mislabelled += !ok && (jpeg || h264) ? 1 : 0;
            undecipherable += jpeg || h264 ? 0 : 1;
            const size_t start = perStart.size() - 1;
            offStart += start < startCodecs.size() && codec != startCodecs[start] ? 1 : 0;
            if (codec == Reflexon2::VIDEO_CODEC_H264 && (restart || lastCodec != codec)) {
                ++h264Starts;
                keylessStarts += ok && hasKeyPicture(f.payload) ? 0 : 1;
            }
            lastSn = sn;
            lastCodec = codec;
        }
    }
    std::string summary() const
    {
        std::string text = "payloads per start:";
        for (size_t n : perStart)
            text += " " + std::to_string(n);
        return text + "; mislabelled " + std::to_string(mislabelled) + ", undecipherable " +
            std::to_string(undecipherable) + ", not of their start's codec " + std::to_string(offStart) +
            ", H.264 starts " + std::to_string(h264Starts) + " (" + std::to_string(keylessStarts) +
            " without a key picture)";
    }
};
} // namespace

// The presenter switches an enciphered share from a quarter to the full
// screen and back, twice. One receiver asks for each layout's parameters (the
// share restarts with the layout's codec and a new nonce), the other never
// does and keeps the codec it started with. Each picture is of the codec its
// header names and deciphers under the nonce in force, and every run of
// H.264 begins with a key picture. A receiver that acknowledges late keeps
// pictures waiting in the send path at every switch.
TEST_F(SharedEncoderTest, ALayoutSwitchKeepsEveryPicturesCodecAndNonce)
{
    XPatternClient painter;
    ASSERT_TRUE(painter.ok()) << "no display";
    const int width = painter.width(), height = painter.height();
    int host = 250;
    for (const fakenative::AckMode acks : {fakenative::AckMode::Immediate, fakenative::AckMode::Late}) {
        SCOPED_TRACE(acks == fakenative::AckMode::Late ? "late acknowledgements" : "immediate acknowledgements");
        int pattern = 1;
        painter.draw(pattern++);
        ScreenShareHub hub;
        NativeTestReceiver::Setup setup = NativeTestReceiver::recording();
        setup.ackMode = acks;
        Mirror asking(hub, engineAddress(host++), setup);
        Mirror keeping(hub, engineAddress(host++), setup);
        ASSERT_TRUE(asking.device && keeping.device);
        for (Mirror* m : {&asking, &keeping}) {
            EXPECT_TRUE(m->client.changeLayoutType(ClientInfo::TOP_LEFT));
            ASSERT_TRUE(m->start());
        }
        for (Mirror* m : {&asking, &keeping})
            ASSERT_TRUE(framesArrive(painter, *m, 10, pattern));

        size_t layoutChanges = 0, starts = 1;
        for (int round = 0; round < 2; ++round) {
            for (const int layout : {int(ClientInfo::FULL_SCREEN), int(ClientInfo::TOP_LEFT)}) {
                SCOPED_TRACE("to layout " + std::to_string(layout));
                for (Mirror* m : {&asking, &keeping})
                    EXPECT_TRUE(m->client.changeLayoutType(layout));
                fakenative::FakeNativeRpc& rpc = asking.receiver.rpc;
                ASSERT_FALSE(rpc.WaitMethod("ChangeLayout", 5000, layoutChanges++).isNull());
                const bool full = layout == ClientInfo::FULL_SCREEN;
                Json::Value change;
                change["nStreamID"] = 0;
                change["ScreenParam"]["bVideo"] = true;
                change["ScreenParam"]["VideoParam"]["usWidth"] = full ? width : width / 2;
                change["ScreenParam"]["VideoParam"]["usHeight"] = full ? height : height / 2;
                change["ScreenParam"]["VideoParam"]["VideoCodec"] = full ? 7 : 4;
                change["ScreenParam"]["VideoParam"]["ucFpsNum"] = 30;
                change["ScreenParam"]["VideoParam"]["ucFpsDen"] = 1;
                ASSERT_TRUE(rpc.Notify("ChangeScreen", change));
                ASSERT_FALSE(rpc.WaitMethod("StartSend", 5000, starts++).isNull());
                for (Mirror* m : {&asking, &keeping})
                    ASSERT_TRUE(framesArrive(painter, *m, 10, pattern));
            }
        }
        for (Mirror* m : {&asking, &keeping})
            m->client.stopMirroring(m->device);

        for (Mirror* m : {&asking, &keeping}) {
            SCOPED_TRACE(m == &asking ? "the receiver that asks" : "the receiver that keeps its parameters");
            EXPECT_TRUE(m->receiver.rpc.Secure(0)) << "the stream went out in clear";
            std::vector<uint32_t> startCodecs;
            for (const fakenative::RpcMessage& message : m->receiver.rpc.Received())
                if (message.json["method"].asString() == "StartSend" && message.json.isMember("id"))
                    startCodecs.push_back(message.json["params"]["ScreenParam"]["VideoParam"]["VideoCodec"].asUInt());
            const StreamCheck check(m->receiver.fake.VideoFrames(0), startCodecs);
            std::printf("[ layouts  ] %s, %s: %s\n", m == &asking ? "asking" : "keeping",
                        acks == fakenative::AckMode::Late ? "late acks" : "immediate acks", check.summary().c_str());
            EXPECT_EQ(check.mislabelled, 0u) << check.summary();
            EXPECT_EQ(check.undecipherable, 0u) << check.summary();
            EXPECT_EQ(check.offStart, 0u) << check.summary();
            EXPECT_EQ(check.keylessStarts, 0u) << check.summary();
            EXPECT_EQ(check.perStart.size(), m == &asking ? 5u : 1u) << check.summary();
        }
    }
}
