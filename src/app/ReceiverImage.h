#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QRect>

#include <memory>

// Draws a picture received from a receiver, stretched to the item, and fits
// itself into its parent with the picture's aspect ratio.
class ReceiverImage : public QQuickPaintedItem
{
    Q_OBJECT
public:
    ReceiverImage();
    ~ReceiverImage() override;

    void paint(QPainter* painter) override;

public Q_SLOTS:
    // The picture stays its sender's: it keeps it alive while it is shown.
    void OnRefreshImage(QImage* pImage);
    void OnChangeRect(QRect rect);

private:
    std::unique_ptr<QImage> m_initial;
    QImage* m_pImage;
};
