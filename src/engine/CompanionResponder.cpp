/*
 * Answers companion discovery probes over UDP and one-shot start requests over TCP while a code is
 * set. A probe is answered with a fixed reply plus the user name. A secured start request carrying
 * the right code is answered OK and kept as a pending start, and sgConfirmStart puts it to the
 * presenter. confirmStart, given in time, emits sgReveVozConnect, which onReveVozConnect turns
 * into loginByDefaultIP. Wrong codes lead to a lockout that grows with each further one.
 * setRevevoz opens and closes the sockets, and closing drops all pending starts.
 */
#include "engine/CompanionResponder.h"

#include "common/SecretMask.h"
#include "engine/EngineLog.h"

#include <openssl/crypto.h>

#include <QCryptographicHash>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <utility>

namespace
{
const QByteArray kProbe("RFX");
const QByteArray kProbeV2("RFXV2");
const QByteArray kProbeAnswer("RFXBACK");
const QByteArray kProbeAnswerV2("RFX2BACK;");
const QByteArray kSecuredStart("STARTSECUREDSENDER");
const QByteArray kStart("STARTSENDER");
const QByteArray kOk("OK");
const QByteArray kFailAuthen("FAILAUTHEN");
} // namespace

CompanionResponder::CompanionResponder(std::function<QString()> userName, QObject* parent)
    : CompanionResponder(std::move(userName), Options(), parent)
{
}

// The steady clock is used when the options give none.
CompanionResponder::CompanionResponder(std::function<QString()> userName, Options options, QObject* parent)
    : QObject(parent), m_userName(std::move(userName)), m_options(std::move(options)),
      m_clock(m_options.clock ? m_options.clock : ConnectionClock::Steady())
{
}

CompanionResponder::~CompanionResponder()
{
    disableReveVoz();
}

void CompanionResponder::setRevevoz(bool enable, QString code)
{
    ENGINE_LOG(LogDebug) << "void CompanionResponder::setRevevoz(bool, QString)" << enable << SecretMask::mask(code);
    // An empty code turns the responder off, just as enable false does.
    if (enable && !code.isEmpty()) {
        enableReveVoz();
        m_code = std::move(code);
    } else {
        disableReveVoz();
        m_code.clear();
    }
}

void CompanionResponder::enableReveVoz()
{
    ENGINE_LOG(LogDebug) << "void CompanionResponder::enableReveVoz()";
    if (!m_udp) {
        m_udp = new QUdpSocket(this);
        // ShareAddress with ReuseAddressHint lets other sockets share the probe port. A failed
        // bind is only logged, and the socket is kept.
        if (!m_udp->bind(m_options.bindAddress, m_options.probePort,
                         QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
            ENGINE_LOG(LogWarn) << "[CompanionResponder] probe port not bound:" << m_udp->errorString();
        connect(m_udp, &QUdpSocket::readyRead, this, &CompanionResponder::onRecvReveVozBroadCast);
    }
    if (!m_server) {
        m_server = new QTcpServer(this);
        if (!m_server->listen(m_options.bindAddress, m_options.requestPort))
            ENGINE_LOG(LogWarn) << "[CompanionResponder] request port not listening:" << m_server->errorString();
        connect(m_server, &QTcpServer::newConnection, this, &CompanionResponder::onRecvReveVozConnectionRequest);
    }
    // Once only: enabling again must not double every login.
    connect(this, &CompanionResponder::sgReveVozConnect, this, &CompanionResponder::onReveVozConnect,
            Qt::UniqueConnection);
}

void CompanionResponder::disableReveVoz()
{
    ENGINE_LOG(LogDebug) << "void CompanionResponder::disableReveVoz()";
    // Once this is cut, a start confirmed later does not lead to a login.
    disconnect(this, &CompanionResponder::sgReveVozConnect, this, &CompanionResponder::onReveVozConnect);
    if (m_udp) {
        m_udp->close();
        m_udp->disconnect(this);
        delete m_udp;
        m_udp = nullptr;
    }
    if (m_server) {
        m_server->close();
        m_server->disconnect(this);
        delete m_server; // open request connections are its children and go with it
        m_server = nullptr;
    }
    // With the pending starts gone, confirmStart ignores any answer the presenter gives to them
    // afterwards.
    m_pending.clear();
}

bool CompanionResponder::isEnabled() const
{
    // This checks only that the sockets exist, so it is true even when binding or listening
    // failed.
    return m_udp || m_server;
}

quint16 CompanionResponder::probePort() const
{
    return m_udp ? m_udp->localPort() : 0;
}

quint16 CompanionResponder::requestPort() const
{
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

void CompanionResponder::onRecvReveVozBroadCast()
{
    ENGINE_LOG(LogDebug) << "void CompanionResponder::onRecvReveVozBroadCast()";
    while (m_udp && m_udp->hasPendingDatagrams()) {
        // A payload must equal "RFX" or "RFXV2" exactly; any other datagram gets no answer.
        const QNetworkDatagram datagram = m_udp->receiveDatagram(kMaxDatagramBytes);
        const QByteArray payload = datagram.data();
        QByteArray answer;
        if (payload == kProbe)
            answer = kProbeAnswer;
        else if (payload == kProbeV2)
            answer = kProbeAnswerV2;
        else
            break; // the rest of the burst waits for the next arrival
        // The reply is the fixed answer followed by the UTF-8 user name. For example, "RFXV2" with
        // the name "Lab" gets "RFX2BACK;Lab". With no name callback, only the fixed answer is
        // sent.
        answer += (m_userName ? m_userName() : QString()).toUtf8();
        m_udp->writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

void CompanionResponder::onRecvReveVozConnectionRequest()
{
    ENGINE_LOG(LogDebug) << "void CompanionResponder::onRecvReveVozConnectionRequest()";
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestData(socket); });
        // The socket is deleted once either side closes it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Silent devices and answers never taken do not hold the connection.
        QTimer::singleShot(m_options.requestTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Bytes already buffered when the connection is taken are answered at once, rather than
        // waiting for a further readyRead.
        if (socket->bytesAvailable() > 0)
            onRequestData(socket);
    }
}

void CompanionResponder::onRequestData(QTcpSocket* socket)
{
    // One request per connection: later bytes are not read.
    socket->disconnect(this);
    // Only bytes that have already arrived are read, up to kMaxRequestBytes.
    const QByteArray request = socket->read(kMaxRequestBytes);
    const QByteArray answer = answerFor(request);
    if (!answer.isEmpty())
        socket->write(answer);
    // Sends what was written, then closes; the timer still bounds it.
    socket->disconnectFromHost();
}

// A secured start gets OK or FAILAUTHEN, and a plain start gets OK. Anything else gets an empty
// answer, so nothing is written.
QByteArray CompanionResponder::answerFor(const QByteArray& request)
{
    if (request.contains(kSecuredStart)) {
        // The text stops at the first zero byte and is split on '|'. For example,
        // "STARTSECUREDSENDER<ip>|<code>" gives parts[0] "STARTSECUREDSENDER<ip>" and parts[1]
        // "<code>".
        const int end = request.indexOf('\0');
        const QString text = QString::fromUtf8(end < 0 ? request : request.left(end));
        const QStringList parts = text.split(QLatin1Char('|'));
        if (parts.size() < 2)
            return m_code.isEmpty() ? kOk : kFailAuthen;
        // During a lockout the code is not checked, so wrong codes sent then do not lengthen it.
        if (lockedOut()) {
            ENGINE_LOG(LogWarn) << "[CompanionResponder] start request refused: too many wrong codes";
            return kFailAuthen;
        }
        if (!codeMatches(parts.at(1))) {
            noteWrongCode();
            ENGINE_LOG(LogWarn) << "[CompanionResponder] start request with a wrong code";
            return kFailAuthen;
        }
        m_wrongCodes = 0;
        QHostAddress address;
        // The address is taken from what follows the prefix. The presenter is asked only when that
        // parses as an address, but OK is returned either way.
        if (address.setAddress(parts.at(0).mid(kSecuredStart.size())))
            askPresenter(address);
        return kOk;
    }
    if (request.contains(kStart))
        return kOk;
    return {};
}

bool CompanionResponder::codeMatches(const QString& given) const
{
    // An empty code never matches, so with no code set every request that carries a code field
    // fails.
    if (m_code.isEmpty())
        return false;
    // Equal-length digests, compared in constant time: neither the code's
    // length nor its first wrong character shows in the answer's timing.
    const QByteArray expected = QCryptographicHash::hash(m_code.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray actual = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    return CRYPTO_memcmp(expected.constData(), actual.constData(), size_t(expected.size())) == 0;
}

bool CompanionResponder::lockedOut() const
{
    return m_clock->NowMs() < m_lockedUntilMs;
}

void CompanionResponder::noteWrongCode()
{
    ++m_wrongCodes;
    if (m_wrongCodes < kFreeAttempts)
        return;
    // At the kFreeAttempts-th wrong code the lockout is kLockoutMs. The next wrong code after it
    // ends gives twice that, the one after four times, and so on up to kMaxLockoutMs. The cap of
    // 16 keeps the shift bounded.
    const int doublings = std::min(m_wrongCodes - kFreeAttempts, 16);
    m_lockedUntilMs = m_clock->NowMs() + std::min(kLockoutMs << doublings, kMaxLockoutMs);
}

void CompanionResponder::askPresenter(const QHostAddress& address)
{
    // One entry is dropped to make room, so at most kMaxPendingStarts wait at a time.
    if (m_pending.size() >= kMaxPendingStarts)
        m_pending.erase(m_pending.begin());
    const quint64 id = m_nextRequestId++;
    // The time of asking is kept for confirmStart's timeout check.
    m_pending[id] = PendingStart{address, m_clock->NowMs()};
    Q_EMIT sgConfirmStart(id, address.toString());
}

void CompanionResponder::confirmStart(quint64 requestId, bool accepted)
{
    const auto it = m_pending.find(requestId);
    // An unknown id returns here, as does an id already answered, since the first answer erases
    // its entry.
    if (it == m_pending.end())
        return;
    const PendingStart start = it->second;
    m_pending.erase(it);
    // An answer given more than kConfirmTimeoutMs after the question is dropped, even if it
    // accepts.
    if (m_clock->NowMs() - start.askedAtMs > kConfirmTimeoutMs) {
        ENGINE_LOG(LogInfo) << "[CompanionResponder] the presenter answered a start request that had lapsed";
        return;
    }
    if (accepted)
        Q_EMIT sgReveVozConnect(start.address);
}

void CompanionResponder::onReveVozConnect(QHostAddress reveVozIP)
{
    ENGINE_LOG(LogDebug) << "void CompanionResponder::onReveVozConnect(QHostAddress)";
    if (reveVozIP.isNull())
        return;
    // A login to the requesting address is asked for with an empty code.
    Q_EMIT loginByDefaultIP(reveVozIP.toString(), QString(), true, true);
}
