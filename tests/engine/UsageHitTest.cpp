// Usage hits: off until the presenter turns them on, posted only over HTTPS
// with the certificate checked, one at a time, to a local test server.
#include "EngineTestSupport.h"
#include "engine/GAnalytics.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace
{
// One request as the test server parsed it, kept so a test can check the form items and the
// headers the client sent.
struct Received
{
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// One request per connection: read the headers and the body, answer with the
// next scripted status (200 when none is left), close.
class HttpsServer : public QTcpServer
{
public:
    // Listening on the loopback address with no port given takes any free port, so SetUp builds
    // the endpoint from serverPort() afterwards.
    HttpsServer(const QSslCertificate& certificate, const QSslKey& key) : mCertificate(certificate), mKey(key)
    {
        listen(QHostAddress::LocalHost);
    }
    // Statuses are consumed front first, one per request. Received keeps requests in arrival
    // order. Handshakes counts TLS handshakes the server finished, so it stays 0 when the client
    // refuses the certificate before any request.
    std::deque<int> statuses;
    std::vector<Received> received;
    int handshakes = 0;

protected:
    // Each connection gets its own TLS socket and its own byte buffer. The slots are connected
    // before startServerEncryption so the encrypted signal cannot fire unobserved.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(mCertificate);
        socket->setPrivateKey(mKey);
        // Shared between the lambda copies so bytes from several readyRead calls add up until a
        // whole request is there.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::encrypted, this, [this] { ++handshakes; });
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Requests arrive in pieces: nothing is parsed until the blank line that ends the
            // headers.
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Received request;
            // mid(1) skips the request line; splitting on '\n' leaves a trailing '\r' on each
            // line, which trimmed() removes.
            for (const QByteArray& line : buffer->left(end).split('\n').mid(1)) {
                const int colon = line.indexOf(':');
                if (colon > 0)
                    request.headers[line.left(colon).trimmed().toLower()] = line.mid(colon + 1).trimmed();
            }
            // A request with no content-length header reads as 0 here, because operator[] inserts
            // an empty value and toInt of that is 0.
            const int length = request.headers[QByteArray("content-length")].toInt();
            // For headers ending at 100 and a content-length of 20, the body is complete once the
            // buffer holds 100 + 4 + 20 = 124 bytes.
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            received.push_back(request);
            buffer->clear();
            int status = 200;
            if (!statuses.empty()) {
                status = statuses.front();
                statuses.pop_front();
            }
            socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) +
                          " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
        // The socket is parented to the server, but deleteLater frees it as soon as the peer is
        // gone rather than when the server is destroyed.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslCertificate mCertificate;
    QSslKey mKey;
};

// Every test gets a new temporary settings directory, a new self-signed certificate and a new
// server, so no identifier, queue or port is shared between tests.
class UsageHitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        // Sends QSettings, and with it the stored installation identifier, into the temporary
        // directory instead of the user's real settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, mDir.filePath(QStringLiteral("settings")));
        QCoreApplication::setOrganizationName(QStringLiteral("VeylisTest"));
        QCoreApplication::setApplicationName(QStringLiteral("Veylis"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));
        // A certificate of the test's own for 127.0.0.1.
        QProcess openssl;
        // Needs openssl on PATH. It writes an unencrypted P-256 key (-nodes, so QSslKey reads it
        // without a passphrase) and a one-day certificate whose IP subjectAltName lets a client
        // check it against 127.0.0.1.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                       mDir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                       mDir.filePath(QStringLiteral("cert.pem"))});
        ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0) << openssl.readAllStandardError().data();
        QFile certificateFile(mDir.filePath(QStringLiteral("cert.pem")));
        QFile keyFile(mDir.filePath(QStringLiteral("key.pem")));
        ASSERT_TRUE(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
        // The key type must be given as QSsl::Ec to match the ec key generated above.
        key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
        ASSERT_FALSE(certificate.isNull());
        ASSERT_FALSE(key.isNull());
        server = std::make_unique<HttpsServer>(certificate, key);
        ASSERT_TRUE(server->isListening());
        endpoint = QUrl(QStringLiteral("https://127.0.0.1:%1/collect").arg(server->serverPort()));
    }

    // Replaces the CA list of the process-wide default configuration with only the test
    // certificate. A test that leaves this out uses a server its client does not trust.
    void trustTheServer()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({certificate});
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // An enabled client aimed at the test server.
    std::unique_ptr<GAnalytics> client()
    {
        auto analytics = std::make_unique<GAnalytics>(QStringLiteral("VT-1"));
        analytics->setEnabled(true);
        // EXPECT rather than ASSERT, since gtest's ASSERT only works in functions returning void.
        EXPECT_TRUE(analytics->setEndpoint(endpoint));
        return analytics;
    }

    QTemporaryDir mDir;
    QSslCertificate certificate;
    QSslKey key;
    std::unique_ptr<HttpsServer> server;
    QUrl endpoint;
};

// Item names in the order they appear in the form-encoded body, so a test can check both which
// items were sent and their order.
QStringList itemNames(const QByteArray& body)
{
    QStringList names;
    for (const auto& item : QUrlQuery(QString::fromUtf8(body)).queryItems())
        names << item.first;
    return names;
}

// Gives an empty string when the item is missing.
QString item(const QByteArray& body, const char* name)
{
    return QUrlQuery(QString::fromUtf8(body)).queryItemValue(QString::fromLatin1(name));
}
} // namespace

TEST_F(UsageHitTest, OffUntilTurnedOnAndNeverOverPlainHttp)
{
    GAnalytics analytics(QStringLiteral("VT-1"));
    EXPECT_FALSE(analytics.isEnabled());
    analytics.sendEvent(QStringLiteral("Share"), QStringLiteral("Start"));
    analytics.startSession();
    EXPECT_EQ(analytics.queuedHits(), 0) << "nothing is even queued while off";

    QUrl plain = endpoint;
    plain.setScheme(QStringLiteral("http"));
    EXPECT_FALSE(analytics.setEndpoint(plain));
    // An https URL with no host is refused just like a plain http one, and refused endpoints leave
    // the endpoint empty.
    EXPECT_FALSE(analytics.setEndpoint(QUrl(QStringLiteral("https:///collect"))));
    EXPECT_TRUE(analytics.endpoint().isEmpty());

    // The installation's identifier is a braced UUID kept in the settings and reused.
    const QString id = QSettings().value(QStringLiteral("GAnalytics-cid")).toString();
    // A braced UUID has 32 hex digits, 4 hyphens and 2 braces: 38 characters.
    EXPECT_TRUE(id.startsWith(QLatin1Char('{')) && id.endsWith(QLatin1Char('}')) && id.size() == 38)
        << id.toStdString();
    trustTheServer();
    // This second instance finds the identifier the first one stored, so the hit it sends must
    // carry the same cid.
    auto second = client();
    second->sendEvent(QStringLiteral("Share"), QStringLiteral("Start"));
    second->startSending();
    ASSERT_TRUE(eventually([&] { return server->received.size() == 1; }, 20000));
    EXPECT_EQ(item(server->received[0].body, "cid"), id);
}

TEST_F(UsageHitTest, QueuedHitsArriveOneAfterAnotherWithTheNamedItemsOnly)
{
    trustTheServer();
    auto analytics = client();
    analytics->sendEvent(QStringLiteral("Share"), QStringLiteral("Start"));
    analytics->sendException(QStringLiteral("capture failed"));
    analytics->sendScreenView(QStringLiteral("Main"));
    ASSERT_EQ(analytics->queuedHits(), 3);
    analytics->startSending();
    // The test also waits for isSending to turn false, because the server records the last request
    // before its reply reaches the client.
    ASSERT_TRUE(eventually([&] { return server->received.size() == 3 && !analytics->isSending(); }, 30000));
    EXPECT_EQ(analytics->queuedHits(), 0);

    const QByteArray& event = server->received[0].body;
    EXPECT_EQ(itemNames(event), (QStringList{"v", "tid", "cid", "t", "ul", "vp", "sr", "an", "av", "ec", "ea", "qt"}));
    EXPECT_EQ(item(event, "tid"), QStringLiteral("VT-1"));
    EXPECT_EQ(item(event, "t"), QStringLiteral("event"));
    EXPECT_EQ(item(server->received[1].body, "exf"), QStringLiteral("1"));
    EXPECT_EQ(item(server->received[2].body, "cd"), QStringLiteral("Main"));
    // The client asks to keep the connection open while more hits are queued and to close it after
    // the last one. This server closes every connection anyway.
    EXPECT_EQ(server->received[0].headers[QByteArray("connection")].toLower(), QByteArray("keep-alive"));
    EXPECT_EQ(server->received[1].headers[QByteArray("connection")].toLower(), QByteArray("keep-alive"));
    EXPECT_EQ(server->received[2].headers[QByteArray("connection")].toLower(), QByteArray("close"));
    EXPECT_EQ(server->received[0].headers[QByteArray("content-type")], QByteArray("application/x-www-form-urlencoded"));
}

TEST_F(UsageHitTest, AFailedPostKeepsTheHitForLater)
{
    trustTheServer();
    auto analytics = client();
    // Only the first request gets a 500; later requests get the default 200.
    server->statuses = {500};
    analytics->sendEvent(QStringLiteral("Share"), QStringLiteral("Start"));
    analytics->startSending();
    ASSERT_TRUE(eventually([&] { return server->received.size() == 1 && !analytics->isSending(); }, 20000));
    EXPECT_EQ(analytics->queuedHits(), 1);
    analytics->startSending();
    ASSERT_TRUE(eventually([&] { return server->received.size() == 2 && analytics->queuedHits() == 0; }, 20000));
    EXPECT_EQ(item(server->received[1].body, "ea"), QStringLiteral("Start"));
}

TEST_F(UsageHitTest, AServerWithoutATrustedCertificateGetsNothing)
{
    auto analytics = client();
    analytics->sendEvent(QStringLiteral("Share"), QStringLiteral("Start"));
    analytics->startSending();
    // Without trustTheServer the TLS check fails, so sending ends with no request made and the hit
    // stays queued.
    ASSERT_TRUE(eventually([&] { return !analytics->isSending(); }, 20000));
    EXPECT_TRUE(server->received.empty());
    EXPECT_EQ(server->handshakes, 0);
    EXPECT_EQ(analytics->queuedHits(), 1);
}

TEST_F(UsageHitTest, TheQueueIsWrittenAndReadBackAndStaleHitsAreDropped)
{
    trustTheServer();
    auto analytics = client();
    analytics->sendEvent(QStringLiteral("Share"), QStringLiteral("Start"));
    analytics->sendEvent(QStringLiteral("Share"), QStringLiteral("Stop"));
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Read back as a plain string list: two hits give four texts, a hit's text and then its
        // time, as the cases below depend on.
        out << *analytics;
    }
    QStringList texts;
    {
        QDataStream in(bytes);
        in >> texts;
    }
    ASSERT_EQ(texts.size(), 4);

    // The time format the stale and fresh entries are written in, so the reader can work out their
    // age.
    const QString format = QStringLiteral("yyyy,MM,dd-hh:mm::ss:zzz");
    // Five hours old, past the four-hour limit; the fresh time is now.
    const QString stale = QDateTime::currentDateTime().addSecs(-5 * 3600).toString(format);
    const QString fresh = QDateTime::currentDateTime().toString(format);
    struct Case
    {
        const char* name;
        QStringList list;
        int queued;
    };
    // A list with an odd number of texts loses the incomplete pair. An empty time empties the
    // whole queue, even the intact pair after it.
    const Case cases[] = {
        {"written list", texts, 2},
        {"three texts", QStringList{texts[0], texts[1], texts[2]}, 1},
        {"second text empty", QStringList{texts[0], QString(), texts[2], texts[3]}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GAnalytics reader;
        QByteArray list;
        {
            QDataStream out(&list, QIODevice::WriteOnly);
            out << c.list;
        }
        QDataStream in(list);
        in >> reader;
        EXPECT_EQ(reader.queuedHits(), c.queued);
    }

    // A hit older than four hours is dropped without a request; the next goes at once.
    auto sender = client();
    QByteArray list;
    {
        QDataStream out(&list, QIODevice::WriteOnly);
        out << QStringList{texts[0], stale, texts[2], fresh};
    }
    QDataStream in(list);
    in >> *sender;
    // Both hits are read back: a stale hit is dropped when sending, not when reading.
    ASSERT_EQ(sender->queuedHits(), 2);
    sender->startSending();
    ASSERT_TRUE(eventually([&] { return sender->queuedHits() == 0 && !sender->isSending(); }, 20000));
    // Only the fresh hit (action "Stop") reaches the server.
    ASSERT_EQ(server->received.size(), 1u);
    EXPECT_EQ(item(server->received[0].body, "ea"), QStringLiteral("Stop"));
}
