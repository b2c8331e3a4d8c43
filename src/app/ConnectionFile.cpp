/*
 * Pulls the text of one element out of a connection file's XML and offers quick name tests for
 * such files. Both parse methods use read, which differs between them only in the element name it
 * looks for.
 */
#include "app/ConnectionFile.h"

#include <QFile>
#include <QXmlStreamReader>

QString ConnectionFile::parseAddress(const QString& path)
{
    return read(path, QStringLiteral("IP"));
}

QString ConnectionFile::parseProjectorName(const QString& path)
{
    return read(path, QStringLiteral("Projector_name"));
}

bool ConnectionFile::isOpenedConnectionFile(const QString& path)
{
    // Example: "/x/room.OCC" ends in ".OCC" and passes, while for "/x/occ/room.txt" the last five
    // characters are "m.txt", so it fails.
    return path.right(5).contains(QLatin1String("occ"), Qt::CaseInsensitive);
}

bool ConnectionFile::isConnectionFileArgument(const QString& argument)
{
    // Example: "host.occ.bak" passes, because ".occ" may stand anywhere in the argument.
    return argument.contains(QLatin1String(".OCC"), Qt::CaseInsensitive);
}

QString ConnectionFile::read(const QString& path, const QString& wanted)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QXmlStreamReader xml(&file);
    // A root element other than Devices, or no element at all, gives the empty text.
    if (!xml.readNextStartElement())
        return QString();
    if (xml.name() != QLatin1String("Devices")) {
        xml.raiseError(QObject::tr("Incorrect file"));
        return QString();
    }
    QString result;
    // Each nested loop walks the children of the level above and skips elements with other names
    // whole, so nothing inside them can match. Every Device is visited and each match overwrites
    // result, so the last one in the file is returned.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("VALDOR")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("Device")) {
                xml.skipCurrentElement();
                continue;
            }
            while (xml.readNextStartElement()) {
                if (xml.name() == wanted)
                    result = xml.readElementText();
                else
                    xml.skipCurrentElement();
            }
        }
    }
    return result;
}
