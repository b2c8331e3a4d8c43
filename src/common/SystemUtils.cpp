/*
 * Answers desktop-session and USB-device questions by reading Linux system files: the password
 * database, systemd session files, os-release, sysfs and a mount table, with each walk over them
 * capped by a multiple of kMaxEntries. The storage search takes sysfs block disks that sit below a
 * USB controller, compares their SCSI vendor and model with the requested names cut to the sysfs
 * widths, finds the disk or one of its partitions in the mount table and looks for the file under
 * that mount point. gpDetectDevice runs that search first and can fall back to matching only the
 * numeric ids. The sysfs root and the mount table are parameters.
 */
#include "common/SystemUtils.h"

#include "common/PlatformCompat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace
{

// Walks over sysfs and mount tables stop after this many entries.
constexpr int kMaxEntries = 1000;
// The media name is limited like a fixed 512-byte area.
constexpr int kMaxMediaName = 511;
// sysfs reports SCSI vendor and model cut to these widths.
constexpr int kScsiVendorWidth = 8;
constexpr int kScsiModelWidth = 16;

// Reads at most 4096 bytes as Latin-1 and trims surrounding whitespace; a file that cannot be
// opened gives an empty string.
QString ReadTrimmed(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.read(4096)).trimmed();
}

// Mount tables escape blanks and a few other bytes as three octal digits.
QString UnescapeMountField(const QByteArray& field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        // Three octal digits must follow the backslash, so "\040" becomes a blank (value 32); a
        // backslash without them is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && v < 256) {
                out += static_cast<char>(v);
                // Skips the three digits; the loop's own increment then moves past the last one.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QString::fromUtf8(out);
}

// Mount point of the disk `dev` or of one of its partitions ("sdb1", "mmcblk0p1").
QString MountPointOf(const QString& dev, const QString& mounts)
{
    QFile f(mounts);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QString disk = "/dev/" + dev;
    // Reads at most 10,000 lines; the first field is the source device, the second the mount
    // point.
    for (int n = 0; n < kMaxEntries * 10 && !f.atEnd(); ++n) {
        const QList<QByteArray> fields = f.readLine().split(' ');
        if (fields.size() < 2)
            continue;
        const QString source = UnescapeMountField(fields[0]);
        if (!source.startsWith(disk))
            continue;
        // With dev "sdb": "/dev/sdb1" leaves "1", a partition; "/dev/mmcblk0p1" with dev "mmcblk0"
        // leaves "p1", then "1"; "/dev/sdba" leaves "a", so it is skipped.
        QString rest = source.mid(disk.size());
        if (rest.startsWith('p'))
            rest.remove(0, 1);
        bool partition = !rest.isEmpty();
        for (QChar c : rest)
            partition = partition && c.isDigit();
        // The first matching line in table order decides the mount point.
        if (source == disk || partition)
            return UnescapeMountField(fields[1]);
    }
    return QString();
}

} // namespace

float gfGetBackingScaleFactor()
{
    // Without a GUI application, including when none exists at all, no screen is queried.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 1.0f;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<float>(screen->devicePixelRatio()) : 1.0f;
}

QString gfGetUserName()
{
    // sysconf can report no limit (-1); the buffer then falls back to 16,384 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // Uses the effective user id; a lookup error, a missing entry or a null GECOS field all give
    // an empty name.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_gecos)
        return QString();
    // A GECOS field "Full Name,Room,Phone" yields "Full Name".
    return QString::fromUtf8(pw.pw_gecos).section(',', 0, 0).trimmed();
}

bool gfIsActiveUser()
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    // An id with a slash or a leading dot is not used as a file name and, like an unset id, counts
    // as active.
    if (id.isEmpty() || id.contains('/') || id.startsWith('.'))
        return true;
    QFile f("/run/systemd/sessions/" + id);
    if (!f.open(QIODevice::ReadOnly))
        return true;
    for (int n = 0; n < kMaxEntries && !f.atEnd(); ++n) {
        // Only an explicit ACTIVE=0 line among the first 1000 gives false.
        if (f.readLine().trimmed() == "ACTIVE=0")
            return false;
    }
    return true;
}

int GetOSVersion(int& major, int& minor, const char* osRelease)
{
    // A null path becomes an empty file name, which fails to open and gives -1.
    QFile f(QString::fromLocal8Bit(osRelease ? osRelease : ""));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (int n = 0; n < kMaxEntries && !f.atEnd(); ++n) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.startsWith("VERSION_ID="))
            continue;
        // Skips the 11 characters of "VERSION_ID="; "\"22.04\"" becomes 22.04, giving major 22 and
        // minor 4.
        QString value = QString::fromUtf8(line.mid(11));
        value.remove('"');
        value.remove('\'');
        bool okMajor = false;
        bool okMinor = true;
        const int ma = value.section('.', 0, 0).toInt(&okMajor);
        const QString minorText = value.section('.', 1, 1);
        const int mi = minorText.isEmpty() ? 0 : minorText.toInt(&okMinor);
        // The first VERSION_ID line decides; if either part is not a number, the outputs stay
        // untouched and -1 is returned.
        if (!okMajor || !okMinor)
            return -1;
        major = ma;
        minor = mi;
        return 0;
    }
    return -1;
}

bool GetBundleIdentifier(char* area)
{
    if (area)
        area[0] = '\0';
    return false;
}

void gpDisableAppNap()
{
}

bool gpFindUSBDevice(QString vendorId, QString productId, const QString& sysRoot)
{
    bool okVendor = false;
    bool okProduct = false;
    // Ids are hexadecimal text, so "1a2b" gives 0x1a2b; if either fails to parse, nothing is
    // scanned.
    const uint vendor = vendorId.toUInt(&okVendor, 16);
    const uint product = productId.toUInt(&okProduct, 16);
    if (!okVendor || !okProduct)
        return false;
    const QDir devices(sysRoot + "/bus/usb/devices");
    const QStringList entries = devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Names are sorted and at most 1000 are checked; interface entries without idVendor read as
    // empty text, which fails to parse and does not match.
    for (int i = 0; i < entries.size() && i < kMaxEntries; ++i) {
        const QString dir = devices.filePath(entries[i]);
        bool ok1 = false;
        bool ok2 = false;
        if (ReadTrimmed(dir + "/idVendor").toUInt(&ok1, 16) == vendor && ok1 &&
            ReadTrimmed(dir + "/idProduct").toUInt(&ok2, 16) == product && ok2)
            return true;
    }
    return false;
}

bool gpFindUSBMassStorageDevice(QString vendorName, QString productName, QString fileName, QString& path,
                                const QString& sysRoot, const QString& mounts)
{
    // Names whose combined media name would exceed 511 characters are refused before any scan.
    if ((vendorName + " " + productName + " Media").size() > kMaxMediaName)
        return false;
    // sysfs cuts the vendor to 8 and the model to 16 characters, so "Super Long Model Name" is
    // compared as "Super Long Model".
    const QString wantVendor = vendorName.left(kScsiVendorWidth).trimmed();
    const QString wantModel = productName.left(kScsiModelWidth).trimmed();
    const QDir block(sysRoot + "/block");
    const QStringList disks = block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (int i = 0; i < disks.size() && i < kMaxEntries; ++i) {
        const QString dir = block.filePath(disks[i]);
        // Only disks that hang below a USB controller.
        if (!QFileInfo(dir).canonicalFilePath().contains("/usb"))
            continue;
        if (ReadTrimmed(dir + "/device/vendor") != wantVendor || ReadTrimmed(dir + "/device/model") != wantModel)
            continue;
        // The sysfs entry name, such as "sdb", is looked up in the mount table, partitions
        // included.
        const QString mountPoint = MountPointOf(disks[i], mounts);
        if (mountPoint.isEmpty())
            continue;
        // cleanPath removes doubled slashes and dot parts from the joined path.
        const QString candidate = QDir::cleanPath(mountPoint + "/" + fileName);
        // The first disk in name order whose mount holds the file wins; `path` is written only on
        // success.
        if (file_existsA(candidate.toLocal8Bit().constData())) {
            path = candidate;
            return true;
        }
    }
    return false;
}

bool gpDetectDevice(QString vendorName, QString vendorId, QString productName, QString productId, QString fileName,
                    QString& path, bool storageOnly, const QString& sysRoot, const QString& mounts)
{
    const bool storage = gpFindUSBMassStorageDevice(vendorName, productName, fileName, path, sysRoot, mounts);
    // With `storageOnly`, a failed storage search is returned as it is, without the id check.
    if (storage || storageOnly)
        return storage;
    const bool plugged = gpFindUSBDevice(vendorId, productId, sysRoot);
    // A device found only by its ids has no file, so `path` is cleared; when nothing is found,
    // `path` keeps its old value.
    if (plugged)
        path = QString();
    return plugged;
}
