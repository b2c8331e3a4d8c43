/*
 * Adds an idle timer and handling of desktop file-open events to the application object. Every
 * user-input event restarts the timer; when it fires it stops itself and emits idleTimeout once,
 * until input arrives again. A FileOpen event goes to openFile, which either logs in to the device
 * named by a connection file or passes the path on as a document.
 */
#include "app/OvalisApplication.h"

#include "app/ConnectionFile.h"

#include <QFileOpenEvent>

OvalisApplication::OvalisApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    connect(&m_idleTimer, &QTimer::timeout, this, &OvalisApplication::onIdle);
    m_idleTimer.setInterval(kIdleIntervalMs);
    m_idleTimer.start();
}

void OvalisApplication::onIdle()
{
    // Stopping keeps idleTimeout from repeating every 5 s while the user stays away.
    m_idleTimer.stop();
    Q_EMIT idleTimeout();
}

bool OvalisApplication::notify(QObject* receiver, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::ApplicationStateChange:
        // notify sees every event for every object, so input anywhere restarts the 5 s count.
        m_idleTimer.start();
        break;
    default:
        break;
    }
    return QApplication::notify(receiver, event);
}

QString OvalisApplication::parseRFXFileforIP(const QString& path)
{
    return ConnectionFile::parseAddress(path);
}

QString OvalisApplication::parseRFXFileforProjectorName(const QString& path)
{
    return ConnectionFile::parseProjectorName(path);
}

void OvalisApplication::openFile(const QString& path)
{
    if (!ConnectionFile::isOpenedConnectionFile(path)) {
        Q_EMIT saveDocument(path);
        return;
    }
    const QString address = parseRFXFileforIP(path);
    const QString name = parseRFXFileforProjectorName(path);
    // A connection file missing either its address or its name leads to no signal at all.
    if (!address.isEmpty() && !name.isEmpty())
        Q_EMIT login_Valdor(address, name);
}

bool OvalisApplication::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        openFile(static_cast<QFileOpenEvent*>(event)->file());
        // Handled here, so the base class never sees FileOpen.
        return true;
    }
    return QApplication::event(event);
}
