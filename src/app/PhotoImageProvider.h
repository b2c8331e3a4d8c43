#pragma once

#include <QPointer>
#include <QQuickImageProvider>

class Controller;

// "image://photo/<id>": the photo-library picture of that identifier.
class PhotoImageProvider : public QQuickImageProvider
{
public:
    PhotoImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) { }

    // A null controller keeps the one given before.
    void getControllerInstance(Controller* controller);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    // The QML engine that owns the provider may outlive the controller.
    QPointer<Controller> m_controller;
};
