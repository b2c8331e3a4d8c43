#include "app/ReceiverImage.h"

#include "app/AppLog.h"

#include <QPainter>

#include <cmath>

ReceiverImage::ReceiverImage()
    : QQuickPaintedItem(nullptr), m_initial(std::make_unique<QImage>(size().toSize(), QImage::Format_RGB16)),
      m_pImage(m_initial.get())
{
    setRenderTarget(QQuickPaintedItem::FramebufferObject);
}

ReceiverImage::~ReceiverImage() = default;

void ReceiverImage::OnRefreshImage(QImage* pImage)
{
    if (!pImage)
        return;
    APPLOG_DEBUG() << "[ReceiverImageProvider::refreshImage]";
    m_pImage = pImage;
    m_initial.reset();
    update();
}

void ReceiverImage::OnChangeRect(QRect rect)
{
    QQuickItem* parent = parentItem();
    if (!parent)
        return;
    // An empty rectangle has no aspect ratio; sizing by it would give the item no size at all.
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const double ratio = double(rect.width()) / double(rect.height());
    const double parentRatio = parent->width() / parent->height();
    if (parentRatio >= ratio) {
        setHeight(parent->height());
        setWidth(parent->height() * ratio);
    } else {
        // Also a parent of no size, whose ratio is not a number.
        setWidth(parent->width());
        setHeight(parent->width() / ratio);
    }
}

void ReceiverImage::paint(QPainter* painter)
{
    if (!m_pImage)
        return;
    APPLOG_DEBUG() << "[ReceiverImageProvider::paint]";
    painter->drawImage(QRectF(0, 0, width(), height()), *m_pImage, QRectF(0, 0, m_pImage->width(), m_pImage->height()));
}
