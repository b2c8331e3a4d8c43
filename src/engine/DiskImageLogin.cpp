/*
 * Suggests a login to a receiver named at start-up. start arms a one-shot timer, and the timer
 * runs the probe on a worker thread whose result comes back through m_mailbox to onProbed on this
 * object's thread. A reached receiver sets m_pending and asks the presenter through
 * sgConfirmLogin. confirmLogin clears the flag and, when accepted, emits loginByDefaultIP with the
 * stored address and code. The worker is joined in onProbed, or else in the destructor.
 */
#include "engine/DiskImageLogin.h"

#include "common/ConnectionThreads.h"
#include "common/SecretMask.h"
#include "engine/EngineLog.h"
#include "engine/Reflexon2ClientAPI.h"

#include <QTimer>

#include <utility>

DiskImageLogin::DiskImageLogin(Probe probe, QObject* parent) : QObject(parent), m_probe(std::move(probe))
{
}

DiskImageLogin::~DiskImageLogin()
{
    if (m_worker.joinable())
        m_worker.join();
}

DiskImageLogin::Probe DiskImageLogin::sdkProbe()
{
    return [](const QString& ip, const QString& loginCode) {
        Reflexon2::Reflexon2ClientAPI client;
        const QByteArray address = ip.toLatin1();
        // Only a failed connect makes the receiver count as unreached. After a successful connect,
        // the login result is just logged, so any login answer still returns true.
        if (client.Connect(address.constData(), 0, kConnectTimeoutSeconds) < 0) {
            client.Disconnect();
            return false;
        }
        const QByteArray code = loginCode.toUtf8();
        const int login = client.Login("", code.constData());
        ENGINE_LOG(LogDebug) << "[DiskImageLogin] probe login result" << login;
        client.Disconnect();
        return true;
    };
}

void DiskImageLogin::start(const QString& ip, const QString& loginCode, int delayMs)
{
    // An empty address leaves m_started unset, so a later call with an address can still arm the
    // timer.
    if (m_started || ip.isEmpty())
        return;
    m_started = true;
    m_ip = ip;
    m_loginCode = loginCode;
    QTimer::singleShot(delayMs, this, &DiskImageLogin::onGetIPAddress);
}

void DiskImageLogin::onGetIPAddress()
{
    ENGINE_LOG(LogDebug) << "void DiskImageLogin::onGetIPAddress() address length" << m_ip.size();
    if (!m_probe)
        return;
    // The probe, address and code are captured as copies, so the worker reads no members. Only the
    // reply posted through the mailbox touches this object, and it runs on this object's thread.
    m_worker = std::thread([this, probe = m_probe, ip = m_ip, code = m_loginCode] {
        ConnectionThreads::NameThisThread("DiskImageLogin");
        const bool reached = probe(ip, code);
        m_mailbox.post([this, reached] { onProbed(reached); });
    });
}

void DiskImageLogin::onProbed(bool reached)
{
    // Posting this reply was the worker's last step, so the join waits only for that thread to
    // return. Joining here also leaves nothing running for the destructor to wait for.
    if (m_worker.joinable())
        m_worker.join();
    if (!reached) {
        ENGINE_LOG(LogInfo) << "[DiskImageLogin] the prepared receiver did not answer";
        return;
    }
    m_pending = true;
    Q_EMIT sgConfirmLogin(m_ip);
}

void DiskImageLogin::confirmLogin(bool accepted)
{
    // An answer given with no suggestion waiting, or given a second time, does nothing.
    if (!m_pending)
        return;
    m_pending = false;
    ENGINE_LOG(LogDebug) << "[DiskImageLogin] presenter answered" << accepted << "code"
                         << SecretMask::mask(m_loginCode);
    if (accepted)
        Q_EMIT loginByDefaultIP(m_ip, m_loginCode, false, false);
}
