#pragma once

#include "engine/ThreadMailbox.h"

#include <QObject>
#include <QString>

#include <functional>
#include <thread>

// The login a prepared volume suggests: the receiver is tried off the GUI
// thread, then the presenter is asked, and only a confirmed suggestion reaches
// the shell as a login request with the profile's code filled in.
class DiskImageLogin : public QObject
{
    Q_OBJECT
public:
    // Delay after start-up before the receiver is tried.
    static constexpr int kStartDelayMs = 3000;
    static constexpr int kConnectTimeoutSeconds = 10;

    // Tries the receiver: true when it could be reached. Runs on a thread of its
    // own, must return within about its connect time-out, and must leave no
    // connection open whatever the login gave.
    using Probe = std::function<bool(const QString& ip, const QString& loginCode)>;

    explicit DiskImageLogin(Probe probe = sdkProbe(), QObject* parent = nullptr);
    // Waits for a running probe, which its own time-out bounds.
    ~DiskImageLogin() override;

    // A probe over the SDK: connect with automatic protocol choice, try the
    // login with the code, and disconnect again in every case.
    static Probe sdkProbe();

    // Tries `ip` kStartDelayMs after this call (delayMs for tests); once only.
    void start(const QString& ip, const QString& loginCode, int delayMs = kStartDelayMs);
    // The presenter's answer to sgConfirmLogin; true sends the login request.
    void confirmLogin(bool accepted);
    bool pending() const { return m_pending; }

Q_SIGNALS:
    // The receiver answered: the presenter confirms the suggested login first.
    void sgConfirmLogin(QString ip);
    void loginByDefaultIP(QString IP, QString loginCode, bool mirroring, bool reveVoz);

private:
    void onGetIPAddress();
    void onProbed(bool reached);

    Probe m_probe;
    QString m_ip;
    QString m_loginCode;
    bool m_started = false;
    bool m_pending = false;
    std::thread m_worker;
    // The probe's answer reaches this object's thread through it.
    ThreadMailbox m_mailbox{this};
};
