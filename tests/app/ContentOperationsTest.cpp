#include "app/Controller.h"
#include "app/PhotoImageProvider.h"
#include "app/ReceiverImage.h"

#include "common/TempDir.h"
#include "engine/ClientEngineBase.h"

#include <QFileInfo>
#include <QPainter>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Records the picture, receive-view and library requests; image sends run on pool threads.
class ContentEngine : public ClientEngineBase
{
public:
    // Waiting for the global pool first makes sure sends still running on pool threads are
    // recorded before the list is copied under the lock.
    std::vector<std::string> calls()
    {
        QThreadPool::globalInstance()->waitForDone();
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

    // The two sendImage overloads record differently, area size against a null flag and a number,
    // so the expected lines show which one the controller used.
    void sendImage(Device* d, QString path, QRect area) override
    {
        note(QString("sendImage %1 %2 %3x%4").arg(d->getIP(), path).arg(area.width()).arg(area.height()));
    }
    void sendImage(Device* d, QString path, QRect area, int id) override
    {
        note(QString("sendImage %1 %2 null=%3 #%4").arg(d->getIP(), path).arg(area.isNull()).arg(id));
    }
    void sendImageById(Device* d, QString id, QRect area) override
    {
        note(QString("sendImageById %1 %2 %3x%4").arg(d->getIP(), id).arg(area.width()).arg(area.height()));
    }
    void stopSendImage(Device* d) override { note("stopSendImage " + d->getIP()); }
    void startReceive(Device* d) override { note("startReceive " + d->getIP()); }
    void stopReceive(Device* d) override { note("stopReceive " + d->getIP()); }
    void sendPoint(Device* d, int x, int y) override
    {
        note(QString("sendPoint %1 %2 %3").arg(d->getIP()).arg(x).arg(y));
    }
    void screenShot(Device* d, QString path) override { note("screenShot " + d->getIP() + " " + path); }
    QList<QString> getAlbumPhotos(QString album) override
    {
        note("getAlbumPhotos " + album);
        return {"p1"};
    }
    QString getVideoFileByIdentifier(QString folder, QString id) override
    {
        note("getVideoFileByIdentifier " + folder + "|" + id);
        return "/v";
    }
    QImage getPhotoByIdentifier(QString id) override
    {
        note("getPhotoByIdentifier " + id);
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }
    void startDiscovery() override { }
    void stopDiscovery() override { }

private:
    // Called from pool threads and from the test thread alike, hence the lock.
    void note(const QString& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call.toStdString());
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

struct ContentOperationsTest : ::testing::Test
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    // Declared before controller so it exists when the controller is built; the controller then
    // owns it through the unique_ptr, and this pointer is only for reading calls.
    ContentEngine* engine = new ContentEngine;
    Controller controller{
        nullptr, false, std::unique_ptr<ClientEngine>(engine),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"}};

    void loggedIn() { controller.onLoginResult(ClientEngineBase::deviceFor("10.9.2.1"), LOGIN_SUCCESS); }
};
} // namespace

TEST_F(ContentOperationsTest, ImagesGoToTheCurrentReceiverNumberedByFirstShare)
{
    loggedIn();
    const QUrl a = QUrl::fromLocalFile("/pics/a.png");
    const QUrl b = QUrl::fromLocalFile("/pics/b.png");
    controller.shareImage(a, "any");
    controller.shareImage(b, "any");
    controller.shareImage(a, "any");
    controller.shareImage(QUrl("image://photo/ABC-1/L0"), "any");
    controller.shareImage(QUrl("https://example.invalid/c.png"), "any"); // other schemes are ignored
    controller.shareImage(QUrl("qrc:/c.png"), "any");
    controller.shareImage(QUrl(), "any");
    // The area form numbers nothing, and ignores an area of no size.
    controller.shareImage(b, QRect(0, 0, 20, 10), "any");
    controller.shareImage(QUrl("image://photo/XY"), QRect(1, 1, 5, 5), "any");
    controller.shareImage(b, QRect(0, 0, 0, 0), "any");
    controller.shareImage(QUrl("https://example.invalid/c.png"), QRect(0, 0, 5, 5), "any");
    controller.stopShareImage("10.9.2.1");
    controller.stopShareImage("");

    auto calls = engine->calls();
    // Sends run on the pool: the order among them is not fixed.
    std::sort(calls.begin(), calls.end());
    // a.png gets #1 on its first share and keeps it when shared again, b.png gets #2; the photo
    // URL goes by id, host and path joined as ABC-1/L0, with an empty area. The https, qrc and
    // empty URLs, the zero-size area and the stop with an empty address give no line.
    std::vector<std::string> expected = {"sendImage 10.9.2.1 /pics/a.png null=1 #1",
                                         "sendImage 10.9.2.1 /pics/a.png null=1 #1",
                                         "sendImage 10.9.2.1 /pics/b.png 20x10",
                                         "sendImage 10.9.2.1 /pics/b.png null=1 #2",
                                         "sendImageById 10.9.2.1 ABC-1/L0 0x0",
                                         "sendImageById 10.9.2.1 XY 5x5",
                                         "stopSendImage 10.9.2.1"};
    EXPECT_EQ(calls, expected);
}

TEST_F(ContentOperationsTest, ReceiveViewPointsAndScreenshots)
{
    loggedIn();
    controller.startReceive("10.9.2.9"); // acts on the current receiver whatever the address
    // (0, 0) sends nothing while (0, 5) does, and the point with an empty address is dropped; the
    // last startReceive with an empty address also records nothing.
    controller.sendPoint("10.9.2.9", QPoint(0, 0));
    controller.sendPoint("10.9.2.9", QPoint(0, 5));
    controller.sendPoint("", QPoint(3, 5));
    controller.stopReceive("10.9.2.9");
    controller.startReceive("");
    const auto calls = engine->calls();
    const std::vector<std::string> expected = {"startReceive 10.9.2.1", "sendPoint 10.9.2.1 0 5",
                                               "stopReceive 10.9.2.1"};
    EXPECT_EQ(calls, expected);

    const QString desktop = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0);
    // The name is year, month, day, hour, minute and second, zero padded and joined by
    // underscores, with .jpg in the desktop folder; with no desktop location the path is empty.
    EXPECT_EQ(Controller::screenShotPath(QDateTime(QDate(2024, 3, 5), QTime(14, 3, 9))),
              desktop.isEmpty() ? QString() : desktop + "/2024_03_05_14_03_09.jpg");

    QSignalSpy refresh(&controller, &Controller::receiverImageRefresh);
    QSignalSpy resolution(&controller, &Controller::recvResolutionChanged);
    QImage picture(2, 2, QImage::Format_RGB32);
    // The controller passes on the same image pointer it got, which the check below compares
    // directly.
    Q_EMIT engine->imageReceived(ClientEngineBase::deviceFor("10.9.2.1"), &picture);
    Q_EMIT engine->recvResolutionChanged(QRect(0, 0, 1920, 1080));
    ASSERT_EQ(refresh.count(), 1);
    EXPECT_EQ(refresh.at(0).at(0).value<QImage*>(), &picture);
    ASSERT_EQ(resolution.count(), 1);
}

TEST_F(ContentOperationsTest, NothingReachesTheEngineBeforeALogin)
{
    controller.shareImage(QUrl::fromLocalFile("/pics/a.png"), "x");
    controller.shareImage(QUrl::fromLocalFile("/pics/a.png"), QRect(0, 0, 3, 3), "x");
    controller.stopShareImage("x");
    controller.startReceive("x");
    controller.stopReceive("x");
    controller.sendPoint("x", QPoint(1, 1));
    controller.screenShot("x");
    // Without a login no call reaches the engine, not even the screenshot.
    EXPECT_TRUE(engine->calls().empty());
}

TEST_F(ContentOperationsTest, LibrariesDocumentsAndThePhotoProvider)
{
    EXPECT_EQ(controller.getAlbumPhotoIds("Trip"), QList<QString>{"p1"});
    // The recorded line v9| shows the id is passed as the folder, with an empty identifier.
    EXPECT_EQ(controller.getVideoPathByIds("v9"), "/v");
    EXPECT_EQ(controller.getDocPagesAndThumbnail(QUrl::fromLocalFile("/d.pdf")), (QStringList{"0", ""}));
    EXPECT_EQ(controller.getDocImageByPage(QUrl::fromLocalFile("/d.pdf"), 2), QString());

    const QString documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0);
    if (!documents.isEmpty()) {
        // The percent-encoded name is decoded and placed in the Documents folder.
        EXPECT_EQ(controller.getAppDocFileUrl(QUrl("file:///in/My%20Notes.pdf")),
                  QUrl::fromLocalFile(documents + "/My Notes.pdf").toString());
        // A name that decodes into a path does not leave the folder.
        const QString escaped = controller.getAppDocFileUrl(QUrl("file:///in/..%2F..%2Fetc%2Fpasswd"));
        // Either a refusal, an empty string, or a file directly in Documents passes.
        EXPECT_TRUE(escaped.isEmpty() || QFileInfo(QUrl(escaped).toLocalFile()).absolutePath() == documents)
            << escaped.toStdString();
    }

    PhotoImageProvider provider;
    QSize size;
    EXPECT_TRUE(provider.requestImage("p1", &size, QSize()).isNull()); // no controller yet
    provider.getControllerInstance(&controller);
    provider.getControllerInstance(nullptr); // keeps the one it has
    // The 4 by 3 white image from the engine comes back through the controller.
    EXPECT_EQ(provider.requestImage("p1", &size, QSize()).size(), QSize(4, 3));
    const std::vector<std::string> expected = {"getAlbumPhotos Trip", "getVideoFileByIdentifier v9|",
                                               "getPhotoByIdentifier p1"};
    EXPECT_EQ(engine->calls(), expected);
}

TEST(ReceiverImageTest, FitsIntoItsParentWithThePictureRatio)
{
    const struct
    {
        qreal parentWidth, parentHeight;
        QRect rect;
        qreal width, height;
    } cases[] = {
        {400, 400, QRect(0, 0, 1920, 1080), 400, 225},
        {1000, 400, QRect(0, 0, 1920, 1080), 400 * 1920.0 / 1080.0, 400},
        {0, 0, QRect(0, 0, 1920, 1080), 0, 0}, // a parent of no size
        {400, 400, QRect(0, 0, 0, 0), 7, 7}, // an empty rectangle leaves the item as it was
    };
    for (const auto& c : cases) {
        QQuickItem parent;
        parent.setSize(QSizeF(c.parentWidth, c.parentHeight));
        ReceiverImage item;
        item.setSize(QSizeF(7, 7));
        item.OnChangeRect(c.rect); // no parent yet: nothing
        EXPECT_EQ(item.size(), QSizeF(7, 7));
        item.setParentItem(&parent);
        item.OnChangeRect(c.rect);
        EXPECT_NEAR(item.width(), c.width, 0.01) << c.parentWidth << "x" << c.parentHeight;
        EXPECT_NEAR(item.height(), c.height, 0.01) << c.parentWidth << "x" << c.parentHeight;
        item.setParentItem(nullptr);
    }
}

TEST(ReceiverImageTest, PaintsTheBorrowedPictureStretched)
{
    ReceiverImage item;
    // The 2 by 1 picture is stretched over 8 by 4, so each source pixel covers a 4 by 4 block: red
    // fills x 0 to 3, green x 4 to 7.
    item.setSize(QSizeF(8, 4));
    QImage canvas(8, 4, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        item.paint(&painter); // the initial picture is null: nothing drawn
    }
    EXPECT_EQ(canvas.pixelColor(7, 3), QColor(Qt::black));

    // A null pointer is passed first; the refresh with a real picture below still takes effect.
    item.OnRefreshImage(nullptr);
    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixelColor(0, 0, Qt::red);
    picture.setPixelColor(1, 0, Qt::green);
    // The picture object must stay alive until paint runs, which it does here within the same
    // scope.
    item.OnRefreshImage(&picture);
    {
        QPainter painter(&canvas);
        item.paint(&painter);
    }
    EXPECT_EQ(canvas.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(6, 3), QColor(Qt::green));
}
