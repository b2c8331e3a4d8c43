#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <chrono>

class PortalSession;
class QEventLoop;

// The session thread's side of a PortalSession: runs the portal handshake
// (each step a request whose answer comes as a signal) and then waits for
// the session's end, all in an event loop of the session thread.
class PortalSessionRunner : public QObject
{
    Q_OBJECT

public:
    PortalSessionRunner(PortalSession& session, QDBusConnection connection);

    void run();

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);
    void onClosed(const QVariantMap& details);
    void stop();

private:
    enum class Answer { Granted, Refused, Failed };

    Answer request(const QString& interface, const QString& method, QVariantList args, QVariantMap options,
                   std::chrono::milliseconds answerLimit, QVariantMap& results);
    bool waitFor(const bool& flag, std::chrono::milliseconds limit);
    QVariant property(const QString& interface, const QString& name);
    QString nextToken();

    PortalSession& m_session;
    QDBusConnection m_connection;
    QEventLoop* m_loop = nullptr;
    bool m_stopped = false;
    bool m_answered = false;
    bool m_closed = false;
    uint m_code = 0;
    QVariantMap m_results;
    int m_tokens = 0;
};
