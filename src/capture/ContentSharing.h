#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>

// Shares one document instead of the whole screen: opens it in its default
// application, finds the window that shows it and captures that window.
// Lives on a thread with an event loop (the GUI thread); frames reach the
// callback there.
class ContentSharing : public QObject
{
    Q_OBJECT

public:
    // One window picture; the bytes are valid only during the call.
    struct FRAME_CONTAINER
    {
        unsigned char* data; // rows of width * 4 bytes, top first, B, G, R, A
        char flag; // 0
        int64_t timestamp; // 0
        int64_t size;
        int width;
        int height;
    };
    typedef unsigned long (*CAPTURE_CALLBACK)(FRAME_CONTAINER* frame);

    using QObject::QObject;

    virtual void openFile(QString path) = 0;
    virtual void startCapture(CAPTURE_CALLBACK callback) = 0;
    virtual void stopCapture() = 0;
    // The document's window, 0 when none is shown.
    virtual unsigned int getWindowNumber() = 0;
    // The window's picture size; (-1, -1) without a window.
    virtual QSize getWindowSize() = 0;
    // Accepted; capture does not scale.
    virtual void setScaleSize(QSize size) = 0;

Q_SIGNALS:
    // The window is gone for good: content sharing ends.
    void sgContentClosed();
};
