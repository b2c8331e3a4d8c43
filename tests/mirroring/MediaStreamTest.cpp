/*
 * Tests Reflexon2 media streams against a fakenative::FakeNativeReceiver. A Session starts the
 * fake, connects a Client to it on port 1234 and opens stream 3, whose video and audio connections
 * the fake records. Send tests push VideoFrame and AudioFrame objects through a SendScreenStream
 * and compare the 64- or 32-byte headers and payload hashes the fake captured. Receive tests write
 * raw bytes with SendOnMedia and read them back through a RecvScreenStream. In-flight counts go
 * down only as acknowledgements arrive, and malformed input either gets skipped or ends the
 * connection with an error code.
 */
#include "FakeNativeReceiver.h"
#include "NativeTestSupport.h"
#include "mirroring/Reflexon2Client.h"
#include "mirroring/RecvScreenStream.h"
#include "mirroring/SendScreenStream.h"

#include <cstring>

using namespace Reflexon2;
using fakenative::Be32;

namespace
{
// The derived destructor body runs before Reflexon2Client's own destructor, so the client threads
// are joined while the client's members still exist.
class Client : public Reflexon2Client
{
public:
    ~Client() override { JoinClientThreads(); }
};

// A client connected to a fake at its own address, with stream 3 open.
struct Session
{
    explicit Session(fakenative::Options options) : fake(options) { }

    // The ASSERTs return from Open only, not from the calling test, so a test that goes on after a
    // failed Open fails on its later checks.
    void Open(ScreenStream& stream, bool audio = true, bool video = true)
    {
        ASSERT_TRUE(fake.Start());
        ASSERT_EQ(client.Connect(fakeAddress.c_str(), 1234, nullptr, 0, 5), 0) << client.GetErrorMessage();
        ASSERT_EQ(client.OpenStream(&stream, 3, audio, video, 5), 0) << client.GetErrorMessage();
    }

    // Each test sets this after construction. It has to match options.address, because Open
    // connects to it.
    std::string fakeAddress;
    fakenative::FakeNativeReceiver fake;
    // Declared after fake, so the client is destroyed first and its connections close before the
    // fake goes away.
    Client client;
};

fakenative::Options at(const char* address)
{
    fakenative::Options options;
    options.address = address;
    // Every session gives the fake a 100 ms keep-alive period.
    options.keepAliveMs = 100;
    return options;
}

// A linear congruential generator that emits the top byte of each state. A given seed always
// yields the same bytes and different seeds yield different streams, so a payload can be
// recomputed when checking it.
std::string pattern(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Sets a 1920x1080 H264 frame over data's bytes, so data must stay alive while the frame is sent.
void fill(VideoFrame& frame, const std::string& data, FRAME_TYPE type, unsigned long ts)
{
    frame.SetData(data.data(), nullptr);
    frame.SetDataSize(data.size());
    frame.SetCodecFormat(VIDEO_CODEC_H264);
    frame.SetWidth(1920);
    frame.SetHeight(1080);
    frame.SetType(type);
    frame.SetTimestamp(ts);
}
} // namespace

class MediaStreamTest : public ShortTimings
{
};

TEST_F(MediaStreamTest, StreamOpensBothConnectionsWithGreetings)
{
    Session s(at("127.0.2.40"));
    s.fakeAddress = "127.0.2.40";
    SendScreenStream stream;
    s.Open(stream);
    ASSERT_TRUE(s.fake.WaitMedia(3, true, 2000));
    ASSERT_TRUE(s.fake.WaitMedia(3, false, 2000));
    // The fake saw the same client id on the video greeting and on the audio greeting.
    EXPECT_EQ(s.fake.MediaClientId(3, true), 0x01020304u);
    EXPECT_EQ(s.fake.MediaClientId(3, false), 0x01020304u);
    EXPECT_TRUE(stream.IsVideoConnected());
    EXPECT_TRUE(stream.IsAudioConnected());
    EXPECT_EQ(stream.GetStreamStatus(), 0);
    EXPECT_EQ(stream.GetStreamID(), 3);

    // Only video asked: one connection; a wrong answer to the greeting fails.
    SendScreenStream videoOnly;
    // A second stream on the same client, with audio off, opens only the video connection.
    ASSERT_EQ(s.client.OpenStream(&videoOnly, 4, false, true, 5), 0);
    EXPECT_TRUE(videoOnly.IsVideoConnected());
    EXPECT_FALSE(videoOnly.IsAudioConnected());
}

TEST_F(MediaStreamTest, MediaGreetingMismatchFails)
{
    auto options = at("127.0.2.41");
    // The fake answers the media greeting with other bytes, so OpenStream fails and neither
    // connection counts as open.
    options.mediaAnswer = "rfx2nope";
    Session s(options);
    s.fakeAddress = "127.0.2.41";
    SendScreenStream stream;
    ASSERT_TRUE(s.fake.Start());
    ASSERT_EQ(s.client.Connect("127.0.2.41", 1234, nullptr, 0, 5), 0);
    EXPECT_EQ(s.client.OpenStream(&stream, 3, true, true, 5), -6527004);
    EXPECT_NE(std::string(s.client.GetErrorMessage()).find("recv handshaking mismatch"), std::string::npos);
    EXPECT_FALSE(stream.IsVideoConnected());
}

TEST_F(MediaStreamTest, FramesArriveByteIdenticalWithGoldenHeader)
{
    Session s(at("127.0.2.42"));
    s.fakeAddress = "127.0.2.42";
    SendScreenStream stream;
    s.Open(stream);
    VideoStream& video = stream.GetVideoStream();
    VideoParamType param;
    ASSERT_EQ(video.StartSend(&param), 0);

    // The first frame against literal bytes.
    const std::string first = pattern(1024, 0);
    VideoFrame frame;
    fill(frame, first, FRAME_TYPE_KEY, 0x12345678);
    // The reported size is 9 + 64 + 1024: a 9-byte prefix and code, a 64-byte header, then the
    // payload.
    ASSERT_EQ(video.SendVideo(&frame, 3, 10000), 9 + 64 + 1024);
    ASSERT_TRUE(s.fake.WaitVideoFrames(3, 1, 3000));
    // The header fields are big-endian 32-bit values: payload size 0x400 = 1024, codec 7, width
    // 0x780 = 1920, height 0x438 = 1080, type 1 for a key frame, sequence 1 and the timestamp. 36
    // zero bytes follow.
    const std::string golden("\x00\x00\x04\x00"
                             "\x00\x00\x00\x07"
                             "\x00\x00\x07\x80"
                             "\x00\x00\x04\x38"
                             "\x00\x00\x00\x01"
                             "\x00\x00\x00\x01"
                             "\x12\x34\x56\x78",
                             28);
    auto frames = s.fake.VideoFrames(3);
    EXPECT_EQ(frames[0].code, 0x08);
    EXPECT_EQ(frames[0].header, golden + std::string(36, '\0'));
    EXPECT_EQ(frames[0].hash, fakenative::PayloadHash(first.data(), first.size()));

    // 300 frames from 1 KB to 4 MiB, acknowledged at once.
    const size_t kMax = VideoStream::kMaxFrameSize;
    // Offsets go up to 508 and sizes up to kMax, so kMax + 512 bytes covers every slice taken.
    const std::string big = pattern(kMax + 512, 1);
    std::vector<uint64_t> hashes;
    for (unsigned i = 1; i < 300; ++i) {
        // Sizes run from 1024 up to just under kMax. Frame 150 is exactly kMax, which checks that
        // the limit itself is accepted.
        size_t size = i == 150 ? kMax : 1024 + (size_t(i) * 1048573u) % (kMax - 1024);
        size_t offset = i % 509;
        VideoFrame f;
        f.SetData(big.data() + offset, nullptr);
        f.SetDataSize(size);
        f.SetCodecFormat(VIDEO_CODEC_H264);
        f.SetWidth(1280);
        f.SetHeight(720);
        f.SetType(i % 30 ? FRAME_TYPE_P : FRAME_TYPE_KEY);
        f.SetTimestamp(1000 + i);
        ASSERT_GT(video.SendVideo(&f, 3, 10000), 0) << video.GetErrorMessage();
        // hashes[i - 1] belongs to frame i, since frame 0 was checked separately.
        hashes.push_back(fakenative::PayloadHash(big.data() + offset, size));
    }
    ASSERT_TRUE(s.fake.WaitVideoFrames(3, 300, 60000));
    frames = s.fake.VideoFrames(3);
    for (unsigned i = 1; i < 300; ++i) {
        const std::string& h = frames[i].header;
        EXPECT_EQ(frames[i].hash, hashes[i - 1]) << "frame " << i;
        // Type 3 marks P frames and type 1 marks every 30th frame, which is a key frame. Sequence
        // numbers are i + 1, because the first frame took sequence 1.
        EXPECT_EQ(h.substr(4, 16), Be32(7) + Be32(1280) + Be32(720) + Be32(i % 30 ? 3 : 1));
        EXPECT_EQ(h.substr(20, 8), Be32(i + 1) + Be32(1000 + i));
        EXPECT_EQ(h.substr(28), std::string(36, '\0'));
    }
    EXPECT_TRUE(eventually([&] { return video.GetSendVideoQueueUsed() == 0; }));
}

TEST_F(MediaStreamTest, InFlightCountFollowsAcknowledgements)
{
    auto options = at("127.0.2.43");
    // The fake acknowledges only when the test calls Ack, so the in-flight count is in the test's
    // hands.
    options.ackMode = fakenative::AckMode::Never;
    Session s(options);
    s.fakeAddress = "127.0.2.43";
    SendScreenStream stream;
    s.Open(stream);
    VideoStream& video = stream.GetVideoStream();
    VideoParamType param;
    video.StartSend(&param);
    const std::string data = pattern(4096, 2);
    VideoFrame frame;
    fill(frame, data, FRAME_TYPE_P, 1);
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(video.SendVideo(&frame, 3, 0), 0);
    // The five sends are all unacknowledged and with a wait of 0 none of them blocked, so all five
    // are counted.
    EXPECT_EQ(video.GetSendVideoQueueUsed(), 5u);
    EXPECT_FALSE(video.WaitSendVideoQueue(3, 100));
    EXPECT_FALSE(video.WaitSendVideoQueue(3, 0));

    ASSERT_TRUE(s.fake.WaitVideoFrames(3, 5, 3000));
    // Acknowledging sequence 3 frees sequences 1 to 3 at once and leaves 2 in flight.
    // Acknowledging 5 then frees the rest.
    s.fake.Ack(3, 3);
    EXPECT_TRUE(video.WaitSendVideoQueue(3, 2000));
    EXPECT_EQ(video.GetSendVideoQueueUsed(), 2u);
    s.fake.Ack(3, 5);
    EXPECT_TRUE(eventually([&] { return video.GetSendVideoQueueUsed() == 0; }));

    // Limits: one byte over is refused and uses up its sequence number.
    std::string over(VideoStream::kMaxFrameSize + 1, 'x');
    VideoFrame tooBig;
    fill(tooBig, over, FRAME_TYPE_P, 2);
    // The refused frame still takes sequence 6, so the next frame goes out as the sixth received
    // with sequence 7.
    EXPECT_EQ(video.SendVideo(&tooBig, 3, 0), -6527014);
    ASSERT_GT(video.SendVideo(&frame, 3, 0), 0);
    ASSERT_TRUE(s.fake.WaitVideoFrames(3, 6, 3000));
    EXPECT_EQ(s.fake.VideoFrames(3)[5].header.substr(20, 4), Be32(7));

    // A stop ends a wait inside SendVideo.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        video.StopSend();
    });
    // With a limit of 0 and one frame still unacknowledged, this call waits. StopSend after 100 ms
    // ends the wait long before 30 s, and the send still reports a positive size.
    EXPECT_GT(video.SendVideo(&frame, 0, 30000), 0);
    stopper.join();

    std::string thumb(VideoStream::kMaxThumbnailSize, 't');
    VideoFrame thumbnail;
    fill(thumbnail, thumb, FRAME_TYPE_NONE, 3);
    // A thumbnail of exactly kMaxThumbnailSize is sent; one byte more is refused with the same
    // code as an oversize frame.
    EXPECT_GT(stream.GetVideoStream().SendThumbnail(&thumbnail), 0);
    thumb.push_back('t');
    fill(thumbnail, thumb, FRAME_TYPE_NONE, 3);
    EXPECT_EQ(stream.GetVideoStream().SendThumbnail(&thumbnail), -6527014);
}

// A start numbers the frames from 1 again: an acknowledgement of the stream
// before it, arriving late, frees nothing, so the count of frames in flight
// never wraps around to billions (a receiver that seems to read nothing).
TEST_F(MediaStreamTest, AnAcknowledgementFromBeforeAStartIsStale)
{
    auto options = at("127.0.2.55");
    options.ackMode = fakenative::AckMode::Never;
    Session s(options);
    s.fakeAddress = "127.0.2.55";
    SendScreenStream stream;
    s.Open(stream, false, true);
    VideoStream& video = stream.GetVideoStream();
    VideoParamType param;
    video.StartSend(&param);
    const std::string data = pattern(1024, 7);
    VideoFrame frame;
    fill(frame, data, FRAME_TYPE_P, 1);
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(video.SendVideo(&frame, 3, 0), 0);
    ASSERT_TRUE(s.fake.WaitVideoFrames(3, 5, 3000));
    // The second StartSend leaves sequences 1 to 5 of the first run unacknowledged and numbers the
    // next frame 1 again.
    video.StartSend(&param);
    ASSERT_GT(video.SendVideo(&frame, 3, 0), 0);
    ASSERT_TRUE(s.fake.WaitVideoFrames(3, 6, 3000));

    // The old stream's last acknowledgement, then a frame from the peer:
    // once the frame is in, the acknowledgement before it was read.
    s.fake.SendOnMedia(3, true,
                       fakenative::AckBytes(5) + fakenative::VideoFrameBytes(0x08, 0, 7, 640, 480, 0, 1, 1, ""));
    // The acknowledgement and the frame travel on the same connection, so once the frame is queued
    // the acknowledgement has been read. The count stays at 1: acknowledgement 5 freed nothing.
    ASSERT_TRUE(eventually([&] { return video.GetRecvVideoQueueUsed() == 1; }));
    EXPECT_EQ(video.GetSendVideoQueueUsed(), 1u);
    s.fake.Ack(3, 1);
    // Acknowledging sequence 1 of the new run frees it and the count reaches 0.
    EXPECT_TRUE(video.WaitSendVideoQueue(0, 2000));
}

TEST_F(MediaStreamTest, FiveSecondsOfPcmArriveIntact)
{
    Session s(at("127.0.2.44"));
    s.fakeAddress = "127.0.2.44";
    SendScreenStream stream;
    s.Open(stream);
    AudioStream& audio = stream.GetAudioStream();
    AudioParamType param;
    audio.StartSend(&param);
    // Each chunk is 4410 samples times 4 bytes = 17640 bytes, and 50 chunks make the 882000 bytes
    // of the five-second buffer.
    const size_t chunkSamples = 4410; // 100 ms of 44.1 kHz stereo 16-bit
    const std::string pcm = pattern(5 * 44100 * 4, 3);
    for (int i = 0; i < 50; ++i) {
        AudioFrame frame;
        frame.SetCodecFormat(AUDIO_CODEC_PCM);
        frame.SetData(pcm.data() + i * chunkSamples * 4, nullptr);
        frame.SetDataSize(chunkSamples * 4);
        frame.SetNumOfSamples(chunkSamples);
        frame.SetTimestamp(100 * i);
        // A 9-byte prefix and 32-byte audio header come before each 17640-byte chunk.
        ASSERT_EQ(audio.SendAudio(&frame), int(9 + 32 + chunkSamples * 4));
    }
    ASSERT_TRUE(s.fake.WaitAudioFrames(3, 50, 10000));
    auto frames = s.fake.AudioFrames(3);
    for (int i = 0; i < 50; ++i) {
        // The audio header holds the byte count, the constant 100, the sample count and the
        // timestamp, then 16 zero bytes.
        EXPECT_EQ(frames[i].header,
                  Be32(chunkSamples * 4) + Be32(100) + Be32(chunkSamples) + Be32(100 * i) + std::string(16, '\0'));
        EXPECT_EQ(frames[i].hash, fakenative::PayloadHash(pcm.data() + i * chunkSamples * 4, chunkSamples * 4));
    }
    AudioFrame tooBig;
    std::string over(AudioStream::kMaxFrameSize + 1, 'a');
    tooBig.SetData(over.data(), nullptr);
    tooBig.SetDataSize(over.size());
    EXPECT_EQ(audio.SendAudio(&tooBig), -6527014);
}

TEST_F(MediaStreamTest, HostileAcknowledgementsAreSkippedOrEndTheConnection)
{
    const struct
    {
        const char* address;
        fakenative::Hostile hostile;
        bool survives;
    } cases[] = {
        {"127.0.2.45", fakenative::Hostile::GarbageBetween, true},
        {"127.0.2.46", fakenative::Hostile::SplitPrefix, true},
        {"127.0.2.47", fakenative::Hostile::ShortBodyThenClose, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto options = at(c.address);
        // Only the fake's acknowledgements are malformed; the frames are sent normally.
        options.hostileAcks = c.hostile;
        Session s(options);
        s.fakeAddress = c.address;
        SendScreenStream stream;
        s.Open(stream, false, true);
        VideoStream& video = stream.GetVideoStream();
        VideoParamType param;
        video.StartSend(&param);
        const std::string data = pattern(2048, 4);
        VideoFrame frame;
        fill(frame, data, FRAME_TYPE_P, 1);
        for (int i = 0; i < 10; ++i)
            video.SendVideo(&frame, 3, 2000);
        if (c.survives) {
            EXPECT_TRUE(eventually([&] { return video.GetSendVideoQueueUsed() == 0; }));
            EXPECT_TRUE(video.IsConnected());
        } else {
            EXPECT_TRUE(eventually([&] { return !video.IsConnected(); }));
            EXPECT_LT(video.SendVideo(&frame, 3, 0), 0);
            // Losing the video connection is also reflected in the stream's status.
            EXPECT_TRUE(eventually([&] { return stream.GetStreamStatus() == 200; }));
        }
    }
}

TEST_F(MediaStreamTest, ReceivedFramesAreHandedOutAndAcknowledged)
{
    Session s(at("127.0.2.48"));
    s.fakeAddress = "127.0.2.48";
    RecvScreenStream stream;
    s.Open(stream);
    ASSERT_TRUE(s.fake.WaitMedia(3, true, 2000));
    VideoStream& video = stream.GetVideoStream();
    VideoParamType param;
    video.StartRecv(&param);
    // StartRecv fills param from what the fake announced, so the width becomes 1920.
    EXPECT_EQ(param.usWidth, 1920);

    VideoFrame frame;
    // No frame has arrived yet, so the 50 ms receive returns this error code.
    EXPECT_EQ(video.RecvVideo(&frame, 50), -6527004);

    const std::string a = pattern(1000, 5), b = pattern(70000, 6);
    // The two bytes of junk before the first frame are skipped. The fields after the code are
    // payload size, codec, width, height, type, serial, timestamp and payload.
    s.fake.SendOnMedia(3, true, "zz" + fakenative::VideoFrameBytes(0x08, 1000, 7, 640, 480, 1, 11, 99, a));
    const std::string second = fakenative::VideoFrameBytes(0x08, 70000, 7, 640, 480, 3, 12, 100, b);
    // The second frame is split after 5 bytes with a pause between the parts, so the reader has to
    // join two reads into one frame.
    s.fake.SendOnMedia(3, true, second.substr(0, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.fake.SendOnMedia(3, true, second.substr(5));
    s.fake.SendOnMedia(3, true, fakenative::VideoFrameBytes(0x08, 0, 7, 640, 480, 3, 13, 101, ""));

    // Frames come out in arrival order with the serial the peer gave them: 11 first, then 12, then
    // 13 with an empty payload.
    ASSERT_EQ(video.RecvVideo(&frame, 2000), 0);
    EXPECT_EQ(frame.GetSerialNum(), 11u);
    EXPECT_EQ(std::string(frame.GetData(), frame.GetDataSize()), a);
    VideoFrame next;
    ASSERT_EQ(video.RecvVideo(&next, 2000), 0);
    EXPECT_EQ(std::string(next.GetData(), next.GetDataSize()), b);
    frame.ReleaseData();
    next.ReleaseData();
    VideoFrame empty;
    ASSERT_EQ(video.RecvVideo(&empty, 2000), 0);
    EXPECT_EQ(empty.GetDataSize(), 0u);
    empty.ReleaseData();

    // Each release acknowledged with the frame's sequence number.
    ASSERT_TRUE(eventually([&] { return s.fake.VideoFrames(3).size() == 3; }));
    // The fake lists the client's acknowledgements with the frames it received: code 0x10, with
    // the frame's serial in the first four bytes.
    auto acks = s.fake.VideoFrames(3);
    EXPECT_EQ(acks[0].code, 0x10);
    EXPECT_EQ(acks[0].header.substr(0, 4), Be32(11));
    EXPECT_EQ(acks[2].header.substr(0, 4), Be32(13));
}

TEST_F(MediaStreamTest, HostileFramesEndTheConnectionWithAnError)
{
    const struct
    {
        const char* address;
        std::string bytes;
        bool close;
        int error;
    } cases[] = {
        {"127.0.2.49", fakenative::VideoFrameBytes(0x08, 4194305, 7, 1, 1, 0, 1, 0, ""), false, -6527014},
        {"127.0.2.50", fakenative::VideoFrameBytes(0x08, 5000, 7, 1, 1, 0, 1, 0, std::string(100, 'x')), true,
         -6528002},
        {"127.0.2.51", fakenative::VideoFrameBytes(0x12, 524289, 4, 1, 1, 0, 1, 0, ""), false, -6527014},
        {"127.0.2.52", std::string("rfx2vido\x08\x00\x00", 11), true, -6528002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Session s(at(c.address));
        s.fakeAddress = c.address;
        RecvScreenStream stream;
        s.Open(stream, false, true);
        ASSERT_TRUE(s.fake.WaitMedia(3, true, 2000));
        VideoStream& video = stream.GetVideoStream();
        VideoParamType param;
        video.StartRecv(&param);
        s.fake.SendOnMedia(3, true, c.bytes);
        if (c.close)
            s.fake.CloseMedia(3, true);
        EXPECT_TRUE(eventually([&] { return !video.IsConnected(); }));
        EXPECT_EQ(video.GetErrorCode(), c.error);
        // Nothing from the broken input is left queued, and the client also closes its end of the
        // media connection.
        EXPECT_EQ(video.GetRecvVideoQueueUsed(), 0);
        EXPECT_TRUE(eventually([&] { return s.fake.WaitMediaClosed(3, true, 10); }));
    }
}

TEST_F(MediaStreamTest, HeldThumbnailIsNeverOverwritten)
{
    Session s(at("127.0.2.53"));
    s.fakeAddress = "127.0.2.53";
    RecvScreenStream stream;
    s.Open(stream, false, true);
    ASSERT_TRUE(s.fake.WaitMedia(3, true, 2000));
    VideoStream& video = stream.GetVideoStream();
    const std::string a(1000, 'A'), b(1000, 'B'), c(1000, 'C');
    s.fake.SendOnMedia(3, true, fakenative::VideoFrameBytes(0x12, 1000, 4, 160, 90, 0, 1, 0, a));
    VideoFrame held;
    ASSERT_EQ(video.RecvThumbnail(&held, 2000), 0);
    EXPECT_EQ(held.GetType(), FRAME_TYPE_THUMBNAIL);
    // held keeps this pointer. Later thumbnails must not write into the buffer while held still
    // has it.
    const char* heldData = held.GetData();

    s.fake.SendOnMedia(3, true, fakenative::VideoFrameBytes(0x12, 1000, 4, 160, 90, 0, 2, 0, b));
    s.fake.SendOnMedia(3, true, fakenative::VideoFrameBytes(0x12, 1000, 4, 160, 90, 0, 3, 0, c));
    // The pause lets both later thumbnails arrive, so serial 2 is replaced by serial 3 before the
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    VideoFrame latest;
    ASSERT_EQ(video.RecvThumbnail(&latest, 2000), 0);
    EXPECT_EQ(latest.GetSerialNum(), 3u);
    EXPECT_EQ(std::string(latest.GetData(), 1000), c);
    // The held buffer still contains 'A', and serial 2 was never handed out.
    EXPECT_EQ(std::string(heldData, 1000), a);
    VideoFrame none;
    EXPECT_EQ(video.RecvThumbnail(&none, 20), -6527004);
    held.ReleaseData();
    latest.ReleaseData();
}

TEST_F(MediaStreamTest, ReceivedAudioIsCountedInSamples)
{
    Session s(at("127.0.2.54"));
    s.fakeAddress = "127.0.2.54";
    RecvScreenStream stream;
    s.Open(stream, true, false);
    ASSERT_TRUE(s.fake.WaitMedia(3, false, 2000));
    AudioStream& audio = stream.GetAudioStream();
    AudioParamType param(AUDIO_CODEC_PCM, 8000, 1, 8);
    audio.StartRecv(&param);
    // StartRecv replaces the requested 8000 Hz with the peer's 44100.
    EXPECT_EQ(param.nSampleRate, 44100u);
    const std::string first = pattern(4096, 7), second = pattern(8192, 8);
    s.fake.SendOnMedia(3, false, fakenative::AudioFrameBytes(4096, 100, 1024, 1, first));
    s.fake.SendOnMedia(3, false, fakenative::AudioFrameBytes(8192, 100, 2048, 2, second));
    // The receive queue is counted in samples: 1024 + 2048 = 3072, and 2048 are left after the
    // first read.
    ASSERT_TRUE(eventually([&] { return audio.GetRecvAudioQueueUsed() == 3072; }));
    AudioFrame frame;
    ASSERT_EQ(audio.RecvAudio(&frame, 1000), 0);
    EXPECT_EQ(audio.GetRecvAudioQueueUsed(), 2048);
    EXPECT_EQ(std::string(frame.GetData(), frame.GetDataSize()), first);
    frame.ReleaseData();
    ASSERT_EQ(audio.RecvAudio(&frame, 1000), 0);
    EXPECT_EQ(std::string(frame.GetData(), frame.GetDataSize()), second);
    frame.ReleaseData();
    EXPECT_EQ(audio.RecvAudio(&frame, 20), -6527004);

    // An oversize frame ends the connection with an error.
    s.fake.SendOnMedia(3, false, fakenative::AudioFrameBytes(529201, 100, 1, 3, ""));
    EXPECT_TRUE(eventually([&] { return !audio.IsConnected(); }));
    EXPECT_EQ(audio.GetErrorCode(), -6527014);
}
