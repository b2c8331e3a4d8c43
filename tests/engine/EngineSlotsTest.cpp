/*
 * Drives ClientEngineBase's slot methods directly, with no receiver or network, and checks what
 * they store and which ClientEngine signals they emit. ModerationRecorder turns each moderation
 * signal into one text line, so a whole sequence of emissions can be compared against a single
 * vector. The jpeg and frameOver helpers build encoded pictures and wrap them in VideoFrames for
 * the thumbnail slot. Each test builds its own engine, so no state carries over from one test to
 * the next.
 */
#include "EngineTestSupport.h"
#include "engine/ClientEngineBase.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace Reflexon2;

namespace
{
// Moderation signals as one text each.
struct ModerationRecorder
{
    // Each lambda captures this, so the recorder must outlive any emission from the engine.
    // Signals emitted on the test's own thread are recorded at once, in the order they were
    // emitted.
    explicit ModerationRecorder(ClientEngine& e)
    {
        QObject::connect(&e, &ClientEngine::moderationStreamStatusChanged, [this](int id, int s, int l) {
            events.push_back("status " + std::to_string(id) + " " + std::to_string(s) + " " + std::to_string(l));
        });
        QObject::connect(&e, &ClientEngine::moderationStreamAdded, [this](int c, int id, QString n, int s, int l) {
            events.push_back("added " + std::to_string(c) + " " + std::to_string(id) + " " + n.toStdString() + " " +
                             std::to_string(s) + " " + std::to_string(l));
        });
        QObject::connect(&e, &ClientEngine::moderationStreamRemoved,
                         [this](int id) { events.push_back("removed " + std::to_string(id)); });
        QObject::connect(&e, &ClientEngine::moderationStateChanged, [this](bool on, QString type, QString name) {
            events.push_back(std::string(on ? "on " : "off ") + type.toStdString() + "/" + name.toStdString());
        });
        QObject::connect(&e, &ClientEngine::moderationThumbnailReceived, [this](int id, QImage image) {
            events.push_back("thumbnail " + std::to_string(id) + " " + std::to_string(image.width()) + "x" +
                             std::to_string(image.height()));
        });
    }
    std::vector<std::string> events;
};

// Encodes a solid red picture of the given size in the named format, JPEG unless told otherwise,
// and returns the encoded bytes.
QByteArray jpeg(int width, int height, const char* format = "JPEG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Width and height are set apart from the bytes, so a test can make the record's size disagree
// with what the picture's own header says.
VideoFrame frameOver(const QByteArray& bytes, unsigned long width, unsigned long height)
{
    VideoFrame frame;
    frame.SetData(bytes.constData(), nullptr);
    frame.SetDataSize(static_cast<unsigned long>(bytes.size()));
    frame.SetWidth(width);
    frame.SetHeight(height);
    return frame;
}
} // namespace

TEST(EngineSlotsTest, ReceiverStartStoresItsLayoutAndShowsAQuarterOrFullScreen)
{
    struct Case
    {
        int action, shown;
    };
    // Each case pairs the action passed to onSenderStart with the layout type the client info must
    // then report: 3 stays 3 and 1 stays 1, while 128 and 1280 both show as 512. layout() keeps
    // the action exactly as given.
    const Case cases[] = {{3, 3}, {128, 512}, {1280, 512}, {1, 1}};
    for (const Case& c : cases) {
        // A fresh engine per case, so the layout stored by one case cannot leak into the next.
        ClientEngineBase engine;
        int starts = 0;
        QObject::connect(&engine, &ClientEngine::receiveSenderStartEvent, [&] { ++starts; });
        EXPECT_TRUE(engine.onSenderStart(0, nullptr, static_cast<LayoutActionTypeEnum>(c.action)));
        EXPECT_EQ(engine.layout(), c.action);
        EXPECT_EQ(engine.getClientInfo()->layoutType(), c.shown);
        EXPECT_EQ(starts, 1);
    }
}

TEST(EngineSlotsTest, ModerationEventsBecomeSignals)
{
    ClientEngineBase engine;
    ModerationRecorder rec(engine);
    // Every status names stream 9 of client 4; only the projection status and the layout action
    // change between calls.
    auto status = [&](int projection, int layout) {
        ModerationStreamStatus s;
        s.nGlobalStreamID = 9;
        s.nClientID = 4;
        s.StreamName = "Ann's laptop";
        s.nProjectionStatus = projection;
        s.nLayoutAction = layout;
        engine.onModerationStreamStatusChanged(s);
    };
    // Per the expected list: projection 2 is passed on as a status change with its layout, 199
    // becomes an added stream reported with status 0, and 200 becomes a removal. The values 3, 150
    // and -1 emit nothing.
    status(2, 300);
    status(199, 128);
    status(200, 0);
    status(3, 0);
    status(150, 0);
    status(-1, 0);
    ModeratorInformation web;
    web.moderatorType = MODERATOR_WEB;
    web.moderatorName = "Bo";
    engine.onModerationStateChanged(MODERATION_ENABLED, web);
    // Type 40 matches no known moderator type, and no name is set, so it is reported as "off /",
    // with an empty type and an empty name.
    ModeratorInformation other;
    other.moderatorType = static_cast<ModeratorType>(40);
    engine.onModerationStateChanged(MODERATION_DISABLED, other);
    // Comparing the whole list checks the order as well as the content, and it also shows that the
    // dropped statuses left no entry.
    EXPECT_EQ(rec.events,
              (std::vector<std::string>{"status 9 2 300", "added 4 9 Ann's laptop 0 128", "removed 9", "on Web/Bo",
                                        "off /"}));
}

TEST(EngineSlotsTest, ThumbnailsDecodeWithinTheirCapOnly)
{
    ClientEngineBase engine;
    ModerationRecorder rec(engine);
    // Records 3 and 7 are the only ones expected to decode. Each of the others must emit nothing
    // at all, not an empty or wrongly sized thumbnail.
    const QByteArray good = jpeg(192, 108);
    engine.onModerationThumbnail(3, frameOver(good, 192, 108));
    const QByteArray garbage("not a picture at all");
    engine.onModerationThumbnail(4, frameOver(garbage, 192, 108));

    // A picture whose header claims 20000 x 20000 is refused before any
    // pixel memory is taken, whatever size the peer's record names.
    QByteArray huge = jpeg(16, 16);
    // FF C0 opens a baseline JPEG frame header. Two length bytes and a precision byte follow, then
    // height and width as two big-endian bytes each, at sof+5 to sof+8. For example, 20000 is
    // 0x4E20, so the bytes written are 78 and 32.
    const int sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
    // If the encoder wrote no such marker, the patch below would overwrite the wrong bytes, so the
    // test stops here.
    ASSERT_GT(sof, 0);
    huge[sof + 5] = char(20000 >> 8);
    huge[sof + 6] = char(20000 & 0xFF);
    huge[sof + 7] = char(20000 >> 8);
    huge[sof + 8] = char(20000 & 0xFF);
    engine.onModerationThumbnail(5, frameOver(huge, 16, 16));
    // Only JPEG and PNG: a GIF's first frame may be 1 x 1 inside a screen
    // 5633 wide, which is what it decodes to.
    const QByteArray wide = QByteArray::fromBase64("R0lGODlhARYBAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
    engine.onModerationThumbnail(6, frameOver(wide, 1, 1));
    // The helper is asked for PNG here, so record 7 checks that PNG bytes are accepted alongside
    // JPEG.
    engine.onModerationThumbnail(7, frameOver(jpeg(32, 18, "PNG"), 32, 18));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"thumbnail 3 192x108", "thumbnail 7 32x18"}));
}

TEST(EngineSlotsTest, BeforeAnyLoginThePredicatesAreFalseAndLayoutsWait)
{
    ClientEngineBase engine;
    EngineRecorder rec(engine);
    // No login has ever been made to this device, so every per-device check below must answer no.
    Device device(QString(), QStringLiteral("192.168.10.20"));
    EXPECT_FALSE(engine.isConnectWithRFXv1(&device));
    EXPECT_FALSE(engine.isConnectWithRFXv2(&device));
    EXPECT_FALSE(engine.is4to1SplitSupported(&device));
    EXPECT_FALSE(engine.isModerationSupported(&device));
    EXPECT_FALSE(engine.isDlnaSupported(&device));
    // Remote control and PC mute both report on from the start, and the layout starts at 128.
    EXPECT_TRUE(engine.isRemoteControl());
    EXPECT_TRUE(engine.isMutePC());
    EXPECT_EQ(engine.layout(), 128);

    // No stream runs: the layout is kept for the next start.
    EXPECT_TRUE(engine.changeLayoutType(2));
    EXPECT_EQ(engine.layout(), 2);

    // Without a current receiver a closed connection is only logged.
    int closes = 0;
    QObject::connect(&engine, &ClientEngine::connectClose, [&] { ++closes; });
    engine.onRFXConnectClose();
    EXPECT_EQ(closes, 0);

    // Not logged in: the nearest receiver found is handed on; starting sharing is refused.
    int nearest = 0;
    // Counts only the emissions that carry the same Device pointer that was passed in.
    QObject::connect(&engine, &ClientEngine::nearcueResult, [&](Device* d) { nearest += d == &device; });
    engine.closestNearcue(&device);
    EXPECT_EQ(nearest, 1);
    // QSize(-1, -1) is the refusal, and no mirror result is emitted alongside it.
    EXPECT_EQ(engine.startSendVideo(&device, QSize(1280, 720), LAYOUT_FULL_SCREEN), QSize(-1, -1));
    EXPECT_TRUE(rec.mirrorResults().empty());
}
