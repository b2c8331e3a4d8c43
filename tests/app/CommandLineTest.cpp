/*
 * Tests two parts of command-line handling: parseCommandLine, which fills a CommandLineRecord and
 * reports through an in/out flag whether the auto-testing syntax matched, and ConnectionFile,
 * which reads a device address and a projector name from a connection file and sorts paths by
 * their extension. The parsing test runs a table of argument lists and checks each for the parse
 * result, the flag and the command type. The file tests write small XML files into a temporary
 * folder and read them back.
 */
#include "app/CommandLineRecord.h"
#include "app/ConnectionFile.h"
#include "app/OvalisApplication.h"

#include "common/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(CommandLineStartTest, TheAutoTestingSyntaxIsTriedOnlyWhenTheNormalOneFindsNoCommand)
{
    const struct
    {
        QStringList args;
        bool parsed;
        bool autoTesting;
        int type;
    } cases[] = {
        {{}, false, false, 0},
        {{"hello", "-IP", "1.2.3.4"}, false, false, 0},
        {{"-L", "-IP", "1.2.3.4"}, true, false, 1},
        {{"START", "1", "1.2.3.4"}, true, true, 2},
        {{"CLOSE"}, true, true, 257},
    };
    for (const auto& c : cases) {
        CommandLineRecord record;
        // The flag starts as the opposite of the expected value, so the check below proves
        // parseCommandLine wrote it rather than left it alone.
        bool autoTesting = !c.autoTesting;
        EXPECT_EQ(parseCommandLine(c.args, record, autoTesting), c.parsed) << c.args.join(' ').toStdString();
        EXPECT_EQ(autoTesting, c.autoTesting);
        EXPECT_EQ(record.commandType, c.type);
        // Nothing is handed on for a command line without a command.
        if (!c.parsed) {
            // An unparsed line must leave the record as kSize zero bytes.
            EXPECT_EQ(record.toBytes(), QByteArray(CommandLineRecord::kSize, '\0'));
        }
    }
}

namespace
{
// Writes content to name inside dir and returns the path; the open is not checked, so a write that
// fails shows up as a failed parse later.
QString connectionFile(const TempDir& dir, const char* name, const QByteArray& content)
{
    const QString path = QString::fromStdString(dir.file(name));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}
} // namespace

TEST(ConnectionFileTest, AddressAndNameComeFromTheLastDevice)
{
    TempDir dir;
    const QString two = connectionFile(
        dir, "two.occ",
        "<Devices><Other><Device><IP>9.9.9.9</IP></Device></Other><VALDOR><Device><IP>10.0.0.1</IP>"
        "<Projector_name>Hall</Projector_name></Device><Note/><Device><IP>10.0.0.2</IP></Device></VALDOR></Devices>");
    EXPECT_EQ(ConnectionFile::parseAddress(two), "10.0.0.2");
    EXPECT_EQ(ConnectionFile::parseProjectorName(two), "Hall");

    const QString lower = connectionFile(dir, "lower.occ",
                                         "<devices><VALDOR><Device><IP>10.0.0.1</IP><Projector_name>H"
                                         "</Projector_name></Device></VALDOR></devices>");
    // A lower-case devices root gives no address. A missing file and bytes that are not XML also
    // give an empty string rather than an error.
    EXPECT_EQ(ConnectionFile::parseAddress(lower), "");
    EXPECT_EQ(ConnectionFile::parseAddress(QString::fromStdString(dir.file("missing.occ"))), "");
    EXPECT_EQ(ConnectionFile::parseAddress(connectionFile(dir, "junk.occ", "\x01\x02 not xml")), "");
}

TEST(ConnectionFileTest, WhichPathsAreConnectionFiles)
{
    // The extension is matched in any case, and .occx also counts; .occ followed by another
    // extension does not. The argument check is looser: .occupied matches, while occ without a dot
    // does not.
    for (const char* yes : {"/a/room.OCC", "/a/room.Occ", "/a/room.occx"})
        EXPECT_TRUE(ConnectionFile::isOpenedConnectionFile(yes)) << yes;
    EXPECT_FALSE(ConnectionFile::isOpenedConnectionFile("/a/room.occ.pdf"));
    EXPECT_TRUE(ConnectionFile::isConnectionFileArgument("/a/room.occupied.txt"));
    EXPECT_FALSE(ConnectionFile::isConnectionFileArgument("/a/roomocc"));
}
