/*
 * Finds the receiver address in the file name of the image backing the volume the executable runs
 * from. The mount of the executable is looked up, its source is mapped to a backing file, and the
 * name's dotted numbers are cut out, freed of bracketed runs and of a copy suffix, and checked as
 * a host address.
 */
#include "engine/FileNameParserMac.h"

#include "engine/EngineLog.h"
#include "platform/LoopVolume.h"

#include <QHostAddress>

QString FileNameParserMac::getIPAddressFromFileName()
{
    return getIPAddressFromFileName(LoopVolume(), LoopVolume::executablePath());
}

QString FileNameParserMac::getIPAddressFromFileName(const LoopVolume& volume, const QString& executablePath)
{
    ENGINE_LOG(LogDebug) << "static QString FileNameParserMac::getIPAddressFromFileName()";
    const LoopVolume::Mount mount = volume.mountOf(executablePath);
    // No mount for the executable means no image, so no address.
    if (!mount.valid())
        return {};
    return addressFromImagePath(volume.backingFile(mount.source));
}

QString FileNameParserMac::addressFromImagePath(const QString& fullLine)
{
    const QString line = fullLine.left(kMaxLineChars);
    int slash = -1;
    // Index 0 is never examined, so a path whose only slash leads it yields nothing.
    for (int i = line.size() - 1; i >= 1; --i) {
        if (line[i] == QLatin1Char('/')) {
            slash = i;
            break;
        }
    }
    if (slash < 0)
        return {};
    const QString name = line.mid(slash + 1);

    // Points counted from the end: the first ends the address (the extension
    // follows it), the fifth starts it.
    int points = 0;
    int first = -1;
    QString text;
    for (int i = name.size() - 1; i >= 1; --i) {
        if (name[i] != QLatin1Char('.'))
            continue;
        if (++points == 1)
            first = i;
        if (points == 5) {
            text = name.mid(i + 1, first - i - 1).left(kMaxAddressChars);
            break;
        }
    }
    if (text.isEmpty())
        return {};

    QString kept;
    bool inBracket = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('('))
            inBracket = true;
        else if (c == QLatin1Char(')') && inBracket)
            inBracket = false;
        else if (!inBracket)
            kept.append(c);
    }

    // A download copy suffix such as "-1" after the last number goes.
    for (int i = kept.size() - 1; i >= 0; --i) {
        if (kept[i] == QLatin1Char('.'))
            break;
        if (kept[i] == QLatin1Char('-')) {
            kept.truncate(i);
            break;
        }
    }

    QHostAddress address;
    // setAddress refuses text that is not a valid address; toString gives the normalized form.
    if (!address.setAddress(kept))
        return {};
    return address.toString();
}
