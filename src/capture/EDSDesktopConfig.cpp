// The class-wide desktop configuration model of EDSDesktop. On this platform
// it is made from the main display alone, and the steps that would change
// the system's display configuration do nothing.
#include "capture/EDSDesktop.h"

#include "capture/CaptureLog.h"

#include <QCoreApplication>

#include <climits>
#include <cmath>

namespace
{
// The model shared by all of EDSDesktop's static configuration calls, built on first use by
// state().
struct ConfigState
{
    // Kept recursive: the steps call each other under it (GetCurrentConfig ->
    // RefreshConfig -> GenerateConfig, RequestDesktopMode ->
    // SetOptimalResolution); none calls out to a listener.
    QRecursiveMutex lock;
    EDSDesktopConfiguration current;
    // Set after the first successful refresh; until then mfGetCurrentConfig also sets the captured
    // ID from the primary path.
    bool initialValid = false;
    // Records a request made while refresh failed; the next mfGetCurrentConfig retries it.
    bool requestPending = false;
    EDSExtDesktopRequest pendingRequest;
    // (0, 0) means unknown; mfChooseOptimalResolution then takes the path's first mode.
    QSize nativeResolution{0, 0};
};

ConfigState& state()
{
    static ConfigState s;
    return s;
}

int indexOfPath(const EDSDesktopConfiguration& config, int id)
{
    int found = -1;
    for (int i = 0; i < config.mvPaths.size(); ++i)
        if (config.mvPaths[i].mvID == id)
            found = i; // the last path with the ID
    return found;
}

// Rounds to the nearest whole number, halves upwards (-2.5 gives -2).
int roundHalfUp(double v)
{
    return int(std::floor(v + 0.5));
}
} // namespace

bool EDSDesktop::mpGenerateConfig(EDSDesktopConfiguration& config)
{
    return mpGenerateBasicConfig(config);
}

// Appends to config.mvPaths without clearing it, so callers pass a fresh configuration. Adds one
// path with ID 0, primary and active, sized like the grab display of the current mode. Extended
// support is set to false, which keeps mode 0 after every refresh.
bool EDSDesktop::mpGenerateBasicConfig(EDSDesktopConfiguration& config)
{
    QMutexLocker lock(&state().lock);
    config.mvCapturedID = 0;
    config.mvExtendedDesktopSupport = false;
    config.mvTotalDesktopCount = 1;
    config.mvPhysicalScreenCount = 1;
    config.mvMode = 0;
    EDSDesktopPath path;
    path.mvID = 0;
    path.mvGeometry = mfGetPrimaryScreenGeometry();
    path.mvPrimary = true;
    path.mvActive = true;
    path.mvOptimizeResolution = false;
    config.mvPaths.append(path);
    return true;
}

// Builds a fresh model, carries the mode and captured ID over, and forces mode 0 when there is no
// extended support or no second desktop. It succeeds only when every path has a valid, non-empty
// geometry and one path is primary; the model is then stored with its captured path index. On
// failure the old model stays but is marked invalid, and the rejected one is logged. Without a
// display the path is 0 x 0, so refresh fails.
bool EDSDesktop::mpRefreshConfig()
{
    ConfigState& s = state();
    QMutexLocker lock(&s.lock);
    EDSDesktopConfiguration config;
    mpGenerateConfig(config);
    config.mvMode = s.current.mvMode;
    config.mvCapturedID = s.current.mvCapturedID;
    if (!config.mvExtendedDesktopSupport || config.mvTotalDesktopCount < 2)
        config.mvMode = 0;

    bool geometryOk = true, primaryFound = false, capturedFound = false;
    int firstID = 0;
    for (const EDSDesktopPath& path : config.mvPaths) {
        if (path.mvGeometry.width() == 0 || path.mvGeometry.height() == 0 || !path.mvGeometry.isValid())
            geometryOk = false;
        if (path.mvPrimary)
            primaryFound = true;
        // In mode 0 the captured ID follows the primary path, or the last one if there are
        // several.
        if (config.mvMode == 0 && path.mvPrimary)
            config.mvCapturedID = path.mvID;
        if (config.mvMode == 1) {
            if (path.mvID == config.mvCapturedID)
                capturedFound = true;
            if (firstID == 0 && path.mvID != 0)
                firstID = path.mvID;
        }
    }
    // In mode 1 a captured ID that has vanished falls back to the first nonzero path ID, or 0 if
    // there is none.
    if (config.mvMode == 1 && !capturedFound)
        config.mvCapturedID = firstID;
    if (geometryOk && primaryFound) {
        config.mvCapturedPath = indexOfPath(config, config.mvCapturedID);
        config.mvValid = 1;
        s.current = config;
        return true;
    }
    s.current.mvValid = 0;
    mfLogConfig(config);
    return false;
}

// Refreshes on every call and retries a pending mode request. It then recomputes the captured path
// index, because a retry can move the captured ID.
EDSDesktopConfiguration EDSDesktop::mfGetCurrentConfig()
{
    ConfigState& s = state();
    QMutexLocker lock(&s.lock);
    if (!s.initialValid) {
        if (mpRefreshConfig()) {
            for (const EDSDesktopPath& path : s.current.mvPaths)
                if (path.mvPrimary)
                    s.current.mvCapturedID = path.mvID;
            s.initialValid = true;
        }
    } else {
        mpRefreshConfig();
    }
    if (s.requestPending)
        mfRequestDesktopMode(s.pendingRequest);
    s.current.mvCapturedPath = indexOfPath(s.current, s.current.mvCapturedID);
    return s.current;
}

// Refreshes first; on failure the request is kept for mfGetCurrentConfig to retry, and the rest
// works on the last stored model. A request for the already captured nonzero path succeeds at
// once. Without extended support, which mpGenerateBasicConfig always sets to false, every other
// request fails.
bool EDSDesktop::mfRequestDesktopMode(EDSExtDesktopRequest request)
{
    ConfigState& s = state();
    QMutexLocker lock(&s.lock);
    if (!mpRefreshConfig()) {
        s.requestPending = true;
        s.pendingRequest = request;
    } else {
        s.requestPending = false;
    }
    EDSDesktopConfiguration& c = s.current;
    if (request.mvPathID != 0 && request.mvPathID == c.mvCapturedID)
        return true;
    if (!c.mvExtendedDesktopSupport)
        return false;
    auto capture = [&](int index, int mode) {
        c.mvCapturedID = c.mvPaths[index].mvID;
        c.mvCapturedPath = index;
        c.mvMode = mode;
        if (c.mvPaths[index].mvOptimizeResolution)
            mfSetOptimalResolution(c.mvPaths[index].mvID);
    };
    if (request.mvPathID > 0) {
        for (int i = 0; i < c.mvPaths.size(); ++i)
            if (c.mvPaths[i].mvID == request.mvPathID && c.mvPaths[i].mvPrimary == (request.mvMode == 0)) {
                capture(i, request.mvMode);
                return true;
            }
    }
    if (request.mvMode == 1) {
        if (c.mvTotalDesktopCount < 2) {
            // mfActivateExtendedDesktop returns false here, so with a single desktop this returns
            // true and changes nothing.
            if (mfActivateExtendedDesktop()) {
                s.requestPending = true;
                s.pendingRequest = {1, request.mvPathID};
                mfSetExtendDisplay(true);
            }
            return true;
        }
        // Every non-primary path is captured in turn, so the last one stays captured.
        for (int i = 0; i < c.mvPaths.size(); ++i)
            if (!c.mvPaths[i].mvPrimary)
                capture(i, 1);
        return true;
    }
    if (request.mvMode != 0)
        return true;
    for (int i = 0; i < c.mvPaths.size(); ++i)
        if (c.mvPaths[i].mvPrimary) {
            c.mvCapturedID = c.mvPaths[i].mvID;
            c.mvCapturedPath = i;
            c.mvMode = 0;
        }
    return true;
}

void EDSDesktop::mfOnDesktopConfigChanged()
{
    mpRefreshConfig();
}

void EDSDesktop::mfLogCurrentConfig()
{
    QMutexLocker lock(&state().lock);
    mfLogConfig(state().current);
}

void EDSDesktop::mfLogConfig(EDSDesktopConfiguration& c)
{
    // The lock is recursive, so mpRefreshConfig can log while it already holds it.
    QMutexLocker lock(&state().lock);
    CAPTURE_LOG(LogDebug) << "Current Desktop Config:";
    CAPTURE_LOG(LogDebug) << QString("\tCaptured ID: %1").arg(c.mvCapturedID);
    CAPTURE_LOG(LogDebug) << QString("\tTotal Desktop Count: %1").arg(c.mvTotalDesktopCount);
    CAPTURE_LOG(LogDebug) << QString("\tPhysical Screen Count: %1").arg(c.mvPhysicalScreenCount);
    CAPTURE_LOG(LogDebug) << QString("\tVirtual Screen Count: %1").arg(c.mvVirtualScreenCount);
    CAPTURE_LOG(LogDebug) << QString("\tIn Transistion: %1").arg(int(c.mvInTransition));
    CAPTURE_LOG(LogDebug) << QString("\tValid Config: %1").arg(int(c.mvValid));
    CAPTURE_LOG(LogDebug) << (c.mvExtendedDesktopSupport ? "\tExtended Desktop Support: YES"
                                                         : "\tExtended Desktop Support: NO");
    for (int i = 0; i < c.mvPaths.size(); ++i) {
        const EDSDesktopPath& p = c.mvPaths[i];
        CAPTURE_LOG(LogDebug) << QString("Path %1 --- ID: %2 - Primary: %3 - Active: %4 - Mode: %5x%6@%7%8 - "
                                         "Offset: %9x%10")
                                     .arg(i)
                                     .arg(p.mvID)
                                     .arg(p.mvPrimary ? "Yes" : "No")
                                     .arg(p.mvActive ? "Yes" : "No")
                                     .arg(p.mvGeometry.width())
                                     .arg(p.mvGeometry.height())
                                     .arg(p.mvRefreshRate)
                                     .arg(p.mvProgressive ? "p" : "i")
                                     .arg(p.mvGeometry.left())
                                     .arg(p.mvGeometry.top());
    }
}

QSize EDSDesktop::mfChooseOptimalResolution(const EDSDesktopPath& path, QSize native)
{
    QSize winner(-1, -1);
    double best = 0;
    if (native.width() == 0 && native.height() == 0) {
        if (!path.mvSupportedModes.isEmpty())
            winner = path.mvSupportedModes.first();
    } else {
        const double nw = native.width(), nh = native.height(), an = nw * nh;
        for (const QSize& mode : path.mvSupportedModes) {
            const double w = mode.width(), h = mode.height(), a = w * h;
            const double resolution = (std::log(a / an) + 1) * (1 - std::fabs(a - an) / an) * 0.25;
            const double aspect = (1 - std::fabs(w / h - nw / nh) / (nw / nh)) * 0.75;
            const double total = resolution + aspect;
            CAPTURE_LOG(LogDebug) << QString("Tested: %1x%2 --- Res Score: %3 --- AR Score: %4 --- Total Score: %5")
                                         .arg(mode.width())
                                         .arg(mode.height())
                                         .arg(resolution, 0, 'g', 6)
                                         .arg(aspect, 0, 'g', 6)
                                         .arg(total, 0, 'g', 6);
            if (total > best) {
                best = total;
                winner = mode;
            }
        }
    }
    CAPTURE_LOG(LogDebug) << QString("Winner: %1x%2 --- Score: %3").arg(winner.width()).arg(winner.height()).arg(best);
    return winner;
}

// Does nothing for an unknown path ID. mfSetResolution returns false here, so the scoring is only
// logged.
void EDSDesktop::mfSetOptimalResolution(int pathID)
{
    ConfigState& s = state();
    QMutexLocker lock(&s.lock);
    const int index = indexOfPath(s.current, pathID);
    if (index < 0)
        return;
    mfSetResolution(pathID, mfChooseOptimalResolution(s.current.mvPaths[index], s.nativeResolution));
}

void EDSDesktop::mpOnNativeResolutionChanged(QSize resolution)
{
    QMutexLocker lock(&state().lock);
    state().nativeResolution = resolution;
}

// Names each path's place relative to the mean of all path centres. A path within 1 of the best
// distance so far joins the central list, and a path closer by 2 or more restarts it. The path is
// named Center only when a single path remains on the list.
void EDSDesktop::mfCalculateDesktopPositions(EDSDesktopConfiguration& config)
{
    QMutexLocker lock(&state().lock);
    QList<EDSDesktopPath>& paths = config.mvPaths;
    if (paths.isEmpty())
        return;
    if (paths.size() == 1) {
        paths[0].mvPosition = QCoreApplication::translate("EDSDesktop", "Center");
        return;
    }
    QVector<QPoint> centres;
    double sumX = 0, sumY = 0;
    for (const EDSDesktopPath& p : paths) {
        const QRect& g = p.mvGeometry;
        // Centres use QRect's inclusive right and bottom edges with integer division, so 1920 x
        // 1080 at the origin centres at (959, 539).
        const QPoint c((g.left() + g.right()) / 2, (g.top() + g.bottom()) / 2);
        centres.append(c);
        sumX += c.x();
        sumY += c.y();
    }
    const int mx = roundHalfUp(sumX / paths.size()), my = roundHalfUp(sumY / paths.size());
    QList<int> central;
    int best = INT_MAX;
    for (int i = 0; i < paths.size(); ++i) {
        const double dx = centres[i].x() - mx, dy = centres[i].y() - my;
        const int d = int(std::sqrt(dx * dx + dy * dy));
        if (best != INT_MAX && d > best + 1)
            continue;
        if (best == INT_MAX || d <= best - 2) {
            central.clear();
            best = d;
        }
        central.append(i);
    }
    for (int i = 0; i < paths.size(); ++i) {
        float vx = float(centres[i].x() - mx), vy = float(centres[i].y() - my);
        const float length = std::sqrt(vx * vx + vy * vy);
        if (length > 0) {
            vx /= length;
            vy /= length;
        }
        // atan2(vx, vy) measures the angle from straight down (y grows downwards) towards the
        // right. Within 45 degrees of 90 is Right, within 45 degrees of -90 is Left, beyond 135 is
        // Top, and the rest is Bottom; a zero vector gives 0, so Bottom. Example: two 1920 x 1080
        // displays side by side centre at (959, 539) and (2879, 539), with mean (1919, 539). Both
        // are 960 away, so neither is Center, and they come out Left and Right.
        const float angle = std::atan2(vx, vy);
        const float e = angle * 180.0f / 3.141592f;
        const char* position = "Top";
        if (e >= -135 && e <= -45)
            position = "Left";
        else if (e >= 45 && e <= 135)
            position = "Right";
        else if (e >= -135 && e <= 135)
            position = "Bottom";
        if (central.size() == 1 && central.first() == i)
            position = "Center";
        paths[i].mvPosition = QCoreApplication::translate("EDSDesktop", position);
    }
}

// Puts the model back to its first-use state, so the next mfGetCurrentConfig does the
// first-refresh steps again.
void EDSDesktop::smpResetConfig()
{
    ConfigState& s = state();
    QMutexLocker lock(&s.lock);
    s.current = EDSDesktopConfiguration();
    s.initialValid = false;
    s.requestPending = false;
    s.pendingRequest = EDSExtDesktopRequest();
    s.nativeResolution = QSize(0, 0);
}
