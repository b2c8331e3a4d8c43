/*
 * Drives the client and send-stream facades against a FakeLegacyReceiver inside runIsolated, then
 * checks what the fake recorded: the frame-buffer request, the image packets with their position,
 * codec and caller value, and the sound chunks. The first test plays once per encryption mode and
 * compares each packet with expectedOnWire applied to the sent payload. The second test starts
 * quarter layouts and checks the fitted size, the offsets, the refused frames and the stop that a
 * change of layout sends.
 */
#include "FirstGenerationCipher.h"
#include "FirstGenerationTestSupport.h"
#include "SdkTestSupport.h"
#include "common/Salsa20.h"
#include "mirroring/AudioFrame.h"
#include "mirroring/VideoFrame.h"
#include "sdk/FirstGenerationSecrets.h"
#include "sdk/Reflexon2ClientToV1.h"
#include "sdk/SendScreenStreamToV1.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

using namespace Reflexon2;

namespace
{
constexpr uint16_t kAnnouncedImagePort = 5150;

// One encryption case: the feature bits the fake announces, and the mode the client must then
// report.
struct ModeCase
{
    const char* name;
    uint8_t featureBits;
    RFX1EncryptionMode mode;
};
} // namespace

// The whole road through the client and send-stream facades to the legacy
// fake, once per encryption mode the receiver offers: login, frame-buffer
// negotiation, image channel on the announced port opened with the key
// block, 100 frames intact, and sound on 1688.
TEST(FirstGenerationMirroring, HundredFramesAndSoundInEachEncryptionMode)
{
    const ModeCase cases[] = {{"none", 0x00, RFX1_ENCRYPTION_NONE},
                              {"partial", 0x20, RFX1_ENCRYPTION_PARTIAL},
                              {"full", 0x80, RFX1_ENCRYPTION_FULL}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            FakeLegacyReceiver fake("127.0.0.1");
            fake.SetAnnouncement(302, c.featureBits, "FakeRx", kAnnouncedImagePort);
            fake.SetCapability(0xFF, 0x10, 0x01, 1920, 1080);
            fake.SetAnswer(0x8C, std::string(1, '\x80'));
            ASSERT_TRUE(fake.StartCommand({3268}) && fake.StartImage(kAnnouncedImagePort) && fake.StartAudio(1688));

            Reflexon2ClientAll client;
            ASSERT_EQ(client.Connect("127.0.0.1", 0, PROTOCOL_LEGACY, 10), 0) << client.GetErrorMessage();
            ASSERT_EQ(client.Login("presenter", "1234"), 0) << client.GetErrorMessage();
            SendScreenStreamAll stream;
            ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0) << client.GetErrorMessage();
            // For a legacy connection the inner stream must be a SendScreenStreamToV1; the
            // negotiated mode and the offsets are read from it.
            auto* inner = dynamic_cast<SendScreenStreamToV1*>(stream.InnerStream());
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(inner->GetEncryptionMode(), c.mode);

            ScreenParamType param;
            param.bAudio = true;
            param.bVideo = true;
            param.VideoParam = VideoParamType(1280, 800, VIDEO_CODEC_H264, 30, 1, 80, 0, false);
            param.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
            ASSERT_EQ(stream.Start(&param, LAYOUT_FULL_SCREEN), 0) << stream.GetErrorMessage();
            EXPECT_TRUE(param.bAudio);
            EXPECT_EQ(param.VideoParam.usWidth, 1280);
            EXPECT_EQ(param.VideoParam.usHeight, 800);

            // The frame buffer asked for has the receiver's 16:9 shape and
            // holds the 16:10 picture.
            FakeLegacyReceiver::Frame setFb;
            ASSERT_TRUE(fake.WaitFrame(0xBA, 3000, &setFb));
            ASSERT_GE(setFb.body.size(), 12u);
            // Reads the big-endian 16-bit field of the 0xBA body that starts at byte `at`.
            const auto u16 = [&](size_t at) {
                return (static_cast<unsigned char>(setFb.body[at]) << 8) |
                    static_cast<unsigned char>(setFb.body[at + 1]);
            };
            // Width 1422 is the 800 rows at 16:9 (800 * 16 / 9 = 1422.2, truncated); bytes 8 to 11
            // carry the picture's own 1280x800.
            EXPECT_EQ(u16(0), 1422);
            EXPECT_EQ(u16(2), 800);
            EXPECT_EQ(static_cast<int>(setFb.body[7]), VIDEO_CODEC_H264);
            EXPECT_EQ(u16(8), 1280);
            EXPECT_EQ(u16(10), 800);

            std::vector<std::string> sent;
            for (int i = 0; i < 100; ++i) {
                // Sizes run from 20 to 419 bytes (frame 1 is 20 + 37 = 57), and each byte depends
                // on the frame and its position, so a lost, reordered or altered frame fails the
                // match; sizes under 48 stay plain in partial mode.
                std::string payload(static_cast<size_t>(20 + (i * 37) % 400), '\0');
                for (size_t k = 0; k < payload.size(); ++k)
                    payload[k] = static_cast<char>((i * 31 + k * 7) & 0xFF);
                sent.push_back(payload);
                VideoFrame frame;
                frame.SetCodecFormat(VIDEO_CODEC_H264);
                // The frame borrows the bytes of `sent`, which outlive the loop; the release
                // callback does nothing, and the data is cleared after the send.
                frame.SetData(sent.back().data(), [] {});
                frame.SetDataSize(payload.size());
                frame.SetWidth(1280);
                frame.SetHeight(800);
                frame.SetX(7);
                // The third argument, 10000, must come back as each packet's callerValue.
                ASSERT_GE(stream.SendVideo(&frame, 3, 10000), 0) << stream.GetErrorMessage();
                frame.SetData(nullptr, nullptr);
            }
            ASSERT_TRUE(fake.WaitImagePackets(100, 10000));
            EXPECT_EQ(fake.ImageKey(), "KEY1");
            const auto packets = fake.ImagePackets();
            for (size_t i = 0; i < 100; ++i) {
                // expectedOnWire restarts the Salsa20 stream from the key and IV for every
                // payload, so in full mode each frame is expected to be enciphered from the
                // stream's start.
                EXPECT_EQ(packets[i].image, expectedOnWire(sent[i], c.mode)) << "frame " << i;
                // The picture is centred in the 1920x1080 frame buffer at left 320 and top 140;
                // the frame's X of 7 does not move an H.264 packet.
                EXPECT_EQ(packets[i].left, (1920 - 1280) / 2) << "frame " << i;
                EXPECT_EQ(packets[i].top, (1080 - 800) / 2) << "frame " << i;
                EXPECT_EQ(packets[i].codec, VIDEO_CODEC_H264);
                EXPECT_EQ(packets[i].callerValue, 10000u);
            }

            // Three 4096-byte chunks with timestamps 1000, 1023 and 1046; only the first 16 bytes
            // of the first recorded chunk are compared.
            std::string pcm(4096, '\x11');
            for (int i = 0; i < 3; ++i) {
                AudioFrame audio;
                audio.SetData(pcm.data(), [] {});
                audio.SetDataSize(pcm.size());
                audio.SetTimestamp(1000u + static_cast<unsigned long>(i) * 23u);
                EXPECT_EQ(stream.SendAudio(&audio), 0);
                audio.SetData(nullptr, nullptr);
            }
            EXPECT_TRUE(stream.IsAudioConnected());
            ASSERT_TRUE(fake.WaitAudioChunks(1, 5000));
            EXPECT_EQ(fake.AudioChunks()[0].data.substr(0, 16), pcm.substr(0, 16));

            EXPECT_EQ(stream.Stop(1000), 0);
            EXPECT_FALSE(stream.IsAudioConnected());
            stream.CloseStream();
            client.Disconnect();
        });
    }
}

// A quarter layout: the picture is fitted into the quarter's frame area with
// its aspect ratio kept, JPEG frames keep their own position on top of the
// offsets, frames that do not fit the started stream are refused, and sound
// is never started there. A start in another layout stops the running play
// first.
TEST(FirstGenerationMirroring, QuarterLayoutFitsThePictureAndRefusesStrayFrames)
{
    runIsolated([&] {
        FakeLegacyReceiver fake("127.0.0.1");
        fake.SetAnnouncement(302, 0x00, "FakeRx", kAnnouncedImagePort);
        fake.SetCapability(0xFF, 0x10, 0x01, 1920, 1080);
        fake.SetAnswer(0x8C, std::string(1, '\x03'));
        ASSERT_TRUE(fake.StartCommand({3268}) && fake.StartImage(kAnnouncedImagePort) && fake.StartAudio(1688));
        Reflexon2ClientAll client;
        ASSERT_EQ(client.Connect("127.0.0.1", 0, PROTOCOL_LEGACY, 10), 0) << client.GetErrorMessage();
        ASSERT_EQ(client.Login("presenter", "1234"), 0);
        SendScreenStreamAll stream;
        ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0);
        auto* inner = dynamic_cast<SendScreenStreamToV1*>(stream.InnerStream());
        ASSERT_NE(inner, nullptr);

        std::string jpeg(300, 'j');
        VideoFrame frame;
        frame.SetCodecFormat(VIDEO_CODEC_JPEG);
        frame.SetData(jpeg.data(), [] {});
        frame.SetDataSize(jpeg.size());
        frame.SetWidth(400);
        frame.SetHeight(300);
        frame.SetX(100);
        frame.SetY(50);
        // No play yet: no image channel either.
        EXPECT_LT(stream.SendVideo(&frame, 3, 10000), 0);

        ScreenParamType param;
        param.bAudio = true;
        param.bVideo = true;
        param.VideoParam = VideoParamType(1280, 720, VIDEO_CODEC_JPEG, 30, 1, 80, 0, false);
        param.AudioParam = AudioParamType(AUDIO_CODEC_PCM, 44100, 2, 16);
        ASSERT_EQ(stream.Start(&param, LAYOUT_BOTTOM_LEFT), 0) << stream.GetErrorMessage();
        // The 1280x720 picture shrinks to 938x528; offsets 11 and 6 match centring it in a 960x540
        // quarter: (960 - 938) / 2 and (540 - 528) / 2.
        EXPECT_EQ(param.VideoParam.usWidth, 938);
        EXPECT_EQ(param.VideoParam.usHeight, 528);
        EXPECT_EQ(inner->OffsetX(), 11);
        EXPECT_EQ(inner->OffsetY(), 6);
        // Sound stays off in a quarter even though bAudio was asked for.
        EXPECT_FALSE(stream.IsAudioConnected());

        ASSERT_GE(stream.SendVideo(&frame, 3, 10000), 0) << stream.GetErrorMessage();
        ASSERT_TRUE(fake.WaitImagePackets(1, 5000));
        // Left 111 is the offset 11 plus the JPEG frame's X of 100, and the top adds the offset 6
        // to its Y of 50.
        EXPECT_EQ(fake.ImagePackets()[0].left, 111);
        // The bottom quarters begin half the frame buffer down.
        EXPECT_EQ(fake.ImagePackets()[0].top, 540 + 56);
        EXPECT_EQ(fake.ImagePackets()[0].image, jpeg);
        frame.SetWidth(1280);
        frame.SetHeight(720);
        // A frame larger than the fitted 938x528 is refused with -720, and so is an H.264 frame in
        // a JPEG play.
        EXPECT_EQ(stream.SendVideo(&frame, 3, 10000), -720);
        frame.SetWidth(400);
        frame.SetHeight(300);
        frame.SetCodecFormat(VIDEO_CODEC_H264);
        EXPECT_EQ(stream.SendVideo(&frame, 3, 10000), -720);
        frame.SetData(nullptr, nullptr);

        fake.SetAnswer(0x8C, std::string(1, '\x02'));
        param.VideoParam = VideoParamType(1280, 720, VIDEO_CODEC_JPEG, 30, 1, 80, 0, false);
        ASSERT_EQ(stream.Start(&param, LAYOUT_TOP_RIGHT), 0) << stream.GetErrorMessage();
        FakeLegacyReceiver::Frame stop;
        // Changing the layout while playing sends the stop request 0x88 first, with 128 as its
        // first body byte.
        ASSERT_TRUE(fake.WaitFrame(0x88, 3000, &stop));
        EXPECT_EQ(static_cast<unsigned char>(stop.body[0]), 128);
        FakeLegacyReceiver::Frame second;
        // Index 1 waits for the second 0x8C the client sends, which comes from this second start;
        // its first byte is 2.
        ASSERT_TRUE(fake.WaitFrame(0x8C, 3000, &second, 1));
        EXPECT_EQ(second.body[0], 2);
        stream.CloseStream();
    });
}
