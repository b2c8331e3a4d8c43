/*
 * Finds, from the kernel's records under the proc and sys roots given at construction, which mount
 * holds a path and which image file backs a loop device. mountOf scans mountinfo, using
 * unescapeMountPath and covers on each line. backingFile turns a loop device name into that
 * device's image path. An unreadable file gives an empty result, not an error.
 */
#include "platform/LoopVolume.h"

#include "common/ICLoggerModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <utility>

namespace
{
// mountinfo writes space, tab, line feed and backslash in paths as \ooo.
QString unescapeMountPath(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // The first octal digit stops at 3, so the value fits in one byte; a backslash without
        // three such digits after it is copied as is. For example, "\040" gives 0*64 + 4*8 + 0 =
        // 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return QString::fromUtf8(out);
}

bool covers(const QString& mountPoint, const QString& path)
{
    // The root mount holds every absolute path. Any other mount point must match whole components,
    // so "/media" covers "/media/x" but not "/mediax".
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}
} // namespace

LoopVolume::LoopVolume(QString procRoot, QString sysRoot)
    : m_procRoot(std::move(procRoot)), m_sysRoot(std::move(sysRoot))
{
}

LoopVolume::Mount LoopVolume::mountOf(const QString& path) const
{
    QFile file(m_procRoot + QStringLiteral("/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogDebug)
            << "[LoopVolume] no mount table:" << file.errorString();
        return {};
    }
    const QByteArray table = file.read(kMaxMountInfoBytes);
    Mount best;
    for (const QByteArray& line : table.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const int dash = fields.indexOf("-");
        // Lines with fewer than six fields before the "-" separator, or with no source field two
        // past it, are skipped, as is the empty piece after the final line end.
        if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size())
            continue;
        const QString mountPoint = unescapeMountPath(fields[4]);
        // Using < rather than <= lets a later line on the same mount point replace an earlier one.
        // A shorter mount point never replaces a longer match.
        if (!covers(mountPoint, path) || mountPoint.size() < best.mountPoint.size())
            continue;
        best.mountPoint = mountPoint;
        best.source = unescapeMountPath(fields[dash + 2]);
    }
    return best;
}

QString LoopVolume::backingFile(const QString& device) const
{
    // Only /dev/loop followed by 1 to 6 digits matches; the captured name picks the directory
    // under block.
    static const QRegularExpression loopDevice(QStringLiteral("^/dev/(loop[0-9]{1,6})$"));
    const QRegularExpressionMatch match = loopDevice.match(device);
    if (!match.hasMatch())
        return {};
    QFile file(m_sysRoot + QStringLiteral("/block/") + match.captured(1) + QStringLiteral("/loop/backing_file"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxBackingFileBytes));
}

bool LoopVolume::isPreparedVolume(const Mount& mount)
{
    if (!mount.valid())
        return false;
    if (mount.source.startsWith(QLatin1String("/dev/loop")))
        return true;
    return mount.mountPoint.startsWith(QLatin1String("/media/")) ||
        mount.mountPoint.startsWith(QLatin1String("/run/media/"));
}

QString LoopVolume::executablePath()
{
    // canonicalFilePath is empty when the link cannot be resolved, so Qt's application path is
    // used instead.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? QCoreApplication::applicationFilePath() : exe;
}
