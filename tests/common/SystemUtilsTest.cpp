/*
 * Tests the Linux system helpers against a fake sysfs tree and mount table given as paths, and
 * also tests EDSMutexLocker. FakeSystem builds a USB device, a USB disk and a non-USB disk with
 * the same vendor and model, so the lookups must tell the disks apart by more than their names.
 * PutProfile later adds the wanted file to the USB disk's mount.
 */
#include "common/EDSMutexLocker.h"
#include "common/SystemUtils.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

void WriteFile(const std::string& path, const std::string& text)
{
    // Creates the parent folders first, because the fake sysfs paths are deep and none of them
    // exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A sysfs tree and mount table: one plain USB device, one USB disk whose
// first partition is mounted at a folder with a blank in its name, and one
// non-USB disk with the same vendor and model.
class FakeSystem
{
public:
    FakeSystem()
    {
        WriteFile(m_dir.file("sys/bus/usb/devices/1-1/idVendor"), "04f2\n");
        WriteFile(m_dir.file("sys/bus/usb/devices/1-1/idProduct"), "b5d8\n");
        WriteFile(m_dir.file("sys/bus/usb/devices/usb1/idVendor"), "1d6b\n");
        WriteFile(m_dir.file("sys/bus/usb/devices/usb1/idProduct"), "0002\n");

        const std::string usbDisk = "sys/devices/pci0000:00/usb2/2-1/host6/block/sdb";
        WriteFile(m_dir.file(usbDisk + "/device/vendor"), "Sandisk \n");
        // Values carry trailing blanks and a newline, yet the lookups pass the bare names.
        WriteFile(m_dir.file(usbDisk + "/device/model"), "Ultra Fit       \n");
        const std::string ataDisk = "sys/devices/pci0000:00/ata1/host0/block/sda";
        WriteFile(m_dir.file(ataDisk + "/device/vendor"), "Sandisk \n");
        WriteFile(m_dir.file(ataDisk + "/device/model"), "Ultra Fit       \n");
        std::filesystem::create_directories(m_dir.file("sys/block"));
        // The sys/block entries link to the device folders; one path runs through usb2, the other
        // through ata1.
        std::filesystem::create_directory_symlink(m_dir.file(usbDisk), m_dir.file("sys/block/sdb"));
        std::filesystem::create_directory_symlink(m_dir.file(ataDisk), m_dir.file("sys/block/sda"));

        std::filesystem::create_directories(m_dir.file("media/USB STICK"));
        std::filesystem::create_directories(m_dir.file("media/sys"));
        // The wanted file is placed on the non-USB disk's mount first, so finding it there must
        // not count.
        WriteFile(m_dir.file("media/sys/Profile.BAI"), "x");
        // In a mounts table, \040 stands for a blank, so the helper has to unescape it to reach
        // the folder named USB STICK.
        WriteFile(m_dir.file("mounts"),
                  "/dev/sda1 " + m_dir.file("media/sys") +
                      " ext4 rw 0 0\n"
                      "/dev/sdb1 " +
                      m_dir.file("media/USB\\040STICK") + " vfat rw 0 0\n");
    }

    void PutProfile() { WriteFile(m_dir.file("media/USB STICK/Profile.BAI"), "x"); }
    QString sys() const { return QString::fromStdString(m_dir.file("sys")); }
    QString mounts() const { return QString::fromStdString(m_dir.file("mounts")); }
    std::string media(const std::string& name) const { return m_dir.file("media/" + name); }

private:
    TempDir m_dir;
};

} // namespace

TEST(SystemUtils, ScaleFactorIsOneWithoutGuiApplication)
{
    EXPECT_EQ(gfGetBackingScaleFactor(), 1.0f);
}

TEST(SystemUtils, OsVersionFromOsRelease)
{
    TempDir dir;
    const std::pair<const char*, std::pair<int, int>> good[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", {12, 0}},
        {"VERSION_ID=22.04\n", {22, 4}},
        {"ID=x\nVERSION_ID='10.13'\n", {10, 13}},
    };
    for (const auto& c : good) {
        WriteFile(dir.file("os-release"), c.first);
        int major = -1, minor = -1;
        // Quoted, bare and single-quoted values are all accepted. 12 has no dot and gives minor 0,
        // and 22.04 gives minor 4.
        EXPECT_EQ(GetOSVersion(major, minor, dir.file("os-release").c_str()), 0) << c.first;
        EXPECT_EQ(std::make_pair(major, minor), c.second) << c.first;
    }
    for (const char* bad : {"NAME=rolling\n", "VERSION_ID=\"sid\"\n", ""}) {
        WriteFile(dir.file("os-release"), bad);
        int major = 7, minor = 7;
        EXPECT_EQ(GetOSVersion(major, minor, dir.file("os-release").c_str()), -1) << bad;
        // On failure the outputs are left as they were.
        EXPECT_EQ(major, 7);
    }
    int major = 0, minor = 0;
    EXPECT_EQ(GetOSVersion(major, minor, dir.file("missing").c_str()), -1);
}

TEST(SystemUtils, UsbDeviceLookupByHexadecimalIds)
{
    FakeSystem sys;
    EXPECT_TRUE(gpFindUSBDevice("04F2", "B5D8", sys.sys()));
    // IDs compare as hexadecimal numbers, so case, a 0x prefix and a missing leading zero do not
    // matter.
    EXPECT_TRUE(gpFindUSBDevice("0x4f2", "0xb5d8", sys.sys()));
    EXPECT_FALSE(gpFindUSBDevice("04f2", "0001", sys.sys()));
    EXPECT_FALSE(gpFindUSBDevice("zz", "b5d8", sys.sys()));
}

TEST(SystemUtils, UsbStorageFindsTheFileOnTheMountedUsbDiskOnly)
{
    FakeSystem sys;
    QString path = "unchanged";
    // The file lies only on the non-USB disk so far.
    EXPECT_FALSE(gpFindUSBMassStorageDevice("Sandisk", "Ultra Fit", "Profile.BAI", path, sys.sys(), sys.mounts()));
    // A failed lookup leaves path untouched.
    EXPECT_EQ(path, "unchanged");

    sys.PutProfile();
    EXPECT_TRUE(gpFindUSBMassStorageDevice("Sandisk", "Ultra Fit", "Profile.BAI", path, sys.sys(), sys.mounts()));
    EXPECT_EQ(path.toStdString(), sys.media("USB STICK/Profile.BAI"));
    EXPECT_FALSE(gpFindUSBMassStorageDevice("Other", "Ultra Fit", "Profile.BAI", path, sys.sys(), sys.mounts()));
    // A 600-character vendor is expected to fail rather than match.
    EXPECT_FALSE(
        gpFindUSBMassStorageDevice(QString(600, 'v'), "Ultra Fit", "Profile.BAI", path, sys.sys(), sys.mounts()));
}

TEST(SystemUtils, DetectDeviceFallsBackToPlainDeviceUnlessStorageOnly)
{
    FakeSystem sys;
    QString path = "stale";
    EXPECT_TRUE(
        gpDetectDevice("Sandisk", "04f2", "Ultra Fit", "b5d8", "Profile.BAI", path, false, sys.sys(), sys.mounts()));
    // When storage is not required, the plain USB device is enough, and the path is cleared.
    EXPECT_TRUE(path.isEmpty());
    path = "stale";
    EXPECT_FALSE(
        gpDetectDevice("Sandisk", "04f2", "Ultra Fit", "b5d8", "Profile.BAI", path, true, sys.sys(), sys.mounts()));
    sys.PutProfile();
    EXPECT_TRUE(
        gpDetectDevice("Sandisk", "04f2", "Ultra Fit", "b5d8", "Profile.BAI", path, true, sys.sys(), sys.mounts()));
    EXPECT_EQ(path.toStdString(), sys.media("USB STICK/Profile.BAI"));
}

TEST(SystemUtils, SessionFactsNeverFail)
{
    // Values depend on the machine; the calls must answer without a shell.
    gfGetUserName();
    EXPECT_TRUE(gfIsActiveUser() || !qEnvironmentVariableIsEmpty("XDG_SESSION_ID"));
    char area[128] = "x";
    // The call is expected to fail and leave an empty string in the area.
    EXPECT_FALSE(GetBundleIdentifier(area));
    EXPECT_STREQ(area, "");
    gpDisableAppNap();
}

TEST(EDSMutexLocker, HoldsTheLockForItsScope)
{
    EDSMutex m;
    std::atomic<bool> inside{false};
    std::thread waiter;
    {
        EDSMutexLocker hold(&m);
        waiter = std::thread([&] {
            EDSMutexLocker l(&m);
            inside = true;
        });
        // 30 ms gives the waiter time to reach the lock, and it must still be blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(inside);
    }
    waiter.join();
    EXPECT_TRUE(inside);
    EDSMutexLocker none(nullptr);
}
