#include "engine/ReceiverThumbnail.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdint>

QImage decodeReceiverThumbnail(const char* data, unsigned long size, int maxSide)
{
    if (!data || size == 0 || size > static_cast<unsigned long>(INT32_MAX))
        return QImage();
    QByteArray bytes = QByteArray::fromRawData(data, static_cast<int>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Only pictures whose header gives the size they decode to (the JPEG we
    // ask receivers for, or PNG): a GIF's screen, for one, may be far larger
    // than the first frame the size check sees, and decoding takes it all.
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png")
        return QImage();
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > maxSide || declared.height() > maxSide)
        return QImage();
    QImage image;
    if (!reader.read(&image) || image.isNull() || image.width() > maxSide || image.height() > maxSide)
        return QImage();
    return image;
}
