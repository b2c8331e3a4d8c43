#pragma once

#include "capture/ContentSharing.h"

#include <QImage>

#include <functional>
#include <memory>
#include <string>

class KSAppLaunchedListener;
class PlatformWindows;
class X11WindowCaptureThread;

// Document sharing on an X desktop: the document is opened by the desktop's
// default handler (xdg-open with the path as its one argument, never through
// a shell), its window is the first shown window whose title holds the
// document's name, and that window is grabbed on a thread of its own.
class ContentSharingX11 : public ContentSharing
{
    Q_OBJECT

public:
    // Opens a document; true when the opener started. Tests give their own.
    using Opener = std::function<bool(const QString& absolutePath)>;

    explicit ContentSharingX11(std::string displayName = std::string(), Opener opener = Opener(),
                               QObject* parent = nullptr);
    ~ContentSharingX11() override;

    void openFile(QString path) override;
    void startCapture(CAPTURE_CALLBACK callback) override;
    void stopCapture() override;
    unsigned int getWindowNumber() override;
    QSize getWindowSize() override;
    void setScaleSize(QSize size) override;

    // "Budget" for ".../Budget.2019.numbers".
    static QString documentName(const QString& path);
    // The wait after a pass without a window (1 s) and before the window is
    // looked up after the application came up (1 s); tests shorten them.
    void setDelays(int missWaitMs, int launchDelayMs);

public Q_SLOTS:
    void onAppLaunched(unsigned int pid);
    void releaseAppNotifier();
    void setWindowID();
    void onContentClosed();
    void onCapturedNewFrame(QImage image);

private:
    std::string mvDisplayName;
    Opener mvOpener;
    std::unique_ptr<PlatformWindows> mvWindows;
    QString mvPath;
    unsigned int mvWindowNumber = 0;
    KSAppLaunchedListener* mvListener = nullptr;
    CAPTURE_CALLBACK mvCallback = nullptr;
    X11WindowCaptureThread* mvThread = nullptr;
    int mvMissWaitMs = 1000;
    int mvLaunchDelayMs = 1000;
};
