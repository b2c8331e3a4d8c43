/*
 * Exercises CompanionResponder over loopback: UDP probes get a reply carrying the user name, TCP
 * start requests are checked against a code, a login is signalled only after the presenter
 * confirms, and repeated wrong codes lock requests out. Responder binds both ports to 0 so the
 * system picks free ones, and it gives the responder a ManualClock so lockouts and confirmation
 * time-outs pass without real waiting. It records each confirmation question and each login.
 * request() uses one connection per call and reads until the responder closes it, so the answer is
 * the whole reply.
 */
#include "engine/CompanionResponder.h"

#include "../common/RecordingLogSink.h"
#include "common/ManualClock.h"
#include "engine/EngineTestSupport.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QVariantList>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The code start requests must match; the cases show the match is exact and case-sensitive.
const QString kCode = QStringLiteral("Ab12");

// A responder on loopback with ports chosen by the system and a clock the test moves.
struct Responder
{
    // Shared with the responder, so Advance() moves the responder's time as well.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<CompanionResponder> responder;
    // Each entry is the id and address of one confirmation question; the id is what confirmStart
    // takes back.
    QList<QPair<quint64, QString>> asked;
    QList<QVariantList> logins;

    explicit Responder(int requestTimeoutMs = CompanionResponder::kRequestTimeoutMs)
    {
        CompanionResponder::Options options;
        options.bindAddress = QHostAddress::LocalHost;
        options.probePort = 0;
        options.requestPort = 0;
        options.requestTimeoutMs = requestTimeoutMs;
        options.clock = clock;
        // The name provider always returns the same user name, which is the one expected in the
        // probe replies.
        responder = std::make_unique<CompanionResponder>([] { return QStringLiteral("ana"); }, options);
        QObject::connect(responder.get(), &CompanionResponder::sgConfirmStart, [this](quint64 id, QString address) {
            asked.append({id, address});
        });
        QObject::connect(responder.get(), &CompanionResponder::loginByDefaultIP,
                         [this](QString ip, QString code, bool mirroring, bool companion) {
                             logins.append(QVariantList{ip, code, mirroring, companion});
                         });
    }

    // Sends one request and gives back the whole answer once the responder closed.
    QByteArray request(const QByteArray& bytes)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, responder->requestPort());
        EXPECT_TRUE(eventually([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 20000));
        socket.write(bytes);
        QByteArray answer;
        // Data is gathered on every poll because the reply can arrive before the close; the final
        // readAll picks up anything left after it.
        EXPECT_TRUE(eventually(
            [&] {
                answer += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            20000))
            << bytes.constData();
        return answer + socket.readAll();
    }
};
} // namespace

TEST(CompanionResponderTest, ProbesAreAnsweredWithTheUserNameAndOnlyExactProbes)
{
    Responder r;
    // Probes are answered only while the responder is enabled with a non-empty code.
    r.responder->setRevevoz(true, kCode);
    ASSERT_NE(r.responder->probePort(), 0);

    struct Case
    {
        QByteArray before; // sent first, must get no answer
        QByteArray probe;
        QByteArray answer;
    } cases[] = {
        {{}, "RFX", "RFXBACKana"},
        {{}, "RFXV2", "RFX2BACK;ana"},
        {"rfx", "RFX", "RFXBACKana"},
        {QByteArray("RFX\n"), "RFXV2", "RFX2BACK;ana"},
        {QByteArray("RFX\0", 4), "RFX", "RFXBACKana"},
        {"RFXV3", "RFX", "RFXBACKana"},
    };
    for (const Case& c : cases) {
        QUdpSocket device;
        ASSERT_TRUE(device.bind(QHostAddress(QHostAddress::LocalHost), 0));
        if (!c.before.isEmpty())
            device.writeDatagram(c.before, QHostAddress::LocalHost, r.responder->probePort());
        device.writeDatagram(c.probe, QHostAddress::LocalHost, r.responder->probePort());
        // The first datagram to arrive must be the reply to the valid probe, which proves the
        // earlier datagram got none.
        ASSERT_TRUE(eventually([&] { return device.hasPendingDatagrams(); }, 20000)) << c.probe.constData();
        const QNetworkDatagram answer = device.receiveDatagram();
        // The first answer is the good probe's: the one before it got none.
        EXPECT_EQ(answer.data(), c.answer) << c.before.constData();
    }
}

TEST(CompanionResponderTest, StartRequestsAreCheckedAgainstTheCode)
{
    struct Case
    {
        QByteArray request;
        QByteArray answer;
        const char* asked; // receiver the presenter is asked about, or null
    } cases[] = {
        {"STARTSECUREDSENDER10.0.0.5|Ab12", "OK", "10.0.0.5"},
        {QByteArray("STARTSECUREDSENDER10.0.0.5|Ab12\0trailing", 31 + 9), "OK", "10.0.0.5"},
        {"STARTSECUREDSENDER10.0.0.5|Ab13", "FAILAUTHEN", nullptr},
        {"STARTSECUREDSENDER10.0.0.5|ab12", "FAILAUTHEN", nullptr},
        {"STARTSECUREDSENDER10.0.0.5|Ab12x", "FAILAUTHEN", nullptr},
        {"STARTSECUREDSENDER10.0.0.5|", "FAILAUTHEN", nullptr},
        {"STARTSECUREDSENDER10.0.0.5", "FAILAUTHEN", nullptr},
        {"STARTSECUREDSENDERnot-an-address|Ab12", "OK", nullptr},
        {"STARTSENDER", "OK", nullptr},
        {"HELLO", "", nullptr}, // no answer, and the connection is not left open
    };
    for (const Case& c : cases) {
        Responder r;
        r.responder->setRevevoz(true, kCode);
        EXPECT_EQ(r.request(c.request), c.answer) << c.request.constData();
        // eventually() only waits in the cases where a question is expected; the others pass at
        // once.
        ASSERT_TRUE(eventually([&] { return c.asked == nullptr || !r.asked.isEmpty(); })) << c.request.constData();
        EXPECT_EQ(r.asked.size(), c.asked ? 1 : 0) << c.request.constData();
        if (c.asked && !r.asked.isEmpty()) {
            EXPECT_EQ(r.asked.first().second, QString::fromLatin1(c.asked));
        }
        EXPECT_TRUE(r.logins.isEmpty()) << "no login before the presenter answers";
    }
}

TEST(CompanionResponderTest, PresentersYesStartsOneLoginEvenWhenEnabledTwice)
{
    Responder r;
    r.responder->setRevevoz(true, kCode);
    // Enabling a second time with the same code must not add a second listener or a second
    // question.
    r.responder->setRevevoz(true, kCode);
    ASSERT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|Ab12"), QByteArray("OK"));
    ASSERT_TRUE(eventually([&] { return r.asked.size() == 1; }));
    r.responder->confirmStart(r.asked.first().first, true);
    // A second confirmation for the same id is ignored, so the login count stays at one.
    r.responder->confirmStart(r.asked.first().first, true); // answered already
    ASSERT_EQ(r.logins.size(), 1);
    EXPECT_EQ(r.logins.first(), (QVariantList{QStringLiteral("10.0.0.5"), QString(), true, true}));

    // A no, and a yes that comes after the request lapsed, start nothing.
    ASSERT_EQ(r.request("STARTSECUREDSENDER10.0.0.6|Ab12"), QByteArray("OK"));
    ASSERT_EQ(r.request("STARTSECUREDSENDER10.0.0.7|Ab12"), QByteArray("OK"));
    ASSERT_TRUE(eventually([&] { return r.asked.size() == 3; }));
    r.responder->confirmStart(r.asked[1].first, false);
    // Moving past kConfirmTimeoutMs makes the third question lapse, so the yes that follows is
    // ignored.
    r.clock->Advance(CompanionResponder::kConfirmTimeoutMs + 1);
    r.responder->confirmStart(r.asked[2].first, true);
    EXPECT_EQ(r.logins.size(), 1);
}

TEST(CompanionResponderTest, RepeatedWrongCodesLockEveryRequestOutForAGrowingWhile)
{
    Responder r;
    r.responder->setRevevoz(true, kCode);
    // kFreeAttempts wrong codes in a row start a lockout of kLockoutMs, during which every request
    // is refused, the correct code included.
    for (int i = 0; i < CompanionResponder::kFreeAttempts; ++i)
        ASSERT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|0000"), QByteArray("FAILAUTHEN"));
    // Locked: even the right code is refused now.
    EXPECT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|Ab12"), QByteArray("FAILAUTHEN"));
    r.clock->Advance(CompanionResponder::kLockoutMs - 1);
    EXPECT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|Ab12"), QByteArray("FAILAUTHEN"));
    r.clock->Advance(1);
    // One more wrong code after the lock: locked again, for twice as long.
    EXPECT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|0001"), QByteArray("FAILAUTHEN"));
    r.clock->Advance(CompanionResponder::kLockoutMs);
    EXPECT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|Ab12"), QByteArray("FAILAUTHEN"));
    r.clock->Advance(CompanionResponder::kLockoutMs);
    EXPECT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|Ab12"), QByteArray("OK"));
    EXPECT_TRUE(eventually([&] { return r.asked.size() == 1; }));
    // The right code clears the count: three more tries before the next lock.
    EXPECT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|0002"), QByteArray("FAILAUTHEN"));
    EXPECT_EQ(r.request("STARTSECUREDSENDER10.0.0.5|Ab12"), QByteArray("OK"));
}

TEST(CompanionResponderTest, OffWithoutACodeAndSilentConnectionsAreClosed)
{
    Responder off;
    // An empty code keeps the responder disabled even when it is asked to turn on.
    off.responder->setRevevoz(true, QString());
    EXPECT_FALSE(off.responder->isEnabled());
    off.responder->setRevevoz(true, kCode);
    EXPECT_TRUE(off.responder->isEnabled());
    off.responder->setRevevoz(false, kCode);
    EXPECT_FALSE(off.responder->isEnabled());
    // Turning it off also closes the request listener, so no port is reported.
    EXPECT_EQ(off.responder->requestPort(), 0);

    // A 200 ms request time-out, so a connection that sends nothing is closed soon and gets no
    // reply.
    Responder r(200);
    r.responder->setRevevoz(true, kCode);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, r.responder->requestPort());
    ASSERT_TRUE(eventually([&] { return silent.state() == QAbstractSocket::ConnectedState; }, 20000));
    EXPECT_TRUE(eventually([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, 20000));
    EXPECT_TRUE(silent.readAll().isEmpty());
}

TEST(CompanionResponderTest, TheCodeNeverReachesTheLog)
{
    auto journal = std::make_shared<LogJournal>();
    // Records every log item from debug level up while the responder runs.
    ICLoggerModel::smfGetInstance()->mpRegisterObserver(new RecordingLogSink(ICLoggerModel::LogDebug, journal), false);
    {
        Responder r;
        r.responder->setRevevoz(true, kCode);
        r.request("STARTSECUREDSENDER10.0.0.5|Ab12");
        r.request("STARTSECUREDSENDER10.0.0.5|Ab13");
        ASSERT_TRUE(eventually([&] { return r.asked.size() == 1; }));
        r.responder->confirmStart(r.asked.first().first, true);
        r.responder->setRevevoz(false, QString());
    }
    QCoreApplication::processEvents();
    const std::vector<ICLoggerItem> items = journal->snapshot();
    // There must be log items, so the check for the code below is not passing on an empty log.
    EXPECT_FALSE(items.empty());
    for (const ICLoggerItem& item : items) {
        // "Ab1" covers both the right code "Ab12" and the wrong code "Ab13", so neither may appear
        // in any message.
        EXPECT_FALSE(item.mfGetLogMessage().contains(QStringLiteral("Ab1"))) << item.mfGetLogMessage().toStdString();
    }
}
