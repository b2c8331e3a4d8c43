#pragma once

#include <QString>

// The volume a running program was started from, as the kernel shows it: the
// mount that holds a path and, when that mount comes from a loop device, the
// image file behind it. The proc and sys roots can be moved so tests read
// fixture trees instead of the live system.
class LoopVolume
{
public:
    // mountinfo is a few kilobytes on any real system; more is not a mount table.
    static constexpr qint64 kMaxMountInfoBytes = 1 << 20;
    // Longest path the kernel hands out (PATH_MAX) plus its line end.
    static constexpr qint64 kMaxBackingFileBytes = 4097;

    struct Mount
    {
        QString mountPoint; // unescaped, e.g. "/media/ana/Room 12"
        QString source; // e.g. "/dev/loop3"
        bool valid() const { return !mountPoint.isEmpty(); }
    };

    explicit LoopVolume(QString procRoot = QStringLiteral("/proc"), QString sysRoot = QStringLiteral("/sys"));

    // The mount whose mount point is the longest prefix of `path` (an absolute
    // path); the last such line wins, as a later mount covers an earlier one.
    Mount mountOf(const QString& path) const;
    // The image behind a loop device such as "/dev/loop3", line end kept as the
    // kernel writes it; empty for anything that is not a loop device with one.
    QString backingFile(const QString& device) const;
    // Whether a mount is a prepared volume rather than a system folder: a loop
    // device, or a removable medium under /media or /run/media.
    static bool isPreparedVolume(const Mount& mount);

    // The running program's own file.
    static QString executablePath();

private:
    QString m_procRoot;
    QString m_sysRoot;
};
