#pragma once

#include "common/ConnectionClock.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

// Answers a companion device on the local network: probes on UDP get the
// user name, and a start request on TCP with the right code asks the
// presenter, whose yes becomes a login with mirroring. Off while no code is
// set. Every handler runs on the owning thread's event loop and none waits:
// a connection that stays silent is closed by a timer.
class CompanionResponder : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kProbePort = 18676;
    static constexpr quint16 kRequestPort = 18765;
    // A connection that sends nothing, or whose answer is not taken, is closed after this.
    static constexpr int kRequestTimeoutMs = 30000;
    // A start request the presenter has not answered within this lapses.
    static constexpr uint64_t kConfirmTimeoutMs = 60000;
    // A start request is one short line; a datagram probe is a word.
    static constexpr qint64 kMaxRequestBytes = 1024;
    static constexpr qint64 kMaxDatagramBytes = 512;
    // Wrong codes allowed before every request is refused for a while; each
    // further wrong code doubles the while, up to the cap.
    static constexpr int kFreeAttempts = 3;
    static constexpr uint64_t kLockoutMs = 30000;
    static constexpr uint64_t kMaxLockoutMs = 15 * 60 * 1000;
    // Start requests waiting for the presenter at once; the oldest lapses first.
    static constexpr size_t kMaxPendingStarts = 8;

    struct Options
    {
        QHostAddress bindAddress{QHostAddress::Any};
        quint16 probePort = kProbePort; // 0: any free port (tests)
        quint16 requestPort = kRequestPort;
        int requestTimeoutMs = kRequestTimeoutMs;
        std::shared_ptr<ConnectionClock> clock; // null: the steady clock
    };

    explicit CompanionResponder(std::function<QString()> userName, QObject* parent = nullptr);
    CompanionResponder(std::function<QString()> userName, Options options, QObject* parent = nullptr);
    ~CompanionResponder() override;

    // On with a non-empty code, off otherwise (the code is then forgotten).
    void setRevevoz(bool enable, QString code);
    void enableReveVoz();
    void disableReveVoz();
    bool isEnabled() const;

    // Ports actually bound (0 when not), for tests that asked for any port.
    quint16 probePort() const;
    quint16 requestPort() const;

    // The presenter's answer to sgConfirmStart.
    void confirmStart(quint64 requestId, bool accepted);

Q_SIGNALS:
    // A device with the right code asks to share with this receiver.
    void sgConfirmStart(quint64 requestId, QString receiverAddress);
    void sgReveVozConnect(QHostAddress reveVozIP);
    void loginByDefaultIP(QString IP, QString loginCode, bool mirroring, bool reveVoz);

private Q_SLOTS:
    void onRecvReveVozBroadCast();
    void onRecvReveVozConnectionRequest();
    void onReveVozConnect(QHostAddress reveVozIP);

private:
    struct PendingStart
    {
        QHostAddress address;
        uint64_t askedAtMs = 0;
    };

    void onRequestData(QTcpSocket* socket);
    QByteArray answerFor(const QByteArray& request);
    bool codeMatches(const QString& given) const;
    bool lockedOut() const;
    void noteWrongCode();
    void askPresenter(const QHostAddress& address);

    std::function<QString()> m_userName;
    Options m_options;
    std::shared_ptr<ConnectionClock> m_clock;
    QUdpSocket* m_udp = nullptr;
    QTcpServer* m_server = nullptr;
    QString m_code;
    int m_wrongCodes = 0;
    uint64_t m_lockedUntilMs = 0;
    quint64 m_nextRequestId = 1;
    std::map<quint64, PendingStart> m_pending;
};
