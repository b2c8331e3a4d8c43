/*
 * Tests AsioSocket over TLS and plain TCP against local servers, each on its own 127.0.3.x
 * loopback address. The fixture builds a throwaway CA and a receiver certificate and points
 * CertificateProvider's trusted CA file at that CA. Each test connects, exchanges bytes and checks
 * three things: the socket's return values, the events its delegate recorded, and what the server
 * negotiated. The trusted CA file is process-wide, so SetUp sets it and TearDown clears it. Every
 * failure is expected to reach the delegate as a single "disconnect:<reason>" event.
 */
#include "../../common/RecordingLogSink.h"
#include "fixtures/OpenSslServerProcess.h"
#include "fixtures/RecordingSocketDelegate.h"
#include "fixtures/TestPki.h"
#include "fixtures/TlsTestServer.h"
#include "unifiedprotocol/transport/AsioSocket.h"
#include "unifiedprotocol/transport/CertificateProvider.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using unifiedprotocol::CertificateProvider;
using Events = std::vector<std::string>;
using boost::posix_time::seconds;

namespace
{

// The only suite the client offers, so a server limited to any other suite must fail the
// handshake.
const char* const CIPHER = "ECDHE-ECDSA-AES256-GCM-SHA384";

struct TlsSocketTest : testing::Test
{
    void SetUp() override
    {
        ca = pki.createCa("Test Receiver CA");
        receiver = pki.createLeaf(ca, "receiver");
        // Set before any context is generated, so every context made by tlsSocket trusts only this
        // CA.
        CertificateProvider::setTrustedCaFile(ca.certPath);
    }
    // An empty setting makes the built-in authority the trust again, so no test inherits another
    // test's CA file.
    void TearDown() override { CertificateProvider::setTrustedCaFile(""); }

    std::unique_ptr<AsioSocket> tlsSocket()
    {
        auto context = CertificateProvider::generateSslContext();
        auto socket = std::make_unique<AsioSocket>(&delegate, *context);
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(socket->addCipherString(CIPHER));
        return socket;
    }

    TestPki pki;
    TestPki::Identity ca;
    TestPki::Identity receiver;
    // Shared by every socket that tlsSocket makes, so its events accumulate over the whole test.
    RecordingSocketDelegate delegate;
};

} // namespace

TEST_F(TlsSocketTest, ExchangesBytesOverTls12WithTheOneSuite)
{
    // Reads exactly 10 bytes and answers with 16. It then blocks on one more byte so the
    // connection stays open until the client hangs up.
    TlsTestServer server({"127.0.3.128", receiver.certPath, receiver.keyPath}, [](SSL* ssl, int fd) {
        char in[10];
        if (TlsTestServer::readExactly(ssl, fd, in, 10))
            TlsTestServer::writeAll(ssl, fd, "0123456789abcdef", 16);
        char rest;
        TlsTestServer::readExactly(ssl, fd, &rest, 1); // until the client hangs up
    });
    auto socket = tlsSocket();
    {
        // Scoped to the connect alone, so the captured text holds just the verify lines logged
        // during the handshake, one per certificate in the chain.
        LogCapture log;
        ASSERT_TRUE(socket->connectToHost("127.0.3.128", server.port(), seconds(5)));
        const std::string verifyLines = log.text();
        EXPECT_NE(std::string::npos, verifyLines.find("Verifying /CN=Test Receiver CA\n"));
        EXPECT_NE(std::string::npos, verifyLines.find("Verifying /CN=receiver\n"));
    }
    EXPECT_EQ("127.0.3.128", socket->remoteAddress());

    EXPECT_EQ(10, socket->sendData("abcdefghij", 10, 0, seconds(5)));
    char reply[16];
    EXPECT_EQ(16, socket->readData(reply, 16, 0, seconds(5)));
    EXPECT_EQ("0123456789abcdef", std::string(reply, 16));
    // The 16 bytes read were all the server sent, so nothing decrypted may remain buffered.
    EXPECT_EQ(0, socket->getAvailableBytes());

    socket->disconnect("");
    // A second disconnect, even with a reason, must add no event: the list below holds one
    // "disconnect:" with an empty reason.
    socket->disconnect("again");
    EXPECT_EQ((Events{"connect", "disconnect:"}), delegate.events());
    EXPECT_EQ("", socket->remoteAddress());
    // The server records what it negotiated. The test requires TLS 1.2 with exactly CIPHER.
    ASSERT_TRUE(server.handshakeDone());
    EXPECT_EQ(CIPHER, server.negotiatedCipher());
    EXPECT_EQ("TLSv1.2", server.negotiatedVersion());
}

TEST_F(TlsSocketTest, RefusesOtherCaAndOtherSuite)
{
    const TestPki::Identity otherCa = pki.createCa("Other CA");
    const TestPki::Identity stranger = pki.createLeaf(otherCa, "stranger");
    struct Case
    {
        const char* address;
        std::string cert;
        std::string key;
        std::string ciphers;
    };
    // First case: a leaf signed by a CA the client does not trust. Second case: the right
    // certificate, but a server limited to a suite the client does not offer.
    const Case cases[] = {
        {"127.0.3.129", stranger.certPath, stranger.keyPath, CIPHER},
        {"127.0.3.130", receiver.certPath, receiver.keyPath, "ECDHE-ECDSA-AES128-GCM-SHA256"},
    };
    for (const Case& c : cases) {
        RecordingSocketDelegate events;
        // The handler is never reached with a session, since the handshake fails first.
        TlsTestServer server({c.address, c.cert, c.key, c.ciphers}, [](SSL*, int) {});
        auto context = CertificateProvider::generateSslContext();
        AsioSocket socket(&events, *context);
        socket.addCipherString(CIPHER);
        EXPECT_FALSE(socket.connectToHost(c.address, server.port(), seconds(5)));
        EXPECT_EQ((Events{"disconnect:handshake fail"}), events.events()) << c.address;
        EXPECT_FALSE(server.handshakeDone());
        socket.disconnect("");
        // Still one event: disconnecting a socket whose handshake already failed reports nothing
        // more.
        EXPECT_EQ(1u, events.events().size());
    }
}

// The refusal names the receiver's certificate by its common name, as a
// presenter reads it, and the authority the verifier stopped at, also when
// the receiver sends its chain; a control character in a name never reaches
// the log.
TEST_F(TlsSocketTest, ARefusalNamesTheReceiversCertificate)
{
    const TestPki::Identity otherCa = pki.createCa("Other CA");
    const TestPki::Identity walkCa = pki.createCa("Walk Test CA One");
    const TestPki::Identity walkLeaf = pki.createLeaf(walkCa, "room-receiver-2");
    // The offsets of -48 * 3600 and -24 * 3600 place this CA's validity wholly in the past, so it
    // is already expired.
    const TestPki::Identity oldCa = pki.createCa("Old CA", -48 * 3600, -24 * 3600);
    // 57 'r' + newline + "room-7" makes 64 characters, the X.509 upper bound for a common name.
    // The expected reason shows the newline replaced by '?'.
    const std::string longestName = std::string(57, 'r') + "\nroom-7";
    struct Case
    {
        const char* address;
        std::string certPath; // the receiver's certificate, maybe followed by its chain
        TestPki::Identity leaf;
        std::string trusted; // the CA file; empty: the fixture's authority
        std::string reason;
    };
    // The walk case serves the leaf followed by its CA. The self-signed case serves a CA
    // certificate as the leaf. The last case trusts the expired CA itself, so only its expiry can
    // be the reason.
    const Case cases[] = {
        {"127.0.3.131", "", pki.createLeaf(otherCa, "room-receiver-2"), "",
         "the receiver's certificate, room-receiver-2, is signed by an authority that is not trusted (Other CA)"},
        {"127.0.3.132", "", pki.createLeaf(otherCa, longestName), "",
         "the receiver's certificate, " + std::string(57, 'r') +
             "?room-7, is signed by an authority that is not trusted (Other CA)"},
        {"127.0.3.133", "", pki.createLeaf(ca, "room-old", -48 * 3600, -24 * 3600), "",
         "the receiver's certificate, room-old, has expired"},
        {"127.0.3.134", pki.writeFile("walk-chain.pem", walkLeaf.certPem + walkCa.certPem), walkLeaf, "",
         "the receiver's certificate, room-receiver-2, is signed by an authority that is not trusted (Walk Test CA "
         "One)"},
        {"127.0.3.135", "", pki.createCa("room-alone"), "",
         "the receiver's certificate, room-alone, is signed by itself, not by a trusted authority"},
        {"127.0.3.136", "", pki.createLeaf(oldCa, "room-9"), oldCa.certPath,
         "the receiver's certificate, room-9, is signed by an authority whose certificate, Old CA, has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Each case gets its own trust. TearDown clears the setting after the loop.
        CertificateProvider::setTrustedCaFile(c.trusted.empty() ? ca.certPath : c.trusted);
        RecordingSocketDelegate events;
        TlsTestServer server({c.address, c.certPath.empty() ? c.leaf.certPath : c.certPath, c.leaf.keyPath, CIPHER},
                             [](SSL*, int) {});
        auto context = CertificateProvider::generateSslContext();
        AsioSocket socket(&events, *context);
        socket.addCipherString(CIPHER);
        EXPECT_FALSE(socket.connectToHost(c.address, server.port(), seconds(5)));
        // Only the refusal text is checked here; the delegate's events are checked by the other
        // refusal tests.
        EXPECT_EQ(c.reason, socket.certificateRefusal());
    }
}

TEST_F(TlsSocketTest, BuiltInCaIsTheOnlyDefaultTrust)
{
    // Falls back to the built-in authority, which did not sign the fixture's receiver certificate.
    CertificateProvider::setTrustedCaFile("");
    const std::string pem = CertificateProvider::builtInCaCertificate();
    EXPECT_EQ(0u, pem.find("-----BEGIN CERTIFICATE-----\n"));
    // "-----END CERTIFICATE-----\n" is 26 characters. Its first occurrence sitting at size - 26
    // means the text holds one certificate with nothing after it.
    EXPECT_EQ(pem.size() - 26, pem.find("-----END CERTIFICATE-----\n"));
    TlsTestServer server({"127.0.3.131", receiver.certPath, receiver.keyPath}, [](SSL*, int) {});
    auto socket = tlsSocket();
    EXPECT_FALSE(socket->connectToHost("127.0.3.131", server.port(), seconds(5)));
    EXPECT_EQ((Events{"disconnect:handshake fail"}), delegate.events());
}

TEST(CertificateProviderTest, HexDigitsAndBadSettings)
{
    // Digits map to 0-9; letters map to 10-15 in either case; anything else throws.
    EXPECT_EQ(0, unifiedprotocol::char2int('0'));
    EXPECT_EQ(10, unifiedprotocol::char2int('A'));
    EXPECT_EQ(15, unifiedprotocol::char2int('f'));
    EXPECT_THROW(unifiedprotocol::char2int('g'), std::invalid_argument);
    char out[3] = {0, 0, 0};
    // The pairs "41" and "62" give 0x41 'A' and 0x62 'b'. The zeroed third byte ends the C string.
    unifiedprotocol::hex2bin("41620", out);
    EXPECT_EQ(std::string("Ab"), std::string(out));
    // An unusable CA file leaves the built-in authority trusted and is named.
    TestPki pki;
    const std::string notPem = pki.writeFile("notes.txt", "-----BEGIN CERTIFICATE-----\nno certificate here\n");
    const std::pair<std::string, std::string> rows[] = {
        {"/nonexistent/ca.pem", "the CA file /nonexistent/ca.pem cannot be read"},
        {notPem, "the CA file " + notPem + " holds no PEM certificate"}};
    for (const auto& row : rows) {
        // Preset so the check shows generateSslContext overwrites the problem text, and clears it
        // to "" when the setting is empty.
        std::string problem = "stale";
        CertificateProvider::setTrustedCaFile(row.first);
        // A context is still returned, trusting the built-in authority; the problem is only
        // reported.
        EXPECT_TRUE(CertificateProvider::generateSslContext(&problem));
        EXPECT_EQ(row.second, problem);
    }
    std::string problem = "stale";
    CertificateProvider::setTrustedCaFile("");
    EXPECT_TRUE(CertificateProvider::generateSslContext(&problem));
    EXPECT_EQ("", problem);
}

TEST(PlainSocketTest, PeerCloseFailsReadsWithoutAnEvent)
{
    // The false option makes this a plain TCP server. Its handler sends five bytes and returns,
    // which ends the connection.
    TlsTestServer server({"127.0.3.132", "", "", "", false},
                         [](SSL*, int fd) { TlsTestServer::writeAll(nullptr, fd, "hello", 5); });
    RecordingSocketDelegate events;
    AsioSocket socket(&events);
    ASSERT_TRUE(socket.connectToHost("127.0.3.132", server.port(), seconds(5)));
    char buffer[5];
    EXPECT_EQ(5, socket.readData(buffer, 5, 0, seconds(5)));
    // Once the peer has closed, a read fails with -1 but raises no delegate event, as checked
    // next.
    EXPECT_EQ(-1, socket.readData(buffer, 5, 0, seconds(5)));
    EXPECT_EQ(0, socket.getAvailableBytes());
    EXPECT_EQ((Events{"connect"}), events.events());
    socket.disconnect("");
    EXPECT_EQ((Events{"connect", "disconnect:"}), events.events());
}

TEST(PlainSocketTest, ReadDeadlineReportsOneTimeOut)
{
    TlsTestServer server({"127.0.3.133", "", "", "", false}, [](SSL*, int fd) {
        char byte;
        TlsTestServer::readExactly(nullptr, fd, &byte, 1); // silent until the client hangs up
    });
    RecordingSocketDelegate events;
    AsioSocket socket(&events);
    ASSERT_TRUE(socket.connectToHost("127.0.3.133", server.port(), seconds(5)));
    char buffer[4];
    // The silent server lets the one-second read deadline expire.
    EXPECT_EQ(-1, socket.readData(buffer, 4, 0, seconds(1)));
    EXPECT_EQ((Events{"connect", "disconnect:operation time out"}), events.events());
    // The deadline closed the socket but left it marked connected.
    socket.disconnect("");
    EXPECT_EQ((Events{"connect", "disconnect:operation time out", "disconnect:"}), events.events());
}

TEST(PlainSocketTest, HostMustBeNumeric)
{
    RecordingSocketDelegate events;
    AsioSocket socket(&events);
    EXPECT_THROW(socket.connectToHost("localhost", 6542, seconds(1)), boost::system::system_error);
    // Port 0 is rejected by a throw as well, before any connection attempt, so no event is
    // recorded.
    EXPECT_THROW(socket.connectToHost("127.0.3.134", 0, seconds(1)), boost::system::system_error);
    EXPECT_TRUE(events.events().empty());
}

// A listener whose accept queue is full drops further connection attempts, so
// the connect can only end by its deadline.
TEST(PlainSocketTest, DeadAddressTimesOutOnce)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.3.135", &addr.sin_addr);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // Bound with port 0, so getsockname below learns the port the kernel assigned.
    ASSERT_EQ(0, listen(listener, 0));
    socklen_t length = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking so the filler connects never stall the test while the queue is full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }

    RecordingSocketDelegate events;
    AsioSocket socket(&events);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.connectToHost("127.0.3.135", ntohs(addr.sin_port), seconds(1)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ((Events{"disconnect:operation time out"}), events.events());
    EXPECT_LT(elapsed, std::chrono::seconds(5)); // a hang guard, not a speed check
    socket.disconnect("");
    // The later disconnect adds nothing after the connect timed out.
    EXPECT_EQ(1u, events.events().size());
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST_F(TlsSocketTest, AgainstOpenSslServer)
{
    const TestPki::Identity otherCa = pki.createCa("Other CA");
    const TestPki::Identity stranger = pki.createLeaf(otherCa, "stranger");
    {
        OpenSslServerProcess server("127.0.3.136", {"-cert", receiver.certPath, "-key", receiver.keyPath});
        ASSERT_TRUE(server.ready());
        auto socket = tlsSocket();
        // Whatever the connect prints to stdout is captured and discarded.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(socket->connectToHost("127.0.3.136", server.port(), seconds(5)));
        testing::internal::GetCapturedStdout();
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_EQ(static_cast<int>(request.size()),
                  socket->sendData(request.data(), static_cast<int>(request.size()), 0, seconds(5)));
        // The status page names the session's protocol and suite.
        std::string page;
        char byte;
        // Reads one byte at a time until the line holding "Cipher is" ends with '\n', or stops
        // early when a read does not return one byte.
        while (page.find("Cipher is") == std::string::npos ||
               page.find('\n', page.find("Cipher is")) == std::string::npos) {
            if (socket->readData(&byte, 1, 0, seconds(5)) != 1)
                break;
            page.push_back(byte);
        }
        EXPECT_NE(std::string::npos, page.find("TLSv1.2, Cipher is ECDHE-ECDSA-AES256-GCM-SHA384")) << page;
        socket->disconnect("");
    }
    struct Case
    {
        const char* address;
        std::vector<std::string> arguments;
    };
    const Case refused[] = {
        {"127.0.3.137", {"-cert", stranger.certPath, "-key", stranger.keyPath}},
        {"127.0.3.138", {"-cert", receiver.certPath, "-key", receiver.keyPath, "-cipher", "ECDHE-ECDSA-AES128-SHA256"}},
    };
    for (const Case& c : refused) {
        OpenSslServerProcess server(c.address, c.arguments);
        ASSERT_TRUE(server.ready());
        RecordingSocketDelegate events;
        auto context = CertificateProvider::generateSslContext();
        AsioSocket socket(&events, *context);
        socket.addCipherString(CIPHER);
        EXPECT_FALSE(socket.connectToHost(c.address, server.port(), seconds(5)));
        EXPECT_EQ((Events{"disconnect:handshake fail"}), events.events()) << c.address;
    }
}

// A peer that accepts the TCP connection but never answers the TLS hello: the
// handshake's own deadline ends it, reported once as a time-out.
TEST_F(TlsSocketTest, SilentPeerTimesOutTheHandshakeOnce)
{
    // A plain TCP peer that reads until the client hangs up and never answers the ClientHello.
    TlsTestServer server({"127.0.3.139", "", "", "", false}, [](SSL*, int fd) {
        char byte;
        while (TlsTestServer::readExactly(nullptr, fd, &byte, 1)) { }
    });
    auto socket = tlsSocket();
    const auto start = std::chrono::steady_clock::now();
    // The ten-second connect deadline exceeds HANDSHAKE_TIMEOUT_SECONDS, so the bounds below show
    // the handshake's own deadline ended the connect.
    EXPECT_FALSE(socket->connectToHost("127.0.3.139", server.port(), seconds(10)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ((Events{"disconnect:operation time out"}), delegate.events());
    EXPECT_GE(elapsed, std::chrono::seconds(AsioSocket::HANDSHAKE_TIMEOUT_SECONDS));
    EXPECT_LT(elapsed, std::chrono::seconds(AsioSocket::HANDSHAKE_TIMEOUT_SECONDS + 5)); // hang guard
    socket->disconnect("");
    EXPECT_EQ(1u, delegate.events().size());
}
