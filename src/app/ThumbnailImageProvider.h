#pragma once

#include <QPointer>
#include <QQuickImageProvider>

class ModerationStreamListModel;

// "image://thumbnails/<row>": the latest thumbnail of that row's stream.
class ThumbnailImageProvider : public QQuickImageProvider
{
public:
    ThumbnailImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) { }

    void setModel(ModerationStreamListModel* model) { mModel = model; }
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    // The QML engine may outlive the controller that owns the model.
    QPointer<ModerationStreamListModel> mModel;
};
