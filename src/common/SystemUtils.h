#pragma once

#include <QString>

// Desktop-session facts for the capture side, read from the Linux system.
// Nothing here runs a shell command.

// The primary Qt screen's device pixel ratio; 1.0 without a GUI application.
float gfGetBackingScaleFactor();

// The logged-in user's full name (first GECOS field); empty when none.
QString gfGetUserName();

// False only when the system says this user's session is not the active one
// (a session switched to the background); true when it says nothing.
bool gfIsActiveUser();

// Major and minor version of the running system from os-release's
// VERSION_ID ("12" gives 12 and 0). Returns 0, or -1 when unknown.
int GetOSVersion(int& major, int& minor, const char* osRelease = "/etc/os-release");

// Linux programs carry no bundle identifier: always false, area left empty.
bool GetBundleIdentifier(char* area);

// Application sleep does not exist on Linux: nothing to switch off.
void gpDisableAppNap();

// Whether a USB device with these hexadecimal vendor and product ids is
// plugged in (sysfs).
bool gpFindUSBDevice(QString vendorId, QString productId, const QString& sysRoot = "/sys");

// Finds a mounted USB storage disk whose vendor and model match and whose
// file system holds `fileName`; stores the file's full path in `path`.
bool gpFindUSBMassStorageDevice(QString vendorName, QString productName, QString fileName, QString& path,
                                const QString& sysRoot = "/sys", const QString& mounts = "/proc/self/mounts");

// Storage first; unless `storageOnly`, falls back to the plain device check
// and then clears `path`.
bool gpDetectDevice(QString vendorName, QString vendorId, QString productName, QString productId, QString fileName,
                    QString& path, bool storageOnly, const QString& sysRoot = "/sys",
                    const QString& mounts = "/proc/self/mounts");
