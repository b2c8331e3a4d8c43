#include "app/CommandLineRecord.h"
#include "app/ConnectionFile.h"
#include "app/OvalisApplication.h"

#include "common/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>

TEST(CommandLineRecordTest, NormalAndAutoTestingSyntax)
{
    const struct
    {
        QStringList args;
        bool parsed;
        bool autoTesting;
        int type;
        const char* ip;
        const char* code;
        const char* user;
        qint64 options;
    } cases[] = {
        {{}, false, false, 0, "", "", "", 0},
        {{"hello"}, false, false, 0, "", "", "", 0},
        {{"-F", "-Q", "3", "-IP", "10.0.0.5"}, true, false, 5, "10.0.0.5", "", "", 0},
        {{"-f", "-Q", "9"}, true, false, 2, "", "", "", 0},
        {{"-L", "-Q", "3", "-ip", "1.2.3.4"}, true, false, 1, "1.2.3.4", "", "", 0},
        {{"-V"}, true, false, 7, "", "", "", 0},
        {{"-L", "-N", "bob", "-C", "12", "-C", "34"}, true, false, 1, "", "1234", "bob", 0},
        {{"-L", "-AUDIO", "-WS"}, true, false, 1, "", "", "", 18},
        {{"-X"}, true, false, 257, "", "", "", 0},
        {{"start", "1", "10.0.0.5", "1234", "/tmp/a"}, true, true, 2, "10.0.0.5", "1234", "", 0},
        {{"CLOSE"}, true, true, 257, "", "", "", 0},
    };
    for (const auto& c : cases)
    {
        CommandLineRecord record;
        bool autoTesting = true;
        EXPECT_EQ(CommandLineRecord::parse(c.args, record, autoTesting), c.parsed) << c.args.join(' ').toStdString();
        if (!c.parsed)
            continue;
        EXPECT_EQ(autoTesting, c.autoTesting);
        EXPECT_EQ(record.commandType, c.type) << c.args.join(' ').toStdString();
        EXPECT_STREQ(record.ip, c.ip);
        EXPECT_STREQ(record.loginCode, c.code);
        EXPECT_STREQ(record.userName, c.user);
        EXPECT_EQ(record.functionOptions, c.options);
    }
}

TEST(CommandLineRecordTest, LongValuesAreCutAndOnlyExactRecordsAreAccepted)
{
    CommandLineRecord record;
    bool autoTesting = false;
    ASSERT_TRUE(CommandLineRecord::parse({"-L", "-IP", QString(100, 'x'), "-N", QString(40, 'a'), "-N",
                                          QString(40, 'b')},
                                         record, autoTesting));
    EXPECT_EQ(std::strlen(record.ip), 31u);
    EXPECT_EQ(std::strlen(record.userName), 63u);

    const QByteArray bytes = record.toBytes();
    ASSERT_EQ(bytes.size(), 1168);
    EXPECT_EQ(std::memcmp(bytes.constData() + 516, "xxx", 3), 0);
    CommandLineRecord back;
    EXPECT_FALSE(CommandLineRecord::fromBytes(bytes.left(1167), back));
    EXPECT_FALSE(CommandLineRecord::fromBytes(bytes + "x", back));
    QByteArray unterminated(1168, 'A');
    ASSERT_TRUE(CommandLineRecord::fromBytes(unterminated, back));
    EXPECT_EQ(std::strlen(back.ip), 31u);
    EXPECT_EQ(std::strlen(back.filePath), 511u);
}

namespace
{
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
    EXPECT_EQ(ConnectionFile::parseAddress(lower), "");
    EXPECT_EQ(ConnectionFile::parseAddress(QString::fromStdString(dir.file("missing.occ"))), "");
    EXPECT_EQ(ConnectionFile::parseAddress(connectionFile(dir, "junk.occ", "\x01\x02 not xml")), "");
}

TEST(ConnectionFileTest, WhichPathsAreConnectionFiles)
{
    for (const char* yes : {"/a/room.OCC", "/a/room.Occ", "/a/room.occx"})
        EXPECT_TRUE(ConnectionFile::isOpenedConnectionFile(yes)) << yes;
    EXPECT_FALSE(ConnectionFile::isOpenedConnectionFile("/a/room.occ.pdf"));
    EXPECT_TRUE(ConnectionFile::isConnectionFileArgument("/a/room.occupied.txt"));
    EXPECT_FALSE(ConnectionFile::isConnectionFileArgument("/a/roomocc"));
}
