/*
 * Keeps the display awake for the object's lifetime in one of two ways. It first asks the session
 * bus screen saver for an inhibit cookie. If that fails, it suspends the X server's screen saver
 * over a connection it holds open. The constructor chooses the method and records it in mMethod,
 * and the destructor undoes only that one: it sends UnInhibit with the stored cookie, or resets
 * mDisplay so DisplayCloser resumes the screen saver and closes the connection. When neither way
 * works, the object stays inactive and only logs a warning.
 */
#include "platform/ScreenKeepAwake.h"

#include "common/ICLoggerModel.h"
#include "common/ICLoggerStream.h"
#include "platform/x11/X11Handles.h"

#include <QDBusMessage>
#include <QDBusReply>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace
{
const char kService[] = "org.freedesktop.ScreenSaver";
const char kPath[] = "/org/freedesktop/ScreenSaver";
const char kInterface[] = "org.freedesktop.ScreenSaver";

ICLoggerStream keepAwakeLog(ICLoggerModel::ICLoggerModelLogLevel level)
{
    return ICLoggerModel::smfGetInstance()->mfLog(level);
}
} // namespace

// Resumes the screen saver explicitly before the connection that holds the suspension is closed.
void ScreenKeepAwake::DisplayCloser::operator()(Display* display) const
{
    if (!display)
        return;
    XScreenSaverSuspend(display, False);
    XCloseDisplay(display);
}

ScreenKeepAwake::ScreenKeepAwake(const QString& application, const QString& reason)
    : ScreenKeepAwake(QDBusConnection::sessionBus(), application, reason)
{
}

ScreenKeepAwake::ScreenKeepAwake(const QDBusConnection& bus, const QString& application, const QString& reason)
    : mBus(bus)
{
    // The bus is tried first, and X11 is touched only when Inhibit fails, so at most one method is
    // ever active.
    if (inhibitOnBus(application, reason))
        mMethod = Method::SessionBus;
    else if (suspendOnX11())
        mMethod = Method::X11;
    else
        keepAwakeLog(ICLoggerModel::LogWarn) << "ScreenKeepAwake: neither the session bus nor the X display "
                                                "can keep the display awake";
}

ScreenKeepAwake::~ScreenKeepAwake()
{
    // Skips UnInhibit when the bus has dropped; the reply of the call is not examined.
    if (mMethod == Method::SessionBus && mBus.isConnected()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                           QString::fromLatin1(kInterface), QStringLiteral("UnInhibit"));
        call << mCookie;
        mBus.call(call, QDBus::Block, kCallTimeoutMs);
    }
    // Resets here so the X suspension ends inside the destructor body; the pointer is null when
    // the bus method was used.
    mDisplay.reset();
}

bool ScreenKeepAwake::inhibitOnBus(const QString& application, const QString& reason)
{
    if (!mBus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Inhibit"));
    call << application << reason;
    // Blocks for at most kCallTimeoutMs; the uint answer is the cookie that UnInhibit hands back
    // later.
    const QDBusReply<uint> reply = mBus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        keepAwakeLog(ICLoggerModel::LogInfo)
            << "ScreenKeepAwake: Inhibit on the session bus failed: " << reply.error().message();
        return false;
    }
    mCookie = reply.value();
    return true;
}

bool ScreenKeepAwake::suspendOnX11()
{
    X11DisplayPtr display = x11::openDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display.get(), &event, &error)) {
        keepAwakeLog(ICLoggerModel::LogInfo) << "ScreenKeepAwake: the X server has no screen-saver extension";
        return false;
    }
    // The suspension lasts as long as this connection: it is kept open.
    XScreenSaverSuspend(display.get(), True);
    // Flushes the suspend request so the server has received it before success is reported.
    XSync(display.get(), False);
    // Ownership moves into mDisplay, whose closer resumes the screen saver before closing the
    // connection.
    mDisplay.reset(display.release());
    return true;
}
