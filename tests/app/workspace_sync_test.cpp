/*
 * Tests a Workspace syncing through a DropboxService whose cloud is a plain folder on disk, with
 * two Installation objects standing for two machines that share one cloud root. Each installation
 * has its own data, content, cache and download folders, and the fixture joins them to the same
 * service. The tests save a workspace list, call syncToCloud and syncFromCloud, and then inspect
 * the files in the cloud's Team folder and in each cache. Other tests cover the order of folder
 * checks, a workspace destroyed while checks are queued, refused JSON and paths, time stamps and
 * an inert web view.
 */
#include "app/workspace/DropboxService.h"
#include "app/workspace/NativeWebView.h"
#include "app/workspace/Workspace.h"
#include "app/workspace/WorkspaceFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// Creates the parent folders first, so a path under a folder that does not exist yet can still be
// written; a failed open or a short write returns false.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A missing file reads as "<missing>", so it never compares equal to expected content, not even to
// empty bytes.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// One ContentList entry; the Uuid says which installation owns the entry's files.
QJsonObject item(const QString& uuid, const QString& thumbnail, const QString& file)
{
    return QJsonObject{
        {QStringLiteral("Uuid"), uuid}, {QStringLiteral("Thumbnail"), thumbnail}, {QStringLiteral("FileUrl"), file}};
}

// The fixed TimeStamp is a string of milliseconds, as getWorkSpaceTimeStamp reads it.
QString workspaceText(const QJsonArray& items)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("TimeStamp"), QStringLiteral("1700000000000")},
                                                       {QStringLiteral("ContentList"), items}})
                                 .toJson(QJsonDocument::Compact));
}

// One installation: its own folders under `root`, the shared cloud root.
struct Installation
{
    // The folders are given in the field order of Workspace::Folders: data, content
    // (WorkSpaceFiles), cache, download. own() builds its paths from the second of these.
    Installation(const QString& root, const QString& uuid, DropboxService* cloud)
        : folders{root + QStringLiteral("/data"), root + QStringLiteral("/data/WorkSpaceFiles"),
                  root + QStringLiteral("/cache"), root + QStringLiteral("/data/CloudDownload")},
          workspace(cloud, folders), uuid(uuid)
    {
        // The uuid decides which listed items count as this installation's own; the tests expect
        // only those to be uploaded.
        workspace.setInstallationUuid(uuid);
        // The lambda captures this, so an Installation must stay where it is; the fixture holds
        // each one through a unique_ptr.
        QObject::connect(&workspace, &Workspace::cloudSyncDone, [this] { ++syncDone; });
    }
    QString own(const QString& name) const { return folders.content + QLatin1Char('/') + name; }
    QString ownUrl(const QString& name) const { return QStringLiteral("file://") + own(name); }
    QString cached(const QString& name) const { return folders.cache + QLatin1Char('/') + name; }

    // Declared before workspace, so it is built before the workspace's initializer reads it.
    Workspace::Folders folders;
    Workspace workspace;
    QString uuid;
    int syncDone = 0;
};

class WorkspaceSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The synced root has to exist before the service is given it.
        ASSERT_TRUE(QDir().mkpath(cloudRoot()));
        m_cloud = std::make_unique<DropboxService>(cloudRoot());
        m_a = std::make_unique<Installation>(m_dir.filePath(QStringLiteral("a")), QStringLiteral("{aaaa}"),
                                             m_cloud.get());
        m_b = std::make_unique<Installation>(m_dir.filePath(QStringLiteral("b")), QStringLiteral("{bbbb}"),
                                             m_cloud.get());
    }
    QString cloudRoot() const { return m_dir.filePath(QStringLiteral("synced")); }
    // Where an uploaded file lands: the Team folder inside the synced root.
    QString cloud(const QString& name) const { return cloudRoot() + QStringLiteral("/Team/") + name; }
    void checkFolder(Installation& i, const QString& folder, bool create, bool expected)
    {
        // Starts at the opposite of the expected answer, so a check that never answers also fails
        // the value expectation.
        bool answer = !expected;
        int answers = 0;
        auto c = QObject::connect(&i.workspace, &Workspace::checkFolderFinished, [&](bool r) {
            answer = r;
            ++answers;
        });
        // With create true, the first check of a new folder answers false but still creates the
        // folder, and the next check then answers true.
        i.workspace.checkFolderExist(folder, create);
        // A slot connected twice would run twice in the same delivery.
        QDeadlineTimer deadline(10000);
        while (answers == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // Disconnecting matters because the lambda refers to locals of this call; a later check in
        // the same test would otherwise call it after they are gone.
        QObject::disconnect(c);
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answer, expected);
    }

    // Declared first and so destroyed last: the installations go first, then the service they
    // point to, and the temporary folders only after both.
    QTemporaryDir m_dir;
    std::unique_ptr<DropboxService> m_cloud;
    std::unique_ptr<Installation> m_a;
    std::unique_ptr<Installation> m_b;
};

} // namespace

TEST_F(WorkspaceSyncTest, TwoInstallationsExchangeTheirOwnItems)
{
    // A creates Team; B only looks for it and finds it.
    checkFolder(*m_a, QStringLiteral("Team"), true, false);
    checkFolder(*m_a, QStringLiteral("Team"), true, true);
    checkFolder(*m_b, QStringLiteral("Team"), false, true);

    ASSERT_TRUE(writeFile(m_a->own(QStringLiteral("slide.png")), "A-thumb"));
    ASSERT_TRUE(writeFile(m_a->own(QStringLiteral("talk.pdf")), "A-file"));
    // The space and the accented letter make the name go through URL encoding in the item's file
    // URL.
    ASSERT_TRUE(writeFile(m_b->own(QStringLiteral("photo é.jpg")), "B-photo"));
    const QJsonObject aItem =
        item(m_a->uuid, m_a->ownUrl(QStringLiteral("slide.png")), m_a->ownUrl(QStringLiteral("talk.pdf")));
    const QJsonObject bItem =
        item(m_b->uuid, m_b->ownUrl(QStringLiteral("photo é.jpg")), m_b->ownUrl(QStringLiteral("photo é.jpg")));

    // A lists both items, but on syncToCloud it uploads only the files of its own uuid.
    ASSERT_TRUE(m_a->workspace.saveWorkSpaceJSONString(workspaceText({aItem, bItem})));
    m_a->workspace.syncToCloud();
    // Counted as soon as syncToCloud returns, so the signal arrives before that call ends.
    EXPECT_EQ(m_a->syncDone, 1);
    EXPECT_EQ(readFile(cloud(QStringLiteral("slide.png"))), QByteArray("A-thumb"));
    EXPECT_EQ(readFile(cloud(QStringLiteral("talk.pdf"))), QByteArray("A-file"));
    // B's item is listed but not A's to upload.
    EXPECT_FALSE(QFile::exists(cloud(QStringLiteral("photo é.jpg"))));

    m_b->workspace.syncToCloud(); // uploads B's workspace, which is empty: nothing of A is touched
    EXPECT_EQ(m_b->syncDone, 1);
    // B's sync may have replaced the shared list, so A saves and syncs again before B does the
    // same and uploads its photo.
    ASSERT_TRUE(m_a->workspace.saveWorkSpaceJSONString(workspaceText({aItem, bItem})));
    m_a->workspace.syncToCloud();
    ASSERT_TRUE(m_b->workspace.saveWorkSpaceJSONString(workspaceText({aItem, bItem})));
    m_b->workspace.syncToCloud();
    EXPECT_EQ(readFile(cloud(QStringLiteral("photo é.jpg"))), QByteArray("B-photo"));

    m_b->workspace.syncFromCloud();
    // Three signals: two from syncToCloud and one from this syncFromCloud.
    EXPECT_EQ(m_b->syncDone, 3);
    EXPECT_EQ(readFile(m_b->cached(QStringLiteral("slide.png"))), QByteArray("A-thumb"));
    EXPECT_EQ(readFile(m_b->cached(QStringLiteral("talk.pdf"))), QByteArray("A-file"));
    // An installation never downloads its own files into its cache.
    EXPECT_FALSE(QFile::exists(m_b->cached(QStringLiteral("photo é.jpg"))));
    EXPECT_EQ(readFile(m_b->workspace.getWorkSpaceFileUrl().toLocalFile()),
              readFile(cloud(QStringLiteral("WorkSpace.json"))));

    m_a->workspace.syncFromCloud();
    EXPECT_EQ(readFile(m_a->cached(QStringLiteral("photo é.jpg"))), QByteArray("B-photo"));
    EXPECT_FALSE(QFile::exists(m_a->cached(QStringLiteral("slide.png"))));
    // The percent-encoded form of B's URL maps to the same cache file as the plain name.
    EXPECT_EQ(m_a->workspace.getWorkSpaceCacheFileUrl(QUrl(m_b->ownUrl(QStringLiteral("photo%20%C3%A9.jpg")))),
              QUrl::fromLocalFile(m_a->cached(QStringLiteral("photo é.jpg"))).toString());

    // A cached copy is kept even when the cloud file changes.
    ASSERT_TRUE(writeFile(cloud(QStringLiteral("photo é.jpg")), "B-photo-2"));
    // The existing cache copy is kept, so the changed cloud file does not reach A.
    m_a->workspace.syncFromCloud();
    EXPECT_EQ(readFile(m_a->cached(QStringLiteral("photo é.jpg"))), QByteArray("B-photo"));
}

TEST_F(WorkspaceSyncTest, HostileSharedFileChoosesNoLocalFile)
{
    checkFolder(*m_a, QStringLiteral("Team"), true, false);
    const QString secret = m_dir.filePath(QStringLiteral("a/secret.txt"));
    ASSERT_TRUE(writeFile(secret, "private"));
    ASSERT_TRUE(writeFile(m_a->folders.data + QStringLiteral("/favorite.xml"), "<Favorites/>"));
    ASSERT_TRUE(writeFile(m_a->own(QStringLiteral("ok.png")), "fine"));
    // A link inside A's own content folder that points at the private file.
    ASSERT_TRUE(QFile::link(secret, m_a->own(QStringLiteral("link.png"))));
    // The only cloud file that the forged list can legitimately fetch.
    ASSERT_TRUE(writeFile(cloud(QStringLiteral("x")), "cloud-x"));

    // A shared file that forges A's identifier and names local files of A,
    // and names that would leave the cache or the cloud folder.
    const QString forged = workspaceText({
        item(m_a->uuid, QStringLiteral("file://") + secret, QStringLiteral("file://") + secret),
        item(m_a->uuid, QStringLiteral("file://") + m_a->folders.data + QStringLiteral("/favorite.xml"), QString()),
        item(m_a->uuid, m_a->ownUrl(QStringLiteral("../../secret.txt")), m_a->ownUrl(QStringLiteral("link.png"))),
        item(m_a->uuid, m_a->ownUrl(QStringLiteral("ok.png")), m_a->ownUrl(QStringLiteral("ok.png"))),
        item(QStringLiteral("{evil}"), QStringLiteral("file:///x/.."), QStringLiteral("file:///x/.")),
        item(QStringLiteral("{evil}"), QStringLiteral("file:///x/"), QString::fromUtf8("file:///x/a\0b", 13)),
        item(QStringLiteral("{evil}"), QStringLiteral("file:///x"), QStringLiteral("file:///x")),
    });
    // The forged list goes in place of the shared workspace file.
    ASSERT_TRUE(writeFile(cloud(QStringLiteral("WorkSpace.json")), forged.toUtf8()));

    m_a->workspace.syncFromCloud();
    EXPECT_EQ(m_a->syncDone, 1);
    // The downloaded list is stored exactly as received, even though most of its entries are
    // refused.
    EXPECT_EQ(readFile(m_a->workspace.getWorkSpaceFileUrl().toLocalFile()), forged.toUtf8());
    // Only "x" reaches the cache: entries named "..", ".", an empty name or an embedded NUL are
    // not written there.
    EXPECT_EQ(QDir(m_a->folders.cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QStringLiteral("x")});

    m_a->workspace.syncToCloud();
    EXPECT_EQ(m_a->syncDone, 2);
    QStringList uploaded = QDir(cloudRoot() + QStringLiteral("/Team")).entryList(QDir::Files);
    // entryList sorts by name ignoring case; sort() is case sensitive, which puts "WorkSpace.json"
    // before "ok.png" to match the expected list.
    uploaded.sort();
    // The secret, the link and favorite.xml stay local; only ok.png, a regular file in the content
    // folder, is uploaded.
    EXPECT_EQ(uploaded, (QStringList{QStringLiteral("WorkSpace.json"), QStringLiteral("ok.png"), QStringLiteral("x")}));
    EXPECT_EQ(readFile(cloud(QStringLiteral("ok.png"))), QByteArray("fine"));

    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(WorkspaceFile::isSafeFileName(QString::fromLatin1(bad))) << bad;
    // Percent-encoded dots count as "..", and the lookup gives an empty string.
    EXPECT_EQ(m_a->workspace.getWorkSpaceCacheFileUrl(QUrl(QStringLiteral("file:///x/%2E%2E"))), QString());
}

// The folder choice changes faster than the checks answer: only the newest
// folder's answer reaches the window, and each check answers at most once.
TEST_F(WorkspaceSyncTest, ACheckStartedBeforeThePreviousAnswersReplacesIt)
{
    // Team exists and Missing does not, so the answers show which checks were delivered.
    ASSERT_TRUE(QDir().mkpath(cloudRoot() + QStringLiteral("/Team")));
    std::vector<bool> answers;
    // Connected for the whole test, unlike checkFolder, so every answer is recorded, including any
    // late one.
    QObject::connect(&m_a->workspace, &Workspace::checkFolderFinished, [&](bool r) { answers.push_back(r); });
    auto waitForAnswers = [&](size_t count) {
        QDeadlineTimer deadline(30000);
        while (answers.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    };

    // Missing is replaced by Team before it answers, so its false must never be seen; the first
    // answer expected is Team's true.
    m_a->workspace.checkFolderExist(QStringLiteral("Missing"), false);
    m_a->workspace.checkFolderExist(QStringLiteral("Team"), false);
    waitForAnswers(1);
    // Checks run one after another and post in order: once this last one has
    // answered, every earlier post has been delivered.
    m_a->workspace.checkFolderExist(QStringLiteral("Other"), false);
    waitForAnswers(2);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // The cloud folder follows the newest check, even though that check answered false.
    EXPECT_EQ(m_a->workspace.cloudFolder(), QStringLiteral("Other"));
}

// The owner may end the workspace, and change or end the service after it,
// while checks are still queued: the workspace waits for all of them.
TEST_F(WorkspaceSyncTest, AWorkspaceEndedWhileItsChecksRunWaitsForThem)
{
    int answers = 0;
    {
        Workspace workspace(m_cloud.get(), m_a->folders);
        // This lambda refers to answers, which outlives the workspace, so a late answer would
        // still be counted.
        QObject::connect(&workspace, &Workspace::checkFolderFinished, [&] { ++answers; });
        for (const char* folder : {"One", "Two", "Three"})
            workspace.checkFolderExist(QString::fromLatin1(folder), true);
        // The service's folder is changed while the three checks are still queued.
        m_cloud->setSyncFolder(cloudRoot());
    }
    // Every queued check with create true has still run, because leaving the scope waited for
    // them.
    for (const char* folder : {"One", "Two", "Three"})
        EXPECT_TRUE(QFileInfo(cloudRoot() + QLatin1Char('/') + QString::fromLatin1(folder)).isDir()) << folder;
    m_cloud.reset();
    // Any answer already posted by the destroyed workspace would be delivered here, and none may
    // be.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
}

// A shared file that repeats a key whose value is an object or an array
// (one found by fuzzing): Qt's reader lost that value's memory on every sync.
// Such a file is refused with the reason; well-formed ones still read.
TEST(WorkspaceFile, RepeatedKeysAreRefused)
{
    struct Row
    {
        const char* bytes;
        bool accepted;
    };
    // The first three rows repeat a key, at the top level or inside an array element; the fourth
    // has text after the value; the last two are well formed.
    const Row rows[] = {
        {R"({"Timp":"170","ContentList":[{"Uuid":"{a}","Thumbnail":"file.png","FileUrl":"file:///d/fdf"},)"
         R"({"Uuid":"{b}","Thumbnail":"file:///x/..","FileUrl":"file:///d/f.pdf"}],"ContentList":[{"Uuid":"a}{"}]})",
         false},
        {R"({"a":{"b":1},"a":{"c":2}})", false},
        {R"([{"Uuid":"x","Uuid":"y"}])", false},
        {R"({"a":1} // note)", false},
        {R"({"TimeStamp":"170","ContentList":[{"Uuid":"{a}","FileUrl":"file:///d/f.pdf"}]})", true},
        {"[]", true},
    };
    for (const Row& row : rows) {
        QString error;
        const QJsonDocument document = WorkspaceFile::parse(QByteArray(row.bytes), &error);
        EXPECT_EQ(!document.isNull(), row.accepted) << row.bytes;
        // The null document and the error text must agree: a refused file always comes with a
        // reason, and an accepted one with none.
        EXPECT_EQ(error.isEmpty(), row.accepted) << row.bytes << " " << error.toStdString();
    }
}

TEST_F(WorkspaceSyncTest, CloudFolderStaysInsideTheSyncedFolder)
{
    const QString outside = m_dir.filePath(QStringLiteral("outside.txt"));
    ASSERT_TRUE(writeFile(outside, "outside"));
    // A link inside the synced root that leads back out to the temporary folder.
    ASSERT_TRUE(QFile::link(m_dir.path(), cloudRoot() + QStringLiteral("/up")));
    const QString target = m_dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(writeFile(target, "untouched"));

    EXPECT_FALSE(m_cloud->checkFolderExist(QStringLiteral(".."), true));
    // A path that climbs out, one that goes through the link and one to a missing file are all
    // refused, and the target is left as it was.
    EXPECT_FALSE(m_cloud->downloadFile(QStringLiteral("/../outside.txt"), target));
    EXPECT_FALSE(m_cloud->downloadFile(QStringLiteral("/up/outside.txt"), target));
    EXPECT_FALSE(m_cloud->downloadFile(QStringLiteral("/missing"), target));
    EXPECT_EQ(readFile(target), QByteArray("untouched"));
    EXPECT_FALSE(m_cloud->uploadFile(target, QStringLiteral("/up/planted")));
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("planted"))));
    EXPECT_FALSE(m_cloud->uploadFile(m_dir.filePath(QStringLiteral("nothing")), QStringLiteral("/n")));

    // An unset folder makes every operation fail.
    DropboxService unset;
    EXPECT_FALSE(unset.checkFolderExist(QStringLiteral("Team"), true));
    EXPECT_FALSE(unset.uploadFile(target, QStringLiteral("/t")));

    // A synchronisation that cannot reach the shared workspace ends without its signal.
    m_a->workspace.syncFromCloud();
    EXPECT_EQ(m_a->syncDone, 0);
}

TEST_F(WorkspaceSyncTest, LocalWorkspaceFileAndTimeStamps)
{
    Workspace& ws = m_a->workspace;
    // The local workspace file already exists once the workspace has been constructed.
    const QString path = ws.getWorkSpaceFileUrl().toLocalFile();
    EXPECT_TRUE(QFile::exists(path));
    // A fresh workspace file yields no valid value, and its list of contents is empty.
    EXPECT_FALSE(ws.getWorkSpaceJSONString().isValid());
    EXPECT_TRUE(ws.getWorkSpaceContentList(path).isEmpty());

    EXPECT_FALSE(ws.saveWorkSpaceJSONString(QString()));
    // The text is stored as UTF-8 bytes exactly as given, so the accented note survives a round
    // trip.
    const QString text = QStringLiteral("{\"TimeStamp\":\"1700000000123\",\"Note\":\"Grüße ✓\",\"ContentList\":[]}");
    ASSERT_TRUE(ws.saveWorkSpaceJSONString(text));
    EXPECT_EQ(readFile(path), text.toUtf8());
    EXPECT_EQ(ws.getWorkSpaceJSONString().toMap().value(QStringLiteral("Note")).toString(), QStringLiteral("Grüße ✓"));
    EXPECT_EQ(ws.getWorkSpaceTimeStamp(path).toMSecsSinceEpoch(), 1700000000123);

    const QString other = m_dir.filePath(QStringLiteral("stamp.json"));
    // A missing, empty, non-numeric or null TimeStamp, a top-level array and text that is not JSON
    // all give the epoch, 0.
    for (const char* json :
         {"{}", "{\"TimeStamp\":\"\"}", "{\"TimeStamp\":\"soon\"}", "{\"TimeStamp\":null}", "[1]", "not json"}) {
        ASSERT_TRUE(writeFile(other, json));
        EXPECT_EQ(ws.getWorkSpaceTimeStamp(other).toMSecsSinceEpoch(), 0) << json;
    }
    EXPECT_EQ(ws.getWorkSpaceTimeStamp(m_dir.filePath(QStringLiteral("none"))).toMSecsSinceEpoch(), 0);
    // A ContentList that is an object rather than an array gives an empty list.
    ASSERT_TRUE(writeFile(other, "{\"ContentList\":{\"not\":\"an array\"}}"));
    EXPECT_TRUE(ws.getWorkSpaceContentList(other).isEmpty());

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // The current time stamp is a string of milliseconds, no earlier than the time read just
    // before it.
    const qint64 now = ws.getCurrentTimeStamp().toLongLong();
    EXPECT_GE(now, before);
}

TEST(NativeWebView, PublishedAndInert)
{
    QQmlEngine engine;
    NativeWebView view(engine.rootContext());
    // The constructor publishes the view on the given context under the name nativeWebView.
    EXPECT_EQ(engine.rootContext()->contextProperty(QStringLiteral("nativeWebView")).value<QObject*>(), &view);
    int emitted = 0;
    QObject::connect(&view, &NativeWebView::authorizedWithToken, [&] { ++emitted; });
    QObject::connect(&view, &NativeWebView::authorizedWithOneDriveToken, [&] { ++emitted; });
    view.loadUrl(QStringLiteral("https://example.org"));
    view.authorize(QStringLiteral("id"));
    view.authorizeWithOneDrive(QStringLiteral("id"), QStringLiteral("secret"), QStringLiteral("https://example.org"));
    view.dismissWebView();
    view.dismissOneDriveWebView();
    // Lets any queued emissions arrive, so a delayed signal would be counted too.
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted, 0);
}
