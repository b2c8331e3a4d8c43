/*
 * Tests the moderation side of the controller: a recording engine stands in for the client engine,
 * the test emits its signals, and checks what reaches the engine, the controller's signals and
 * records, the stream list model and the thumbnail provider. Each fixture builds its controller in
 * a fresh temporary directory and reads the controller's model. Stream events fill the model,
 * status changes update rows in place, and stopModeration empties both the model and the
 * per-client records. A last test builds the controller without an engine.
 */
#include "app/Controller.h"
#include "app/ModerationStream.h"
#include "app/ModerationStreamListModel.h"
#include "app/ThumbnailImageProvider.h"

#include "common/TempDir.h"
#include "engine/ClientEngineBase.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Records the moderation requests and lets the test raise the engine's events.
class ModerationEngine : public ClientEngineBase
{
public:
    // One entry per request, in arrival order, formatted as the method name followed by the device
    // address and its arguments, separated by spaces.
    std::vector<std::string> calls;

    int startModeration(Device* d, QString password) override
    {
        return note("startModeration " + d->getIP() + " " + password);
    }
    int stopModeration(Device* d) override { return note("stopModeration " + d->getIP()); }
    int startStream(Device* d, int id, int mode) override
    {
        return note(QString("startStream %1 %2 %3").arg(d->getIP()).arg(id).arg(mode));
    }
    int stopStream(Device* d, int id) override { return note(QString("stopStream %1 %2").arg(d->getIP()).arg(id)); }
    int closeStream(Device* d, int id) override { return note(QString("closeStream %1 %2").arg(d->getIP()).arg(id)); }
    void startDiscovery() override { }
    void stopDiscovery() override { }

private:
    // Every request reports 0 to the controller.
    int note(const QString& call)
    {
        calls.push_back(call.toStdString());
        return 0;
    }
};

// The width tells images apart, since every image is 10 pixels high.
QImage filled(int width, QColor colour)
{
    QImage image(width, 10, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Members initialise in declaration order, so dir and base exist before the paths are built, and
// engine exists before the controller takes it.
struct ModerationTest : ::testing::Test
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    // The controller owns the engine through the unique_ptr below; this raw pointer stays usable
    // while the fixture lives.
    ModerationEngine* engine = new ModerationEngine;
    Controller controller{
        nullptr, false, std::unique_ptr<ClientEngine>(engine),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"}};
    // Taken once; the tests rely on it staying the same object for the controller's lifetime.
    ModerationStreamListModel* model = controller.moderationStreamListModel();

    void addStream(int clientID, int streamID, const QString& name, int status, int layout)
    {
        Q_EMIT engine->moderationStreamAdded(clientID, streamID, name, status, layout);
    }
    int displayMode(int row)
    {
        return model->data(model->index(row, 0), ModerationStreamListModel::DisplayModeRole).toInt();
    }
};
} // namespace

// Each controller call with an address produces exactly one engine request, in the same order,
// carrying the password, stream id and mode unchanged.
TEST_F(ModerationTest, OperationsReachTheEngineForThatAddress)
{
    controller.startModeration("10.9.1.1", "pw");
    controller.startStream("10.9.1.1", 4, 300);
    controller.stopStream("10.9.1.1", 4);
    controller.closeStream("10.9.1.1", 4);
    controller.stopModeration("10.9.1.1");
    const std::vector<std::string> expected = {"startModeration 10.9.1.1 pw", "startStream 10.9.1.1 4 300",
                                               "stopStream 10.9.1.1 4", "closeStream 10.9.1.1 4",
                                               "stopModeration 10.9.1.1"};
    EXPECT_EQ(engine->calls, expected);
}

TEST_F(ModerationTest, StartResultBecomesSuccessOrFailure)
{
    QSignalSpy success(&controller, &Controller::moderationStartSuccess);
    QSignalSpy fail(&controller, &Controller::moderationStartFail);
    // A zero result means success, and the second argument is passed on (7); a nonzero result goes
    // to the failure signal with the code itself (-6528301).
    Q_EMIT engine->moderationStartResult(0, 7);
    Q_EMIT engine->moderationStartResult(-6528301, 0);
    ASSERT_EQ(success.count(), 1);
    EXPECT_EQ(success.at(0).at(0).toInt(), 7);
    ASSERT_EQ(fail.count(), 1);
    EXPECT_EQ(fail.at(0).at(0).toInt(), -6528301);
}

TEST_F(ModerationTest, StreamEventsBecomeRowsWithDisplayModes)
{
    addStream(1, 11, "Alice <b>laptop</b>", ModerationStream::PLAYING, 300);
    addStream(2, 12, "Bob", ModerationStream::STOPPED, 128);
    ASSERT_EQ(model->rowCount(), 2);
    const QVariantMap first = model->get(0);
    EXPECT_EQ(first.value("clientID").toInt(), 1);
    EXPECT_EQ(first.value("streamID").toInt(), 11);
    EXPECT_EQ(first.value("name").toString(), "Alice <b>laptop</b>"); // kept as the text it is
    EXPECT_EQ(first.value("status").toInt(), ModerationStream::PLAYING);
    EXPECT_EQ(first.value("displayMode").toInt(), ModerationStream::FULL_SCREEN);
    EXPECT_EQ(displayMode(1), ModerationStream::AUTO_SCREEN);

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The stream's layout decides its display mode: 300 gives 2, 200 gives 1, and 128 or 0 give 0.
    const struct
    {
        int layout;
        int mode;
    } layouts[] = {{300, 2}, {200, 1}, {128, 0}, {0, 0}};
    for (const auto& c : layouts) {
        Q_EMIT engine->moderationStreamStatusChanged(12, ModerationStream::PAUSE, c.layout);
        EXPECT_EQ(displayMode(1), c.mode) << c.layout;
    }
    EXPECT_EQ(model->get(1).value("status").toInt(), ModerationStream::PAUSE);
    // One dataChanged per status change, even when the mode stays the same (the 128 and 0 rows).
    EXPECT_EQ(changed.count(), 4);

    // Unknown streams change nothing.
    changed.clear();
    // Stream 99 was never added, so these calls are ignored.
    Q_EMIT engine->moderationStreamStatusChanged(99, ModerationStream::PLAYING, 300);
    Q_EMIT engine->moderationThumbnailReceived(99, filled(4, Qt::red));
    Q_EMIT engine->moderationStreamRemoved(99);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model->rowCount(), 2);

    Q_EMIT engine->moderationStreamRemoved(11);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->get(0).value("streamID").toInt(), 12);
}

TEST_F(ModerationTest, ModelEdgesAndStopModerationEmptiesEverything)
{
    addStream(1, 11, "a", 0, 0);
    addStream(1, 12, "b", 0, 0);
    addStream(2, 13, "c", 0, 0);
    // Both -1 and rowCount are one step outside the valid rows, and both are refused.
    EXPECT_FALSE(model->removeStream(-1));
    EXPECT_FALSE(model->removeStream(model->rowCount()));
    // An out-of-range row still yields all six keys, each with an invalid value.
    const QVariantMap outside = model->get(5);
    EXPECT_EQ(outside.size(), 6);
    for (const QVariant& value : outside)
        EXPECT_FALSE(value.isValid());
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());

    // Streams are deleted when they leave the model.
    QPointer<ModerationStream> kept = model->getStream(2);
    ASSERT_TRUE(kept);
    // The client record is added so the test can show that stopModeration clears it along with the
    // rows.
    Q_EMIT engine->moderationClientLoggedIn(1, ModerationStream::OS_Linux, ModerationStream::PT_UnifiedProtocol);
    controller.stopModeration("10.9.1.1");
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(kept.isNull());
    EXPECT_EQ(controller.getOSTypeByClientID(1), 0);
}

TEST_F(ModerationTest, ParticipantRecordsAndModerationByOthers)
{
    // A second login replaces the OS and protocol, and the record survives until there have been
    // as many logouts as logins.
    Q_EMIT engine->moderationClientLoggedIn(5, ModerationStream::OS_Windows, ModerationStream::PT_Reflexon1);
    Q_EMIT engine->moderationClientLoggedIn(5, ModerationStream::OS_Mac, ModerationStream::PT_AirPlay);
    Q_EMIT engine->moderationClientLoggedOut(5);
    EXPECT_EQ(controller.getOSTypeByClientID(5), ModerationStream::OS_Mac);
    EXPECT_EQ(controller.getProtocolTypeByClientID(5), ModerationStream::PT_AirPlay);
    Q_EMIT engine->moderationClientLoggedOut(5);
    EXPECT_EQ(controller.getOSTypeByClientID(5), 0);
    EXPECT_EQ(controller.getProtocolTypeByClientID(6), 0);
    Q_EMIT engine->moderationClientLoggedOut(6); // no record: nothing

    // The flag, type and name all come from the single moderationStateChanged event.
    EXPECT_FALSE(controller.isModertaingByOthers());
    Q_EMIT engine->moderationStateChanged(true, "web", "Room 4");
    EXPECT_TRUE(controller.isModertaingByOthers());
    EXPECT_EQ(controller.getModertorType(), "web");
    EXPECT_EQ(controller.getModertorName(), "Room 4");
}

TEST_F(ModerationTest, ThumbnailProviderAnswersByRow)
{
    std::unique_ptr<ThumbnailImageProvider> provider(controller.createThumbnailImageProvider());
    QSize reported(-1, -1);
    // With no rows, even row 0 yields a null image.
    EXPECT_TRUE(provider->requestImage("0", &reported, QSize()).isNull()); // empty model

    addStream(1, 11, "a", 0, 0);
    addStream(1, 12, "b", 0, 0);
    addStream(2, 13, "c", 0, 0);
    EXPECT_TRUE(provider->requestImage("2", &reported, QSize()).isNull()); // no thumbnail yet

    QImage sent = filled(3, Qt::green);
    Q_EMIT engine->moderationThumbnailReceived(13, sent);
    Q_EMIT engine->moderationThumbnailReceived(11, filled(5, Qt::blue));
    sent.fill(Qt::red); // the model keeps its own copy
    const QImage third = provider->requestImage("2", &reported, QSize());
    ASSERT_FALSE(third.isNull());
    EXPECT_EQ(third.pixelColor(0, 0), QColor(Qt::green));
    // A non-numeric id resolves to row 0, stream 11, and the width of 5 identifies that thumbnail.
    EXPECT_EQ(provider->requestImage("x", &reported, QSize()).width(), 5); // not a number: row 0
    // The provider never writes the reported size.
    EXPECT_EQ(reported, QSize(-1, -1));

    // "3" is one past the last row. 4294967296 is 2^32, which would become row 0 if cut to 32
    // bits, and row 0 has a thumbnail; the long string overflows any integer.
    for (const char* outside : {"3", "-1", "4294967296", "99999999999999999999999"})
        EXPECT_TRUE(provider->requestImage(outside, &reported, QSize()).isNull()) << outside;
}

// With no engine, the start calls return without effect, but the model still works when fed
// directly.
TEST(ModerationWithoutEngine, StopStillClearsAndOperationsDoNothing)
{
    TempDir dir;
    const QString base = QString::fromStdString(dir.path());
    Controller controller(
        nullptr, false,
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"});
    controller.startModeration("10.9.1.1", "pw");
    controller.startStream("10.9.1.1", 1, 128);
    controller.onModerationStreamAdded(1, 2, "a", 0, 200);
    ASSERT_EQ(controller.moderationStreamListModel()->rowCount(), 1);
    // Layout 200 maps to display mode 1, the same mapping as when an engine is present.
    EXPECT_EQ(controller.moderationStreamListModel()->get(0).value("displayMode").toInt(), 1);
    controller.stopModeration("10.9.1.1");
    EXPECT_EQ(controller.moderationStreamListModel()->rowCount(), 0);
}
