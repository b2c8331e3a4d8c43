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
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > maxSide || declared.height() > maxSide)
        return QImage();
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return QImage();
    return image;
}
