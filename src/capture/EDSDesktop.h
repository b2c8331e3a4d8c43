#pragma once

#include "capture/EDSCursor.h"
#include "capture/EDSDesktopConfiguration.h"
#include "capture/EDSExtDesktopRequest.h"
#include "capture/EDSScreenGrabberImage.h"
#include "platform/PlatformScreenGrabber.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QRecursiveMutex>
#include <QRegion>
#include <QString>

#include <atomic>
#include <memory>

// Grabs one whole display into a grabber image and paints the mouse cursor
// into it. Normally the main display; in extended-display mode (class-wide)
// the second display of a two-display desktop, the virtual display. Also
// holds the class-wide desktop configuration model.
//
// An instance belongs to the thread that made it (the capture thread).
class EDSDesktop : public QObject
{
    Q_OBJECT

public:
    EDSDesktop();
    ~EDSDesktop() override;

    // The X display every instance and class-wide query uses (the session's
    // when empty). Set before capture starts.
    static void smpSetDisplayName(const std::string& name);
    static std::string smfGetDisplayName();

    static void mfSetExtendDisplay(bool extend);
    static bool mfIsExtendDisplay();
    // Major, minor and fix version of the running system; null pointers allowed.
    static void mfGetOSVersion(unsigned* major, unsigned* minor, unsigned* fix);
    // The grab display's pixel size as (0, 0) to (w - 1, h - 1); invalid
    // without a display.
    static QRect mfGetPrimaryScreenGeometry();
    // The same for the given mode instead of the class-wide one.
    static QRect mfGetScreenGeometryForMode(bool extended);
    QRect mfGetScreenGeometry(int screen);
    int mfGetPrimaryScreenId() { return 0; }

    bool mfGrabScreen(const QRect& rect, bool captureAlphaBlending, EDSScreenGrabberImage* image);
    bool mfGrabScreen(const QRect& rect, bool captureAlphaBlending, EDSScreenGrabberImage* image, bool embedMouse);
    bool mfGrabScreen(const QRect& rect, bool captureAlphaBlending, QRegion* changes, bool& changed,
                      EDSScreenGrabberImage* image);

    bool mfGetCurrentCursor(QImage& image, int& hotSpotX, int& hotSpotY);
    bool mfGetMouseInformation(int& x, int& y, unsigned& cursorID);
    bool mfGetCursor(unsigned cursorID, EDSCursor& cursor);
    bool mpPaintMouseOnScreenGrabberImage(EDSScreenGrabberImage* image);

    bool mpSetMonitorOn(bool) { return false; }
    bool mpSetInputBlocked(bool) { return false; }
    bool mfIsThreadOnInputDesktop() { return true; }
    bool mpSwitchThreadToInputDesktop(QString&) { return true; }
    QString mfGetNameOfInputDesktop() { return QString(); }
    QString mfGetNameOfThreadDesktop() { return QString(); }
    void mfSaveDesktopState() { }
    void mfRestoreDesktopState() { }

    static void smpSetOSColor(const QColor& color);
    static void smpSetOSText(const QString& text);
    // Only "dynamic" and "static" are taken.
    static void smpSetOSContentType(const QString& type);
    static QString smfGetOSContentType();
    static void smpSetOSResolution(int width, int height);

    // The desktop configuration model; every operation holds one recursive lock.
    static bool mpGenerateConfig(EDSDesktopConfiguration& config);
    static bool mpGenerateBasicConfig(EDSDesktopConfiguration& config);
    static bool mpRefreshConfig();
    static EDSDesktopConfiguration mfGetCurrentConfig();
    static bool mfRequestDesktopMode(EDSExtDesktopRequest request);
    static void mfOnDesktopConfigChanged();
    static void mfLogCurrentConfig();
    static void mfLogConfig(EDSDesktopConfiguration& config);
    static void mfSetOptimalResolution(int pathID);
    // The winner of the scoring for a path's modes against the native
    // resolution; -1 x -1 when no mode wins.
    static QSize mfChooseOptimalResolution(const EDSDesktopPath& path, QSize native);
    static void mpOnNativeResolutionChanged(QSize resolution);
    static void mfCalculateDesktopPositions(EDSDesktopConfiguration& config);
    static bool mfActivateExtendedDesktop() { return false; }
    static bool mfSetResolution(int, QSize) { return false; }
    // Forgets the model (a new session, and tests).
    static void smpResetConfig();

public Q_SLOTS:
    bool mfGrabScreenHelper(bool aCaptureAlphaBlending, bool aEmbedMouse, EDSScreenGrabberImage* apImage);

private Q_SLOTS:
    void mpUpdateCurrentCursor();

private:
    static bool grabDisplay(PlatformScreenGrabber& grabber, DisplayArea& out, bool extended);

    std::unique_ptr<PlatformScreenGrabber> mvGrabber;
    bool mvCursorPolled = false;
    unsigned mvCursorID = 0;
    QImage mvCursorImage;
    int mvHotSpotX = 0;
    int mvHotSpotY = 0;
    int mvMouseX = 0;
    int mvMouseY = 0;

    static std::atomic<bool> mvExtDesktopForced;
};
