#include "capture/ContentSharingX11.h"

#include "capture/CaptureLog.h"
#include "capture/KSAppLaunchedListener.h"
#include "capture/X11WindowCaptureThread.h"
#include "platform/PlatformWindows.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace
{
bool openWithDesktopHandler(const QString& absolutePath)
{
    // One argument, no shell: the path cannot become an option or a command.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {absolutePath});
}
} // namespace

ContentSharingX11::ContentSharingX11(std::string displayName, Opener opener, QObject* parent)
    : ContentSharing(parent), mvDisplayName(std::move(displayName)),
      mvOpener(opener ? std::move(opener) : Opener(openWithDesktopHandler))
{
}

ContentSharingX11::~ContentSharingX11()
{
    stopCapture();
    releaseAppNotifier();
}

void ContentSharingX11::setDelays(int missWaitMs, int launchDelayMs)
{
    mvMissWaitMs = missWaitMs;
    mvLaunchDelayMs = launchDelayMs;
}

QString ContentSharingX11::documentName(const QString& path)
{
    const QString file = path.split('/').last();
    for (const QString& part : file.split('.'))
        if (!part.isEmpty())
            return part;
    return QString();
}

void ContentSharingX11::openFile(QString path)
{
    CAPTURE_LOG(LogDebug) << "virtual void ContentSharingX11::openFile(QString)";
    const QString absolute = QFileInfo(path).absoluteFilePath();
    CAPTURE_LOG(LogInfo) << "ContentSharingX11: opening " << absolute;
    mvPath = absolute;
    releaseAppNotifier();
    mvListener = new KSAppLaunchedListener(this, documentName(absolute), mvDisplayName);
    getWindowNumber(); // the document may be shown already
    if (!mvOpener(absolute))
        CAPTURE_LOG(LogWarn) << "ContentSharingX11: the desktop could not open " << absolute;
    CAPTURE_LOG(LogDebug) << "openFile";
}

unsigned int ContentSharingX11::getWindowNumber()
{
    CAPTURE_LOG(LogDebug) << "virtual unsigned int ContentSharingX11::getWindowNumber()";
    if (!mvWindows)
        mvWindows = PlatformWindows::open(mvDisplayName);
    unsigned int number = 0;
    const QString name = documentName(mvPath);
    if (mvWindows && !name.isEmpty()) {
        const std::vector<PlatformWindows::Window> windows = mvWindows->windows();
        CAPTURE_LOG(LogDebug) << "pWindowArray: " << int(windows.size());
        for (const PlatformWindows::Window& w : windows)
            if (QString::fromStdString(w.title).contains(name, Qt::CaseSensitive)) {
                number = w.id;
                break;
            }
    }
    CAPTURE_LOG(LogDebug) << "uiWindowNumber " << number;
    mvWindowNumber = number;
    return number;
}

QSize ContentSharingX11::getWindowSize()
{
    if (mvWindowNumber == 0)
        return QSize(-1, -1);
    if (!mvWindows)
        mvWindows = PlatformWindows::open(mvDisplayName);
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    if (!mvWindows || !mvWindows->grab(mvWindowNumber, pixels, width, height))
        return QSize(-1, -1);
    return QSize(width, height);
}

void ContentSharingX11::setScaleSize(QSize size)
{
    if (mvThread)
        mvThread->setScaleSize(size);
}

void ContentSharingX11::onAppLaunched(unsigned int)
{
    CAPTURE_LOG(LogDebug) << "void ContentSharingX11::onAppLaunched(unsigned int)";
    QTimer::singleShot(mvLaunchDelayMs, this, &ContentSharingX11::setWindowID);
    QTimer::singleShot(mvLaunchDelayMs, this, &ContentSharingX11::releaseAppNotifier);
}

void ContentSharingX11::releaseAppNotifier()
{
    delete mvListener;
    mvListener = nullptr;
}

void ContentSharingX11::setWindowID()
{
    getWindowNumber();
    if (mvThread && mvThread->isRunning())
        mvThread->setWindowID(mvWindowNumber);
}

void ContentSharingX11::startCapture(CAPTURE_CALLBACK callback)
{
    CAPTURE_LOG(LogDebug) << "virtual void ContentSharingX11::startCapture(CAPTURE_CALLBACK)";
    stopCapture();
    mvThread = new X11WindowCaptureThread(mvWindowNumber, mvDisplayName);
    mvThread->setMissWaitMs(mvMissWaitMs);
    connect(mvThread, &X11WindowCaptureThread::sgContentClosed, this, &ContentSharingX11::onContentClosed);
    connect(mvThread, &X11WindowCaptureThread::sgWindowIDMissed, this, &ContentSharingX11::setWindowID);
    connect(mvThread, &X11WindowCaptureThread::sgCapturedNewFrame, this, &ContentSharingX11::onCapturedNewFrame);
    mvCallback = callback;
    mvThread->start(QThread::InheritPriority);
}

void ContentSharingX11::stopCapture()
{
    CAPTURE_LOG(LogDebug) << "virtual void ContentSharingX11::stopCapture()";
    if (!mvThread)
        return;
    disconnect(mvThread, nullptr, this, nullptr);
    mvThread->stopCapture();
    mvThread->wait();
    delete mvThread;
    mvThread = nullptr;
}

void ContentSharingX11::onContentClosed()
{
    CAPTURE_LOG(LogDebug) << "void ContentSharingX11::onContentClosed()";
    Q_EMIT sgContentClosed();
}

void ContentSharingX11::onCapturedNewFrame(QImage image)
{
    if (!mvCallback || image.isNull())
        return;
    FRAME_CONTAINER frame{image.bits(), 0, 0, int64_t(image.sizeInBytes()), image.width(), image.height()};
    mvCallback(&frame);
}
