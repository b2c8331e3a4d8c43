/*
 * Tests the favorites and auto-completion history files that DataFiles keeps in a data folder
 * inside a temporary directory, along with XmlHandler's node moves and FileProxy's import, export
 * and whole-file calls. Each test gets a fresh fixture whose folder does not exist yet, so tests
 * that write files by hand create it first with mkpath. The helpers read back raw text or count
 * elements with QDomDocument. The last test forks a writer and kills it, to check that an
 * interrupted save still leaves a whole file.
 */
#include "app/DataFiles.h"
#include "app/FileProxy.h"
#include "app/XmlHandler.h"

#include "common/TempDir.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Returns the file as UTF-8 text, or an empty string when it cannot be opened, so a missing file
// reads the same as an empty one.
QString text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ASSERT_TRUE inside a void helper only returns from the helper, so a failed open does not by
// itself stop the calling test.
void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Counts matching elements anywhere in the tree, nested ones included; -1 separates a missing or
// unparsable file from a document with no matches.
int count(const QString& path, const QString& tag)
{
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return -1;
    return document.elementsByTagName(tag).size();
}

struct DataFilesTest : ::testing::Test
{
    TempDir dir;
    // Members initialise in declaration order, so dir already exists when folder and files are
    // built from its path.
    QString folder = QString::fromStdString(dir.path()) + "/data/Veylis";
    DataFiles files{folder};
    QString favorites = folder + "/favorite.xml";
    QString history = folder + "/history.xml";
};
} // namespace

TEST_F(DataFilesTest, FirstFavouriteCreatesTheFileAndEqualEntriesAreNotAddedTwice)
{
    // The first add creates both folder and file; the exact text below fixes the layout:
    // four-space indent and one Device per entry holding Name, IP and Type.
    files.addFavoriteDevice("Room 1", "10.0.0.5");
    const QString created = text(favorites);
    EXPECT_TRUE(created.startsWith("<?xml version="));
    EXPECT_TRUE(created.contains("?>\n<Favorites>\n    <Device>\n        <Name>Room 1</Name>\n"
                                 "        <IP>10.0.0.5</IP>\n        <Type>Veylis</Type>\n    </Device>\n"
                                 "</Favorites>"))
        << created.toStdString();

    files.addFavoriteDevice("ROOM   1", "10.0.0.5"); // same entry, case and blanks aside
    EXPECT_EQ(count(favorites, "Device"), 1);
    // The same name with a different IP is a new entry.
    files.addFavoriteDevice("Room 1", "10.0.0.6");
    EXPECT_EQ(count(favorites, "Device"), 2);

    // Removing an entry that is not there leaves the file as it was.
    files.removeFavoriteDevice("Other", "10.0.0.9");
    EXPECT_EQ(count(favorites, "Device"), 2);
    // Removal matches the name regardless of case.
    files.removeFavoriteDevice("room 1", "10.0.0.6");
    EXPECT_EQ(count(favorites, "Device"), 1);
    EXPECT_FALSE(text(favorites).contains("10.0.0.6"));
}

TEST_F(DataFilesTest, RemoveTakesOnlyTheFirstOfEqualEntries)
{
    QDir().mkpath(folder);
    // Two identical entries are written by hand, which bypasses the duplicate check in
    // addFavoriteDevice.
    write(favorites,
          "<Favorites><Device><Name>A</Name><IP>1.1.1.1</IP><Type>Veylis</Type></Device>"
          "<Device><Name>A</Name><IP>1.1.1.1</IP><Type>Veylis</Type></Device></Favorites>");
    files.removeFavoriteDevice("A", "1.1.1.1");
    EXPECT_EQ(count(favorites, "Device"), 1);
}

TEST_F(DataFilesTest, AnEntryIsNotMovedNextToAnEntryInsideItself)
{
    QDir().mkpath(folder);
    // Entry B sits inside entry A's IP element, so in document order A is Device 0 and B is Device
    // 1.
    const QByteArray nested = "<Favorites><Device><Name>A</Name><IP>1.1.1.1<Favorites><Device><Name>B</Name>"
                              "<IP>2.2.2.2</IP></Device></Favorites></IP></Device></Favorites>";
    write(favorites, nested);
    XmlHandler handler(QUrl::fromLocalFile(favorites));
    // Moving A to B's position would place a node inside its own subtree, so the move is refused
    // and the file stays byte for byte as written.
    EXPECT_FALSE(handler.moveNode("Device", 0, 1));
    EXPECT_EQ(text(favorites), QString::fromUtf8(nested));
    // The other way round it is an ordinary move out of the outer entry.
    EXPECT_TRUE(handler.moveNode("Device", 1, 0));
    EXPECT_EQ(count(favorites, "Device"), 2);
    EXPECT_TRUE(text(favorites).contains("2.2.2.2"));
}

TEST_F(DataFilesTest, HistoryIgnoresEmptyAndCaseOnlyDifferentEntries)
{
    // Empty input writes nothing, not even an empty file.
    files.updateAutoCompletionHistory("");
    EXPECT_FALSE(QFile::exists(history));
    files.updateAutoCompletionHistory("Room-A");
    files.updateAutoCompletionHistory("room-a");
    files.updateAutoCompletionHistory(" 10.0.0.7");
    // Room-A and room-a differ only in case and are kept once; the leading blank makes the third
    // entry distinct, and it is stored with the blank.
    EXPECT_EQ(count(history, "Item"), 2);
    EXPECT_TRUE(text(history).contains("<Item> 10.0.0.7</Item>"));
}

TEST_F(DataFilesTest, AnEmptyFileCountsAsNewAndAnUnparsableOneIsLeftAlone)
{
    QDir().mkpath(folder);
    // A zero-length file is treated as new and gets a fresh root.
    write(history, "");
    files.updateAutoCompletionHistory("a");
    EXPECT_EQ(count(history, "Item"), 1);

    write(favorites, "not xml <");
    // A file that does not parse is touched neither by an add nor by the transfer, and the
    // transfer makes no backup of it.
    files.addFavoriteDevice("A", "1.1.1.1");
    files.transferFavoriteFormat();
    EXPECT_EQ(text(favorites), "not xml <");
    EXPECT_FALSE(QFile::exists(folder + "/favorite_backup.xml"));
}

TEST_F(DataFilesTest, TransferConvertsOlderFavouritesAndKeepsCurrentOnes)
{
    QDir().mkpath(folder);
    // The transfer overwrites this older backup with the old-format favorites before converting
    // them.
    write(folder + "/favorite_backup.xml", "old backup");
    // The old format has a List root, uses Device_name instead of Name and has no Type; the second
    // entry has no name at all.
    write(favorites,
          "<List><Device><Device_name>Hall</Device_name><IP>10.1.1.1</IP></Device>"
          "<Device><IP>10.1.1.2</IP></Device></List>");
    files.transferFavoriteFormat();
    EXPECT_TRUE(text(folder + "/favorite_backup.xml").contains("Device_name"));
    EXPECT_EQ(count(favorites, "Device"), 2);
    EXPECT_TRUE(text(favorites).contains("<Name>Hall</Name>"));
    // The nameless entry gets an empty Name, in either serialised form.
    EXPECT_TRUE(text(favorites).contains("<Name></Name>") || text(favorites).contains("<Name/>"));

    const QString before = text(favorites);
    files.transferFavoriteFormat(); // already current
    EXPECT_EQ(text(favorites), before);
}

TEST_F(DataFilesTest, ImportAndExportReplaceOnlyAfterASuccessfulCopy)
{
    QDir().mkpath(folder);
    FileProxy proxy(nullptr, favorites, folder + "/docs");
    files.addFavoriteDevice("A", "1.1.1.1");
    const QString before = text(favorites);

    // A failed import leaves the current favorites untouched.
    EXPECT_FALSE(proxy.importFavoriteXML(folder + "/missing.xml"));
    EXPECT_EQ(text(favorites), before);

    const QString exported = QString::fromStdString(dir.file("export.xml"));
    // The export replaces an existing target instead of adding to it.
    write(exported, "stale");
    EXPECT_TRUE(proxy.exportFavoriteXML(exported));
    EXPECT_EQ(text(exported), before);

    write(exported, "<Favorites/>");
    EXPECT_TRUE(proxy.importFavoriteXML(exported));
    EXPECT_EQ(text(favorites), "<Favorites/>");
}

TEST_F(DataFilesTest, ProxyWholeFileReadsWritesAndKeptDocuments)
{
    FileProxy proxy(nullptr, favorites, QString::fromStdString(dir.file("docs")));
    QSignalSpy saved(&proxy, &FileProxy::fileSaved);
    const QString target = QString::fromStdString(dir.file("out.txt"));
    // An empty payload reports failure but still leaves the target existing, and emits no
    // fileSaved.
    EXPECT_FALSE(proxy.saveFile(QByteArray(), 0, target, "id0"));
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_TRUE(proxy.saveFile("A\nB", 0, target, "id1"));
    ASSERT_EQ(saved.count(), 1);
    // The second argument of fileSaved carries the caller's id.
    EXPECT_EQ(saved.at(0).at(1).toString(), "id1");
    // getFile prefixes a newline to the content and gives an empty string for a missing file.
    EXPECT_EQ(proxy.getFile(target), "\nA\nB");
    EXPECT_EQ(proxy.getFile(target + ".missing"), "");

    QDir().mkpath(proxy.getDocumentPath());
    // onSaveFile copies the file into the documents folder under its own name.
    proxy.onSaveFile(target);
    EXPECT_EQ(text(proxy.getDocumentPath() + "/out.txt"), "A\nB");
    write(target, "changed");
    proxy.onSaveFile(target); // an existing document is not replaced
    EXPECT_EQ(text(proxy.getDocumentPath() + "/out.txt"), "A\nB");
}

// A process killed in the middle of saving leaves the previous complete file.
TEST_F(DataFilesTest, KillingTheProcessDuringSavesNeverLeavesABrokenFile)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "fork under ThreadSanitizer";
#endif
    // The seed is written before the fork, so it must survive whatever the child's interrupted
    // write leaves behind.
    files.addFavoriteDevice("seed", "1.1.1.1");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child only adds entries until it is killed and never returns into the test.
    if (child == 0) {
        for (int i = 0;; ++i)
            files.addFavoriteDevice(QString("room %1").arg(i), "10.0.0.1");
    }
    // Let it write a while, then kill it mid-stream.
    for (int polls = 0; polls < 2000 && count(favorites, "Device") < 40; ++polls)
        usleep(5000);
    // SIGKILL cannot be caught, so the child stops wherever it is, possibly in the middle of a
    // save.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The file must still parse, since count gives -1 otherwise, and hold at least the 40 entries
    // seen before the kill.
    EXPECT_GE(count(favorites, "Device"), 40);
    EXPECT_TRUE(text(favorites).contains("<Name>seed</Name>"));
}
