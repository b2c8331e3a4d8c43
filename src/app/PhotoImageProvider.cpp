/*
 * Serves QML image requests by asking the controller for the photo with the requested identifier.
 */
#include "app/PhotoImageProvider.h"

#include "app/AppLog.h"
#include "app/Controller.h"

void PhotoImageProvider::getControllerInstance(Controller* controller)
{
    if (controller)
        m_controller = controller;
}

QImage PhotoImageProvider::requestImage(const QString& id, QSize*, const QSize&)
{
    QImage image;
    // Without a controller the result is a null image; the size arguments are ignored, so the
    // picture comes back at its own size.
    if (m_controller)
        image = m_controller->getAlbumPhotoImage(id);
    APPLOG_DEBUG() << "[PhotoImageProvider::requestImage] data size = (" << image.width() << ", " << image.height()
                   << ")"
                   << ", data point = " << static_cast<const void*>(image.constBits())
                   << ", data length = " << image.sizeInBytes() << ", data format = " << int(image.format());
    return image;
}
