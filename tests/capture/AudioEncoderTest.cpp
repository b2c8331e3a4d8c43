// The sound source: its chunk queue on its own, and the whole chain from a
// tone played into a private PulseAudio daemon to the chunks handed out.
#include "capture/AudioRecorder.h"
#include "capture/PulseAudioEncoder.h"
#include "capture/PulseAudioManager.h"
#include "common/PlatformCompat.h"
#include "platform/PulseTestDaemon.h"

#include <gtest/gtest.h>

#include <cstring>

using Reflexon2::AudioChunk;
using Reflexon2::AudioEncoder;

namespace
{
// The queue without a recorder: the test is the producer.
class QueueOnly : public AudioEncoder
{
public:
    std::vector<Reflexon2::AUDIO_CODEC_FORMAT> GetSupportedFormatInPriority() override
    {
        return {Reflexon2::AUDIO_CODEC_PCM};
    }
    void push(char fill, size_t bytes = 11008)
    {
        std::vector<char> data(bytes, fill);
        OnAudioEvent(data.data(), (unsigned long)bytes, (unsigned long)fill);
    }
};
} // namespace

TEST(AudioEncoderTest, ChunkCarriesItsFormatAndSampleCount)
{
    QueueOnly encoder;
    ASSERT_EQ(encoder.SetParameter(Reflexon2::AUDIO_CODEC_PCM, 44100, 2, 16, 11008), 0);
    ASSERT_EQ(encoder.Start(), 0);
    encoder.push(7);
    const AudioChunk chunk = encoder.GetNextChunk(0);
    EXPECT_EQ(chunk.GetDataSize(), 11008u);
    EXPECT_EQ(chunk.GetNumOfSamples(), 2752);
    EXPECT_EQ(chunk.GetBitsPerSample(), 16);
    EXPECT_EQ(chunk.GetChannels(), 2);
    EXPECT_EQ(chunk.GetSamplesPerSec(), 44100u);
    EXPECT_EQ(chunk.GetFormat(), Reflexon2::AUDIO_CODEC_PCM);
    EXPECT_EQ(chunk.GetTimestep(), 7u);
    ASSERT_NE(chunk.GetData(), nullptr);
    EXPECT_EQ(chunk.GetData()[11007], 7);
}

TEST(AudioEncoderTest, FullQueueDropsTheOldestAndKeepsEveryQueuedChunkIntact)
{
    QueueOnly encoder;
    ASSERT_EQ(encoder.Start(), 0);
    for (char i = 1; i <= 20; ++i)
        encoder.push(i);
    // The consumer holds the oldest queued chunk while two more arrive: its
    // bytes, and those of every queued chunk, must still be its own.
    AudioChunk held = encoder.GetNextChunk(0);
    encoder.push(21);
    encoder.push(22);
    EXPECT_EQ(held.GetTimestep(), 12u);
    for (size_t i = 0; i < held.GetDataSize(); i += 997)
        ASSERT_EQ(held.GetData()[i], 12);
    std::vector<int> order;
    while (encoder.IsNextChunkReady(0)) {
        const AudioChunk c = encoder.GetNextChunk(0);
        order.push_back(int(c.GetTimestep()));
        for (size_t i = 0; i < c.GetDataSize(); i += 997)
            ASSERT_EQ(c.GetData()[i], char(c.GetTimestep())) << "chunk " << c.GetTimestep();
    }
    EXPECT_EQ(order, (std::vector<int>{14, 15, 16, 17, 18, 19, 20, 21, 22}));
}

TEST(AudioEncoderTest, NothingQueuedOutsideARunAndEmptyWaitsEnd)
{
    QueueOnly encoder;
    ASSERT_EQ(encoder.Start(), 0);
    encoder.Stop();
    encoder.push(1);
    EXPECT_FALSE(encoder.IsNextChunkReady(0));
    // 0xFFFFFFFF is a negative time-out: no wait at all.
    const AudioChunk none = encoder.GetNextChunk(0xFFFFFFFFul);
    EXPECT_EQ(none.GetData(), nullptr);
    EXPECT_EQ(none.GetDataSize(), 0u);

    ASSERT_EQ(encoder.Start(), 0);
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        encoder.push(3);
    });
    EXPECT_TRUE(encoder.IsNextChunkReady(10000)); // woken by the chunk, not the time-out
    producer.join();
}

class PulseAudioEncoderTest : public ::testing::Test
{
protected:
    void TearDown() override { aqrecorder_select_source(""); }
};

TEST_F(PulseAudioEncoderTest, RecordsAPlayedToneInChunksStampedAtTheirFirstSample)
{
    PulseTestDaemon daemon;
    ASSERT_TRUE(daemon.ready()) << "the private PulseAudio daemon did not start";
    PulseAudioManager manager;
    manager.init();
    EXPECT_EQ(manager.loopbackSource(), "veylis_test.monitor");
    ASSERT_TRUE(manager.switchAudioDevice());
    EXPECT_EQ(aqrecorder_selected_source(), "veylis_test.monitor");

    TonePlayer tone(1000);
    Reflexon2::PulseAudioEncoder encoder;
    encoder.SetParameter(Reflexon2::AUDIO_CODEC_PCM, 44100, 2, 16, 11008);
    const uint64_t before = GetTickCount();
    ASSERT_EQ(encoder.Start(), 0);
    bool heard = false;
    for (int i = 0; i < 100 && !heard; ++i) {
        ASSERT_TRUE(encoder.IsNextChunkReady(5000)) << "no sound chunk within 5 s";
        const uint64_t arrival = GetTickCount();
        const AudioChunk chunk = encoder.GetNextChunk(0);
        ASSERT_EQ(chunk.GetDataSize(), 11008u);
        EXPECT_EQ(chunk.GetNumOfSamples(), 2752);
        // 2752 samples at 44.1 kHz last 62 ms.
        EXPECT_LE(chunk.GetTimestep() + 62, arrival);
        EXPECT_GE(chunk.GetTimestep() + 62, before);
        const int16_t* s = reinterpret_cast<const int16_t*>(chunk.GetData());
        int loudest = 0;
        for (int k = 0; k < 2752 * 2; ++k)
            loudest = std::max(loudest, std::abs(int(s[k])));
        if (loudest > 4000) {
            std::vector<char> copy(chunk.GetData(), chunk.GetData() + chunk.GetDataSize());
            EXPECT_EQ(peakFrequency(copy.data(), copy.size(), 44100), 1000);
            heard = true;
        }
    }
    EXPECT_TRUE(heard) << "the tone never reached the recorder";
    ASSERT_FALSE(tone.failed());
    encoder.Stop();

    manager.recoverAudioDevice();
    EXPECT_EQ(aqrecorder_selected_source(), "");
}

TEST_F(PulseAudioEncoderTest, LongBuffersAreCappedAndASecondEncoderTakesTheRecorderOver)
{
    PulseTestDaemon daemon;
    ASSERT_TRUE(daemon.ready()) << "the private PulseAudio daemon did not start";
    Reflexon2::PulseAudioEncoder first;
    first.SetParameter(Reflexon2::AUDIO_CODEC_PCM, 44100, 2, 16, 70000);
    ASSERT_EQ(first.Start(), 0);
    ASSERT_TRUE(first.IsNextChunkReady(5000));
    // 65535 bytes hold 16383 whole stereo 16-bit samples.
    EXPECT_EQ(first.GetNextChunk(0).GetDataSize(), 65532u);
    {
        Reflexon2::PulseAudioEncoder second;
        second.SetParameter(Reflexon2::AUDIO_CODEC_PCM, 22050, 1, 16, 11008);
        ASSERT_EQ(second.Start(), 0);
        first.Stop(); // no longer the recorder's: leaves the second one recording
        ASSERT_TRUE(second.IsNextChunkReady(5000));
        const AudioChunk chunk = second.GetNextChunk(0);
        EXPECT_EQ(chunk.GetDataSize(), 11008u);
        EXPECT_EQ(chunk.GetNumOfSamples(), 5504);
    }
}

TEST_F(PulseAudioEncoderTest, WithoutAMonitorSoundCannotBeShared)
{
    PulseTestDaemon daemon(false);
    ASSERT_TRUE(daemon.ready()) << "the private PulseAudio daemon did not start";
    PulseAudioManager manager;
    manager.init();
    EXPECT_FALSE(manager.isSupportAudioProjection());
    EXPECT_FALSE(manager.switchAudioDevice());
    manager.recoverAudioDevice();
    EXPECT_EQ(aqrecorder_selected_source(), "");

    Reflexon2::PulseAudioEncoder encoder;
    EXPECT_EQ(encoder.Start(), AudioEncoder::kErrorStart);
    EXPECT_FALSE(encoder.IsNextChunkReady(0));
}
