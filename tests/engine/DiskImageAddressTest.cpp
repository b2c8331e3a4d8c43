/*
 * Tests that cut a receiver's address out of a disk image's file name and that trace a running
 * program back to that image through the mount table and the loop device's backing file.
 * LoopVolume reads from a proc root and a sys root passed to its constructor: either fixture
 * folders in the source tree or files written into a temporary folder. FileNameParserMac and
 * ReceiverProfile both take that volume, so every test controls the whole path from mount line to
 * address or profile.
 */
#include "engine/FileNameParserMac.h"
#include "engine/ReceiverProfile.h"
#include "platform/LoopVolume.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Built from the source directory, so the fixtures are found whatever folder the tests run from.
QString fixtures()
{
    return QString::fromStdString(testpaths::sourceDir()) + QStringLiteral("/tests/engine/fixtures");
}

// Parent folders are made first because QFile does not create them; a failed open stops only this
// helper, since an ASSERT in a void function just returns from it.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}
} // namespace

// Each case is one input line, trailing newline included, and the address expected from it; an
// empty expectation means the name gives no address.
TEST(DiskImageAddress, AddressIsCutFromTheImageName)
{
    struct Case
    {
        const char* line;
        const char* address;
    } cases[] = {
        {"image-alias : /Users/u/Downloads/Sender.192.168.1.20.dmg\n", "192.168.1.20"},
        {"/Users/u/Downloads/Sender.192.168.1.20-1.dmg\n", "192.168.1.20"},
        {"/Users/u/Downloads/Sender.192.168.20.dmg\n", ""}, // four points only
        {"/Users/u/Downloads/Sender.beta.192.168.1.20.dmg\n", "192.168.1.20"},
        {"/home/ana/Sender.10.1.2.3.img (deleted)\n", "10.1.2.3"}, // the kernel's note on a removed file
        {"/home/ana/Sender.10.1(copy).2.3.img\n", "10.1.2.3"}, // brackets and their text go
        {"/home/ana/Sender.10.1.2.3(copy.img\n", "10.1.2.3"}, // an open bracket drops the rest
        {"/home/ana/Sender.300.1.2.3.img\n", ""}, // not an address
        {"/home/ana/Sender.a.b.c.d.img\n", ""},
        {"Sender.192.168.1.20.dmg", ""}, // no folder: no file name
        {"", ""},
    };
    // Streaming the line names the failing input in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(FileNameParserMac::addressFromImagePath(QString::fromUtf8(c.line)), QString::fromLatin1(c.address))
            << c.line;
}

TEST(DiskImageAddress, OverlongNamesAreCutNotRead)
{
    // The address sits beyond the line limit: only the first 511 characters count.
    const QString longName = QStringLiteral("/d/") + QString(600, QLatin1Char('x')) + QStringLiteral(".10.1.2.3.img");
    // The name is 3 + 600 + 13 = 616 characters, so the address starting at character 603 lies
    // past the 511 that are read, and nothing is found.
    EXPECT_EQ(FileNameParserMac::addressFromImagePath(longName), QString());
    // A number part of 70 characters is more than the address text may hold.
    const QString wideAddress = QStringLiteral("/d/S.1.2.3.") + QString(70, QLatin1Char('4')) + QStringLiteral(".img");
    // The fourth number group is 70 digits long, so even a well-dotted name is refused.
    EXPECT_EQ(FileNameParserMac::addressFromImagePath(wideAddress), QString());
}

TEST(DiskImageAddress, LoopImageBehindTheProgramsVolumeGivesTheAddressAndProfilePath)
{
    const LoopVolume volume(fixtures() + QStringLiteral("/loopvolume/proc"),
                            fixtures() + QStringLiteral("/loopvolume/sys"));
    // The volume's folder name holds a space, which mountOf must match as written.
    const QString exe = QStringLiteral("/run/media/ana/Room 12/Veylis/bin/veylis");

    const LoopVolume::Mount mount = volume.mountOf(exe);
    EXPECT_EQ(mount.mountPoint, QStringLiteral("/run/media/ana/Room 12"));
    EXPECT_EQ(mount.source, QStringLiteral("/dev/loop7"));
    // The mount's source is /dev/loop7, and the address comes from the name of the file behind
    // that loop device, read under the sys root.
    EXPECT_EQ(FileNameParserMac::getIPAddressFromFileName(volume, exe), QStringLiteral("192.168.1.20"));
    // The profile path is the mount point joined with Profile.BAI.
    EXPECT_EQ(ReceiverProfile::profilePathFor(volume, exe), QStringLiteral("/run/media/ana/Room 12/Profile.BAI"));

    // A program installed on the system disk has neither.
    const QString installed = QStringLiteral("/usr/bin/veylis");
    // The program sits on the root mount, which is no loop device, so neither an address nor a
    // profile path follows.
    EXPECT_EQ(volume.mountOf(installed).mountPoint, QStringLiteral("/"));
    EXPECT_EQ(FileNameParserMac::getIPAddressFromFileName(volume, installed), QString());
    EXPECT_EQ(ReceiverProfile::profilePathFor(volume, installed), QString());
    // A folder whose name only begins like the mount point is not on it.
    EXPECT_EQ(volume.mountOf(QStringLiteral("/run/media/ana/Room 123/x")).mountPoint, QStringLiteral("/run"));
}

TEST(DiskImageAddress, HostileMountTablesAndDevicesGiveNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString proc = dir.path() + QStringLiteral("/proc");
    const QString sys = dir.path() + QStringLiteral("/sys");
    // Only the last line is a well-formed loop mount; the others lack fields or name a source that
    // only begins like a loop device.
    writeFile(proc + QStringLiteral("/self/mountinfo"),
              "27 1 259:2 / / rw - ext4 /dev/sda1 rw\n"
              "garbage line\n"
              "40 27 7:1 / /mnt/a rw - ext4\n" // no source field
              "41 27 7:1 / /mnt/b rw - ext4 /dev/loop1/../../etc/passwd rw\n" // not a loop device name
              "42 27 7:2 / /mnt/c rw - ext4 /dev/loop2 rw\n");
    // The backing file is 8000 bytes, more than the reader accepts.
    writeFile(sys + QStringLiteral("/block/loop2/loop/backing_file"), QByteArray(8000, 'x'));
    const LoopVolume volume(proc, sys);

    // The line without a source field is skipped, so the path falls back to the root mount.
    EXPECT_EQ(volume.mountOf(QStringLiteral("/mnt/a/x")).mountPoint, QStringLiteral("/"));
    // A source containing parent-folder steps is not taken as a loop device name, so no backing
    // file is read.
    EXPECT_EQ(volume.backingFile(volume.mountOf(QStringLiteral("/mnt/b/x")).source), QString());
    // The read stops at kMaxBackingFileBytes instead of taking all 8000 bytes.
    EXPECT_EQ(volume.backingFile(QStringLiteral("/dev/loop2")).size(), LoopVolume::kMaxBackingFileBytes);
    // The cut text is all x, so it holds no address.
    EXPECT_EQ(FileNameParserMac::getIPAddressFromFileName(volume, QStringLiteral("/mnt/c/x")), QString());
    // No mount table at all.
    const LoopVolume missing(dir.path() + QStringLiteral("/none"), sys);
    // Without a mount table no mount is valid, not even the root.
    EXPECT_FALSE(missing.mountOf(QStringLiteral("/x")).valid());
    EXPECT_EQ(FileNameParserMac::getIPAddressFromFileName(missing, QStringLiteral("/x")), QString());
}

TEST(DiskImageAddress, ProfileAtTheVolumeRootReplacesTheImagesAddress)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString proc = dir.path() + QStringLiteral("/proc");
    const QString sys = dir.path() + QStringLiteral("/sys");
    const QString root = dir.path() + QStringLiteral("/Room 12");
    QString escapedRoot = root;
    // Mount tables write a space in a path as the octal escape \040, so the line must carry it in
    // that form.
    escapedRoot.replace(QLatin1Char(' '), QStringLiteral("\\040"));
    writeFile(proc + QStringLiteral("/self/mountinfo"),
              "27 1 259:2 / / rw - ext4 /dev/sda1 rw\n"
              "412 27 7:7 / " +
                  escapedRoot.toUtf8() + " ro - iso9660 /dev/loop7 ro\n");
    writeFile(sys + QStringLiteral("/block/loop7/loop/backing_file"), "/home/ana/Sender.192.168.1.20.img\n");
    const LoopVolume volume(proc, sys);
    const QString exe = root + QStringLiteral("/bin/veylis");
    // The mount point must exist so the profile can be copied there later.
    ASSERT_TRUE(QDir().mkpath(root));

    // No profile on the volume: the image's name decides.
    ReceiverProfile fromName = ReceiverProfile::forVolume(volume, exe);
    // The profile path is given even while no file lies there; the address then comes from the
    // backing file's name.
    EXPECT_EQ(fromName.profilePath(), root + QStringLiteral("/Profile.BAI"));
    EXPECT_EQ(fromName.profileIP(), QStringLiteral("192.168.1.20"));

    // The prepared profile at the volume's root wins.
    ASSERT_TRUE(QFile::copy(fixtures() + QStringLiteral("/Profile.BAI"), root + QStringLiteral("/Profile.BAI")));
    ReceiverProfile fromProfile = ReceiverProfile::forVolume(volume, exe);
    // Once Profile.BAI exists at the volume root, its address replaces the one in the image's
    // name.
    EXPECT_EQ(fromProfile.profileIP(), QStringLiteral("10.0.0.8"));
    EXPECT_EQ(fromProfile.wifiSSID(), QStringLiteral("Lab"));
}
