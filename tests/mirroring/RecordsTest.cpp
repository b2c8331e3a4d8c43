/*
 * Checks the plain records of mirroring: frames that hand their data back through a release
 * callback, parameter records with their defaults, the ring allocator FifoBuffer, and the JSON
 * conversions of properties. The JSON tests also pin down how several small fields are packed into
 * one number and how members of the wrong kind are read.
 */
#include "mirroring/AudioFrame.h"
#include "common/reflexon2/BaseStationProperty.h"
#include "mirroring/FifoBuffer.h"
#include "common/reflexon2/KeybordNotificationParams.h"
#include "mirroring/PropertyJson.h"
#include "common/reflexon2/Reflexon2ClientProperty.h"
#include "mirroring/VideoFrame.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <json/json.h>

using namespace Reflexon2;

TEST(VideoFrameTest, ReleaseCallbackRunsExactlyOnce)
{
    int released = 0;
    char bytes[4] = {1, 2, 3, 4};
    {
        VideoFrame frame;
        // ReleaseData calls the callback at most once, and destruction after a release calls it no
        // more.
        frame.SetData(bytes, [&] { ++released; });
        frame.ReleaseData();
        frame.ReleaseData();
        EXPECT_EQ(released, 1);
        EXPECT_EQ(frame.GetData(), nullptr);
    }
    EXPECT_EQ(released, 1);

    // New data gives the old back first; destruction gives the new back.
    int first = 0, second = 0;
    {
        VideoFrame frame;
        frame.SetData(bytes, [&] { ++first; });
        // Setting new data first hands back the old data through its own callback.
        frame.SetData(bytes + 1, [&] { ++second; });
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
    }
    EXPECT_EQ(second, 1);

    // A callback with a null pointer is never called.
    int never = 0;
    {
        VideoFrame frame;
        // With null data there is nothing to give back, so the callback is not kept.
        frame.SetData(nullptr, [&] { ++never; });
    }
    EXPECT_EQ(never, 0);
}

TEST(AudioFrameTest, ReleaseCallbackRunsExactlyOnce)
{
    int released = 0;
    char bytes[4] = {};
    {
        AudioFrame frame;
        frame.SetDataSize(4);
        frame.SetData(bytes, [&] { ++released; });
        AudioFrame other;
        // A null callback must be accepted both here and when this frame is destroyed.
        other.SetData(bytes, nullptr);
        frame.ReleaseData();
        frame.ReleaseData();
        // Releasing the data leaves the recorded size as it was.
        EXPECT_EQ(frame.GetDataSize(), 4u);
    }
    EXPECT_EQ(released, 1);
}

TEST(ParameterRecordsTest, DefaultsAndCopies)
{
    // The arguments are code, state and bModifiers; the individual modifier flags stay false.
    KeybordNotificationParams key(30, KEY_RELEASED, true);
    EXPECT_EQ(key.code, 30);
    EXPECT_TRUE(key.bModifiers);
    EXPECT_FALSE(key.mods.shift || key.mods.ctrl || key.mods.alt);

    ScreenParamType param;
    param.strText = "kept";
    // A copy keeps both the set text and every default: 1920 width, H.264, an all-zero nonce and
    // 44100 Hz.
    ScreenParamType copy = param;
    EXPECT_EQ(copy.strText, "kept");
    EXPECT_EQ(copy.VideoParam.usWidth, 1920);
    EXPECT_EQ(copy.VideoParam.VideoCodec, VIDEO_CODEC_H264);
    for (unsigned char b : copy.VideoParam.nonce)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(copy.AudioParam.nSampleRate, 44100u);
}

TEST(CommonPropertyTest, ProductIdFromReseededGenerator)
{
    CommonProperty a;
    CommonProperty b;
    // Built within the same second (retry once across a second boundary).
    if (a.ProductID != b.ProductID) {
        CommonProperty c;
        CommonProperty d;
        EXPECT_EQ(c.ProductID, d.ProductID);
    }
    EXPECT_EQ(a.OSType, OS_SENDER);

    BaseStationProperty receiver;
    receiver.HostName = "room";
    receiver.VendorName = "v";
    BaseStationProperty copy = receiver;
    EXPECT_EQ(copy.EndpointType, 100);
    EXPECT_EQ(copy.HostName, "room");
    EXPECT_EQ(copy.VendorName, "v");
}

TEST(FifoBufferTest, BlocksWrapWithoutSplitting)
{
    FifoBuffer fifo;
    // 60 + 40 fills all 100 bytes, so the second block starts right after the first and even 1
    // more byte fails.
    fifo.Init(nullptr, 100);
    char* a = fifo.AllocHeadBlock(60);
    char* b = fifo.AllocHeadBlock(40);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + 60);
    EXPECT_EQ(fifo.GetAvailSize(), 0);
    EXPECT_EQ(fifo.AllocHeadBlock(1), nullptr);
    // FreeTailBlock frees the oldest block first: 60 bytes, then all 100.
    fifo.FreeTailBlock();
    EXPECT_EQ(fifo.GetAvailSize(), 60);
    fifo.FreeTailBlock();
    EXPECT_EQ(fifo.GetAvailSize(), 100);

    // [0,70) freed, [70,90) held: 30 bytes go to the start, not the end.
    char* c = fifo.AllocHeadBlock(70);
    fifo.AllocHeadBlock(20);
    fifo.FreeTailBlock();
    // The tail [90,100) holds only 10 bytes, so the 30-byte block goes to offset 0, the same place
    // as c.
    char* d = fifo.AllocHeadBlock(30);
    EXPECT_EQ(d, c);
    fifo.FreeTailBlock();
    // After the 20-byte block is freed, only d's [0,30) is held, leaving 70 free.
    EXPECT_EQ(fifo.GetAvailSize(), 70);

    // Taking back the newest (and last) block empties the buffer.
    fifo.FreeHeadBlock();
    EXPECT_EQ(fifo.GetAvailSize(), 100);

    FifoBuffer empty;
    // A buffer that was never given an area hands out nothing and reports 0 free.
    EXPECT_EQ(empty.AllocHeadBlock(1), nullptr);
    EXPECT_EQ(empty.GetAvailSize(), 0);

    char area[16];
    FifoBuffer given;
    given.Init(area, sizeof(area));
    EXPECT_EQ(given.AllocHeadBlock(16), area);
}

TEST(PropertyJsonTest, NumbersTravelPacked)
{
    CommonProperty property;
    property.ProtoVer[0] = 1;
    property.ProtoVer[1] = 2;
    property.ProtoVer[2] = 3;
    property.ProtoVer[3] = 4;
    property.IpAddress[0] = 192;
    property.IpAddress[1] = 168;
    property.IpAddress[2] = 0;
    property.IpAddress[3] = 7;
    property.ActiveCipherProp.enabled = 1;
    property.ActiveCipherProp.cipher = 2;
    property.ActiveCipherProp.keyBits = 256;
    property.SupportedCiphers = 2;
    property.VendorName = "vendor";

    Json::Value json;
    CommonPropertyToJsonValue(property, json);
    // ProtoVer packs four 16-bit fields from low to high into one 64-bit number.
    EXPECT_EQ(json["ProtoVer"].asUInt64(), 1ULL + (2ULL << 16) + (3ULL << 32) + (4ULL << 48));
    // Address bytes go low byte first: 192 | 168<<8 | 0<<16 | 7<<24.
    EXPECT_EQ(json["IpAddress"].asUInt(), 192u + (168u << 8) + (7u << 24));
    // keyBits 256 (0x0100) fills the low 16 bits, cipher 2 the next byte and enabled 1 the top
    // byte, giving 0x01020100.
    EXPECT_EQ(json["ActiveCipherProp"].asUInt(), 0x01020100u);

    CommonProperty back;
    JsonValueToCommonProperty(json, back);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back.ProtoVer[i], property.ProtoVer[i]);
        EXPECT_EQ(back.IpAddress[i], property.IpAddress[i]);
    }
    EXPECT_EQ(back.ActiveCipherProp.keyBits, 256);
    EXPECT_EQ(back.VendorName, "vendor");
    EXPECT_EQ(back.ProductID, property.ProductID);

    AudioParamType audio(AUDIO_CODEC_PCM, 0x100000000UL + 5, 2, 16);
    Json::Value audioJson;
    AudioParamToJsonValue(audio, audioJson);
    // A sample rate of 2^32 + 5 keeps only its low 32 bits, 5.
    EXPECT_EQ(audioJson["nSampleRate"].asUInt(), 5u);

    ScreenParamType screen;
    screen.bAudio = true;
    screen.VideoParam.usWidth = 1280;
    Json::Value screenJson;
    ScreenParamToJsonValue(screen, screenJson);
    ScreenParamType screenBack;
    JsonValueToScreenParam(screenJson, screenBack);
    EXPECT_TRUE(screenBack.bAudio);
    EXPECT_FALSE(screenBack.bVideo);
    EXPECT_EQ(screenBack.VideoParam.usWidth, 1280);
    // The video parameters are written without a bSecure member.
    EXPECT_FALSE(screenJson["VideoParam"].isMember("bSecure"));
}

TEST(PropertyJsonTest, ModerationRecordsAndNames)
{
    Json::Value info;
    info["nClientID"] = 9;
    // Members of the wrong kind are read as empty or zero rather than throwing: a number for the
    // name, a string for OSType.
    info["strClientName"] = 5;
    info["OSType"] = "sixty";
    info["AppType"] = 3;
    ModerationClientInformation client;
    JsonValueToModerationClientInfo(info, client);
    EXPECT_EQ(client.nClientID, 9);
    EXPECT_EQ(client.strClientName, "");
    EXPECT_EQ(client.OSType, 0);
    EXPECT_EQ(client.AppType, 3);

    std::map<int, ModerationStreamStatus> streams;
    streams[4].StreamName = "kept";
    // An empty array leaves the existing entries in place.
    JsonValueToModerationStreamStatusMap(Json::Value(Json::arrayValue), streams);
    ASSERT_EQ(streams.size(), 1u);
    Json::Value list;
    ModerationStreamStatus status;
    status.nGlobalStreamID = 2;
    streams[2] = status;
    ModerationStreamStatusMapToJsonValue(streams, list);
    ASSERT_TRUE(list.isArray());
    // The array follows key order, so stream 2 comes before stream 4.
    EXPECT_EQ(list[0]["nGlobalStreamID"].asInt(), 2);
    EXPECT_EQ(list[1]["StreamName"].asString(), "kept");

    EXPECT_EQ(stringToModeratorType("WEB"), MODERATOR_WEB);
    // Names are matched case-sensitively, and a value with no name becomes "".
    EXPECT_EQ(stringToModeratorType("web"), MODERATOR_UNKNOWN);
    EXPECT_EQ(moderatorTypeToString(static_cast<ModeratorType>(15)), "");
    EXPECT_EQ(stringToModerationState("ENABLED"), MODERATION_ENABLED);
    EXPECT_EQ(moderationStateToString(MODERATION_DISABLED), "DISABLED");
}

TEST(PropertyJsonTest, WrongKindThrows)
{
    Json::Value json;
    json["usWidth"] = "wide";
    VideoParamType video;
    // Unlike the moderation records, the video parameters throw on a member of the wrong kind.
    EXPECT_ANY_THROW(JsonValueToVideoParam(json, video));
}
