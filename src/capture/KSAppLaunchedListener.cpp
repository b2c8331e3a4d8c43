/*
 * Polls the shown windows' titles for the document's name and gives the parent the pid of the
 * first match. The timer runs only when the display opened and the name is non-empty.
 */
#include "capture/KSAppLaunchedListener.h"

#include "capture/CaptureLog.h"
#include "capture/ContentSharingX11.h"
#include "platform/PlatformWindows.h"

KSAppLaunchedListener::KSAppLaunchedListener(ContentSharingX11* parent, const QString& documentName,
                                             const std::string& displayName)
    : mpParent(parent), mvDocumentName(documentName), mvWindows(PlatformWindows::open(displayName))
{
    connect(&mvTimer, &QTimer::timeout, this, &KSAppLaunchedListener::poll);
    if (mvWindows && !mvDocumentName.isEmpty())
        mvTimer.start(kPollMs);
}

KSAppLaunchedListener::~KSAppLaunchedListener() = default;

void KSAppLaunchedListener::poll()
{
    // With 250 ms ticks and a 60000 ms limit, the 241st tick stops the timer, so at most 240 looks
    // happen.
    if (++mvPolls * kPollMs > kWatchMs) {
        mvTimer.stop();
        return;
    }
    for (const PlatformWindows::Window& w : mvWindows->windows())
        if (QString::fromStdString(w.title).contains(mvDocumentName, Qt::CaseSensitive)) {
            CAPTURE_LOG(LogDebug) << "-[KSAppLaunchedListener appDidLaunch:]";
            mvTimer.stop();
            mpParent->onAppLaunched(unsigned(w.pid));
            return;
        }
}
