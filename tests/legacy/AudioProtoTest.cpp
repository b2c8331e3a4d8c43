/*
 * Runs AudioProto against a FakeLegacyReceiver that listens for audio and records each chunk it
 * takes in. Init sends a header and learns the receiver's version, play rate and block size. The
 * version decides the largest chunk and whether chunks carry a prefix and code. SendAudioChunk
 * cuts the PCM buffer into numbered chunks with a time offset, and unacknowledged chunks are
 * dropped as flow control.
 */
#include "LegacyTestSupport.h"

#include "FakeLegacyReceiver.h"
#include "legacy/AudioProto.h"

#include "common/Logger.h"
#include "common/ScaledClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{

constexpr unsigned short kAudioPort = 1688;

TEST(LegacyAudio, HeaderAndLargeChunksForNewReceivers)
{
    FakeLegacyReceiver fake(legacyAddress(50));
    // Arguments are the version, play rate and block size that the receiver reports back; the test
    // reads them through the three getters below.
    fake.SetAudioVersion(4097, 48000, 2048);
    ASSERT_TRUE(fake.StartAudio(kAudioPort));
    AudioProto audio;
    ASSERT_EQ(audio.Init(-1, fake.Address().c_str(), kAudioPort, 44100, 2, 16), 0);
    // The first twelve bytes hold the rate 44100 (0xAC44), the 2 channels and the 16 bits as
    // big-endian 32-bit words; the header is 44 bytes long.
    EXPECT_EQ(fake.AudioHeader(),
              std::string("\x00\x00\xAC\x44\x00\x00\x00\x02\x00\x00\x00\x10\x01", 13) + std::string(31, '\0'));
    EXPECT_EQ(audio.GetReceiverVersion(), 4097);
    EXPECT_EQ(audio.GetAudioPlayFreq(), 48000u);
    EXPECT_EQ(audio.GetAudioBlockSize(), 2048u);
    audio.SetVideoStartPTS(1000);
    const std::string pcm(200000, 'p');
    // The time offset is this chunk's time minus the video start: 1500 - 1000 = 500.
    EXPECT_EQ(audio.SendAudioChunk(pcm.size(), pcm.data(), 1500), 0);
    ASSERT_TRUE(fake.WaitAudioChunks(2, 5000));
    const auto chunks = fake.AudioChunks();
    ASSERT_EQ(chunks.size(), 2u);
    // For version 4097 a chunk is at most 196608 bytes (3 × 65536), so 200000 bytes go out as
    // 196608 and 3392, with serials counting up from 1.
    EXPECT_EQ(chunks[0].length, 196608u);
    EXPECT_EQ(chunks[1].length, 200000u - 196608u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(chunks[i].hadPrefix);
        EXPECT_TRUE(chunks[i].hadCode);
        EXPECT_EQ(chunks[i].serial, i + 1);
        EXPECT_EQ(chunks[i].timeOffset, 500u);
    }
}

TEST(LegacyAudio, VersionFourThousandNinetySixCutsSixtyFourKiBChunks)
{
    FakeLegacyReceiver fake(legacyAddress(51));
    fake.SetAudioVersion(4096);
    ASSERT_TRUE(fake.StartAudio(kAudioPort));
    AudioProto audio;
    ASSERT_EQ(audio.Init(-1, fake.Address().c_str(), kAudioPort, 44100, 2, 16), 0);
    const std::string pcm(150000, 'p');
    EXPECT_EQ(audio.SendAudioChunk(pcm.size(), pcm.data(), 10), 0);
    EXPECT_EQ(audio.SendAudioChunk(131072, pcm.data(), 20), 0);
    ASSERT_TRUE(fake.WaitAudioChunks(5, 5000));
    const auto chunks = fake.AudioChunks();
    ASSERT_EQ(chunks.size(), 5u) << "a multiple of the chunk size adds no empty chunk";
    // 150000 = 2 × 65536 + 18928 from the first call, and 131072 = 2 × 65536 from the second call
    // with no third chunk; serials run on across calls.
    const uint32_t lengths[] = {65536, 65536, 18928, 65536, 65536};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(chunks[i].length, lengths[i]) << i;
        EXPECT_EQ(chunks[i].serial, i + 1) << i;
        EXPECT_TRUE(chunks[i].hadCode) << i;
    }
    // With no video start set, chunks from the first call carry offset 0 and chunks from the call
    // ten later carry 10.
    EXPECT_EQ(chunks[2].timeOffset, 0u);
    EXPECT_EQ(chunks[3].timeOffset, 10u);
}

TEST(LegacyAudio, ASilentReceiverGetsChunksWithoutPrefix)
{
    FakeLegacyReceiver fake(legacyAddress(52));
    fake.SetAudioVersion(-1);
    ASSERT_TRUE(fake.StartAudio(kAudioPort));
    AudioProto audio;
    // A receiver that never reports a version makes Init wait out its whole version wait; at 50
    // times speed that wait lasts 210 ms.
    audio.SetClock(std::make_shared<ScaledClock>(50)); // the 10.5 s version wait lasts 210 ms
    ASSERT_EQ(audio.Init(-1, fake.Address().c_str(), kAudioPort, 44100, 2, 16), 0);
    const std::string pcm(70000, 'p');
    EXPECT_EQ(audio.SendAudioChunk(pcm.size(), pcm.data(), 1), 0);
    ASSERT_TRUE(fake.WaitAudioChunks(2, 5000));
    const auto chunks = fake.AudioChunks();
    EXPECT_EQ(chunks[0].length, 65536u);
    EXPECT_FALSE(chunks[0].hadPrefix);
    EXPECT_FALSE(chunks[0].hadCode);
}

TEST(LegacyAudio, TooManyUnacknowledgedChunksDropTheCallsData)
{
    char path[] = "/tmp/veylis-legacy-audio-XXXXXX";
    // mkstemp only creates a unique path; the Logger opens it again itself, so the descriptor is
    // closed at once.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Logger logger;
    ASSERT_EQ(logger.Open(path, 700, false), 0);
    FakeLegacyReceiver fake(legacyAddress(53));
    fake.SetAudioVersion(4097);
    ASSERT_TRUE(fake.StartAudio(kAudioPort));
    {
        AudioProto audio;
        audio.SetLogger(&logger);
        ASSERT_EQ(audio.Init(-1, fake.Address().c_str(), kAudioPort, 44100, 2, 16), 0);
        const std::string pcm(1000, 'p');
        for (int i = 0; i < 9; ++i)
            ASSERT_EQ(audio.SendAudioChunk(pcm.size(), pcm.data(), i), 0);
        ASSERT_TRUE(fake.WaitAudioChunks(9, 5000));
        // Nine chunks are outstanding when serial 5 is acknowledged.
        ASSERT_TRUE(fake.SendAudioAck(5));
        // The acknowledgement is taken in on the engine's dispatcher thread.
        ASSERT_TRUE(eventually(
            [&] {
                std::ifstream in(path);
                std::stringstream text;
                text << in.rdbuf();
                return text.str().find("OnRecvChunkAck 5 ") != std::string::npos;
            },
            5000));
        // The tenth send takes no serial: the next accepted chunk arrives as serial 10.
        EXPECT_EQ(audio.SendAudioChunk(pcm.size(), pcm.data(), 10), AudioProto::kDropped)
            << "flow control, not an error";
        EXPECT_EQ(audio.GetErrorCode(), AudioProto::kDropped);
        EXPECT_EQ(audio.SendAudioChunk(pcm.size(), pcm.data(), 11), 0) << "acknowledged serial moved up to 6";
        ASSERT_TRUE(fake.WaitAudioChunks(10, 5000));
        EXPECT_EQ(fake.AudioChunks()[9].serial, 10u);
        audio.CloseConnect();
    }
    logger.Close();
    std::remove(path);
}

TEST(LegacyAudio, SendingWithoutAConnectionIsAnError)
{
    AudioProto audio;
    const char pcm[4] = {0};
    // Send without Init: no socket, so an error code and a message naming the socket.
    EXPECT_EQ(audio.SendAudioChunk(4, pcm, 0), -6527004);
    EXPECT_NE(std::string(audio.GetErrorMessage()).find("Invalid m_Socket"), std::string::npos);
}

} // namespace
