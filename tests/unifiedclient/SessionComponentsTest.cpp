// Pieces of the unified client layer that need no receiver: identity and
// state bookkeeping of the session, the product version parser, and how
// moderation events reach a bound send stream.

#include "common/reflexon2/DisplayObject.h"
#include "mirroring/VideoFrame.h"
#include "sdk/unified/MyUnifiedClient.h"
#include "sdk/unified/Reflexon2ClientUP.h"
#include "sdk/unified/SendScreenStreamUP.h"
#include "unifiedclient/UPClient.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace unifiedprotocol;

namespace
{

// Records the connection events it receives.
class RecordingSession : public UPClient
{
public:
    // shutdown() runs in this body while m_lock and states still exist; they are destroyed right
    // after it, before the UPClient destructor runs.
    ~RecordingSession() override { shutdown(); }
    // Appends under m_lock because the test reads the list through States() on its own thread.
    void upsenderOnConnectionStateChanged(CONNECTION_STATE state) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        states.push_back(state);
    }
    void upsenderOnShareStateChanged(SourceState) override { }
    // Returns a copy made under the lock, so the caller can inspect it while later events keep
    // appending.
    std::vector<int> States()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return states;
    }

private:
    std::mutex m_lock;
    std::vector<int> states;
};

// A send stream that records the moderation callbacks it gets.
class RecordingStream : public Reflexon2::SendScreenStreamUP
{
public:
    // Replaces the stored list on each call rather than adding to it; the test clears it to tell a
    // dropped list from a delivered one.
    void OnDisplayNotification(std::vector<Reflexon2::DisplayObject>* displays) override { seen = *displays; }
    void OnSourceNotification(const char* id, const char*, Reflexon2::SourceAction action) override
    {
        // Records "id=action" with the action's numeric value, e.g. source "a" with action value 1
        // gives "a=1".
        actions.push_back(std::string(id) + "=" + std::to_string(action));
    }
    void OnThumbnailReceived(const char*, const Reflexon2::VideoFrame* frame) override
    {
        // frame is read without a null check, so callers must pass a frame.
        codecs.push_back(frame->GetCodecFormat());
    }
    std::vector<Reflexon2::DisplayObject> seen;
    std::vector<std::string> actions;
    std::vector<int> codecs;
};

// Builds a 1000 by 500 display whose sources are named by their index in positions (the third
// becomes "s2"), each 0.25 wide and 0.5 high as fractions of the display.
DisplayObjectsParams display(const std::string& id, std::vector<std::pair<double, double>> positions)
{
    DisplayObjectsParams d;
    d.displayID = id;
    d.width = 1000;
    d.height = 500;
    for (size_t i = 0; i < positions.size(); ++i) {
        SourceObjectsParams s;
        s.moderationSourceID = "s" + std::to_string(i);
        s.positionX = positions[i].first;
        s.positionY = positions[i].second;
        s.width = 0.25;
        s.height = 0.5;
        d.sources.push_back(s);
    }
    return d;
}

} // namespace

TEST(UnifiedSession, IdentityAndStatesBeforeAnyReceiver)
{
    RecordingSession session;
    // The value is -1 before any connection has been made.
    EXPECT_EQ(session.CheckModerationMode(), -1);
    session.configureClientProperty(nullptr);
    EXPECT_EQ(session.getDeviceInfo().config.userName, "Orvento App User");
    EXPECT_EQ(session.getDeviceInfo().config.vendor, "Tolvane");
    UPIdentitySettings identity;
    identity.vendor = "Another";
    session.setIdentitySettings(identity);
    // The identity is set first; this call then reports both the new vendor and the given name.
    session.configureClientProperty("Room 4");
    EXPECT_EQ(session.getDeviceInfo().config.userName, "Room 4");
    EXPECT_EQ(session.getDeviceInfo().config.vendor, "Another");

    // Nothing happens for an empty or an oversized address, nor for a
    // logout while idle.
    std::string empty;
    session.startWithPeerAddress(empty, 6542, 1);
    // 66 characters is too long for the client to take as an address, so like the empty one it
    // starts nothing.
    std::string oversized(66, '1');
    session.startWithPeerAddress(oversized, 6542, 1);
    session.logout();
    EXPECT_EQ(session.getCurrentConnectionState(), CONNECTION_IDLE);
    // Gives any asynchronous state callback 50 ms to arrive before checking that none did.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(session.States().empty());

    // A refused connection passes through "connecting" back to idle.
    std::string address = "127.0.21.250";
    session.startWithPeerAddress(address, 6542, 1);
    EXPECT_EQ(session.getCurrentConnectionState(), CONNECTION_IDLE);
    // Nothing listens on this loopback address, so the client ends idle and the last state it left
    // is connecting.
    EXPECT_EQ(session.getLastConnectionState(), CONNECTION_CONNECTING);
}

TEST(UnifiedSession, ProductVersionTexts)
{
    // Fields the parser does not write keep the 9 preset below; as expected here, a text of only
    // three numbers leaves all four at 9, while 70000.1.2 fills three, with 70000 wrapping to 4464
    // (70000 minus 65536) in an unsigned short.
    const struct
    {
        const char* text;
        unsigned short expected[4];
    } cases[] = {
        {"1.2.3.4", {1, 2, 3, 4}},
        {"R1.20.3 build 7", {1, 20, 3, 7}},
        {"1.2.3", {9, 9, 9, 9}},
        {"70000.1.2", {4464, 1, 2, 9}},
    };
    for (const auto& c : cases) {
        unsigned short numbers[4] = {9, 9, 9, 9};
        Reflexon2::Reflexon2ClientUP::ParseProductVersion(c.text, numbers);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(numbers[i], c.expected[i]) << c.text << " #" << i;
    }
}

TEST(UnifiedSession, ModerationEventsReachTheBoundStream)
{
    Reflexon2::Reflexon2ClientUP client;
    RecordingStream stream;
    // 0 means the stream was opened and bound to the client's session, whose callbacks the test
    // then calls directly.
    ASSERT_EQ(client.OpenStream(&stream, 3, true, true), 0);
    Reflexon2::MyUnifiedClient& session = *client.Session();

    // Sources at the same height go left to right; higher y comes first.
    session.upSenderOnModerationDisplayList(2, {display("d", {{0.5, 0.0}, {0.0, 0.5}, {0.25, 0.0}})});
    ASSERT_EQ(stream.seen.size(), 1u);
    const auto& sources = stream.seen[0].Sources;
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].SourceId, "s1");
    // Fractions are scaled by the display size: y 0.5 of height 500 gives 250, x 0.25 of width
    // 1000 gives 250, and width 0.25 of 1000 gives 250.
    EXPECT_EQ(sources[0].Y, 250);
    EXPECT_EQ(sources[1].SourceId, "s2");
    EXPECT_EQ(sources[1].X, 250);
    EXPECT_EQ(sources[2].SourceId, "s0");
    EXPECT_EQ(sources[2].Width, 250);
    // An older list is dropped; an equal serial is handled.
    stream.seen.clear();
    session.upSenderOnModerationDisplayList(1, {display("old", {})});
    EXPECT_TRUE(stream.seen.empty());
    session.upSenderOnModerationDisplayList(2, {display("same", {})});
    ASSERT_EQ(stream.seen.size(), 1u);
    EXPECT_EQ(stream.seen[0].DisplayId, "same");

    std::vector<SourcesNotificationParams> list(3);
    list[0].moderationSourceID = "a";
    list[0].action = ACTION_SHARE;
    list[1].moderationSourceID = "b";
    // An action value outside the named ones reaches the stream as 0, while ACTION_SHARE and
    // ACTION_DISCONNECT arrive as 1 and 3.
    list[1].action = static_cast<ACTION>(4);
    list[2].moderationSourceID = "c";
    list[2].action = ACTION_DISCONNECT;
    session.upSenderOnModerationSourceList(list);
    EXPECT_EQ(stream.actions, (std::vector<std::string>{"a=1", "b=0", "c=3"}));

    char image[3] = {1, 2, 3};
    for (MimeTypes mime : {MIME_IMAGE_JPG, MIME_IMAGE_PNG, MIME_ANY}) {
        ModerationSendThumbnailParams params;
        params.moderationSourceID = "a";
        params.mimeType = mime;
        session.upSenderOnModerationThumbnailReceived(params, 3, image);
    }
    // Each thumbnail's MIME type sets the codec format of the frame handed to the stream, in the
    // order JPG, PNG, ANY.
    EXPECT_EQ(stream.codecs, (std::vector<int>{4, 100, 0}));

    // A closed stream hears nothing more.
    stream.CloseStream();
    session.upSenderOnModerationSourceList(list);
    EXPECT_EQ(stream.actions.size(), 3u);
    // Sending after close is refused with an error code instead of reaching the session.
    EXPECT_EQ(stream.SendVideo(nullptr, 0, 0), -6527004);
}

TEST(UnifiedSession, SendStreamRefusesWhatItCannotCarry)
{
    Reflexon2::Reflexon2ClientUP client;
    Reflexon2::SendScreenStreamUP stream;
    ASSERT_EQ(client.OpenStream(&stream, 0, true, true), 0);
    Reflexon2::ScreenParamType param;
    param.VideoParam.VideoCodec = Reflexon2::VIDEO_CODEC_OTHER;
    // Start refuses a codec outside the ones the stream carries.
    EXPECT_EQ(stream.Start(&param, Reflexon2::LAYOUT_AUTO), -6527009);
    EXPECT_EQ(stream.GetSendVideoQueueUsed(), -6527011);
    EXPECT_TRUE(stream.WaitSendVideoQueue(3, 10));
    EXPECT_EQ(client.GetBaseStationStatus(nullptr), -6527011);
    EXPECT_EQ(client.Login("presenter", "1234"), -6527007);
    Reflexon2::VideoFrame jpeg;
    jpeg.SetCodecFormat(Reflexon2::VIDEO_CODEC_JPEG);
    // The stream was never started with JPEG, so a JPEG frame is refused and the error message
    // names the codec mismatch.
    EXPECT_EQ(stream.SendVideo(&jpeg, 0, 100), -6527004);
    EXPECT_NE(std::string(stream.GetErrorMessage()).find("Codec not match."), std::string::npos);
}
