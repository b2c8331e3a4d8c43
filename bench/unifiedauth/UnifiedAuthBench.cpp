/*
 * Times two parts of the unified authentication stack. The first is a full PIN exchange between
 * two in-process boxes fed canned transcripts, with each message picked up by a recording listener
 * and passed by hand to the peer. The second is plain-data write throughput of a TLS networked
 * channel to a loopback server. It uses a throwaway CA that is trusted only for that run.
 */
#include "fixtures/CapturingPlatform.h"
#include "fixtures/RecordingBoxListener.h"
#include "fixtures/TestPki.h"
#include "fixtures/TlsTestServer.h"
#include "unifiedprotocol/auth/PinAuthenticationBox.h"
#include "unifiedprotocol/crypto/SynchronousCryptoProvider.h"
#include "unifiedprotocol/transport/CertificateProvider.h"
#include "unifiedprotocol/transport/NetworkedChannel.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <vector>

namespace
{

// A provider whose recorded transcripts are whatever the benchmark stores in its two public
// strings.
class RecordsProvider : public SynchronousCryptoProvider
{
public:
    RecordsProvider() : SynchronousCryptoProvider("", "", "", "") { }
    std::string incoming;
    std::string outgoing;
    std::string getRecordedIncomingData() override { return incoming; }
    std::string getRecordedOutgoingData() override { return outgoing; }
};

// Both roles of a complete PIN exchange, transcripts of about 600 bytes.
void BM_PinExchange(benchmark::State& state)
{
    // Standard output is detached only while the providers are built.
    std::streambuf* saved = std::cout.rdbuf(nullptr); // "Could not open the certificate file."
    RecordsProvider clientProvider;
    RecordsProvider serverProvider;
    std::cout.rdbuf(saved);
    const std::string transcript(300, 'x');
    clientProvider.outgoing = serverProvider.outgoing = transcript + "\n" + transcript + "\n";
    // Both roles get identical transcripts: two 300-byte lines out, and the same plus a verify
    // line in.
    clientProvider.incoming = serverProvider.incoming = clientProvider.outgoing + "verify\n";
    for (auto _ : state) {
        RecordingBoxListener c;
        RecordingBoxListener s;
        PinAuthenticationBox client(&clientProvider);
        PinAuthenticationBox server(&serverProvider);
        client.addListener(&c);
        server.addListener(&s);
        // The steps alternate roles in protocol order. Each verify reads what the peer's listener
        // last recorded, so reordering steps passes stale values.
        server.generateServerChallenge();
        client.verifyServerChallenge(s.lastMap["serverChallenge"], "");
        client.generateClientChallenge();
        server.verifyClientChallenge("", c.lastMap["clientChallenge"], "", c.lastMap["messageAuth"]);
        server.generateServerResponse();
        client.verifyServerResponse(s.lastMap["messageAuth"], "", "");
        client.generateClientDone();
        server.verifyClientDone(c.lastText);
        server.generateServerDone();
        client.verifyServerDone(s.lastText);
        // Only the client's final state is checked; a failure stops the loop.
        if (client.getCurrentState() != PinAuthenticationBox::AUTH)
            state.SkipWithError("exchange failed");
    }
}
BENCHMARK(BM_PinExchange);

// Writes of one size through the TLS channel to a loopback peer that drains
// them; bytes per second of plain data.
void BM_TlsChannelWrite(benchmark::State& state)
{
    TestPki pki;
    const TestPki::Identity ca = pki.createCa("Bench CA");
    const TestPki::Identity receiver = pki.createLeaf(ca, "receiver");
    unifiedprotocol::CertificateProvider::setTrustedCaFile(ca.certPath);
    // The server only reads and discards until SSL_read returns zero or less, so no write is ever
    // answered.
    TlsTestServer server({"127.0.3.250", receiver.certPath, receiver.keyPath}, [](SSL* ssl, int fd) {
        std::vector<char> buffer(65536);
        while (true) {
            const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                break;
        }
        (void)fd;
    });
    CapturingPlatform platform;
    std::streambuf* saved = std::cout.rdbuf(nullptr); // "Verifying ..." lines
    unifiedprotocol::NetworkedChannel channel(&platform, 0, true);
    channel.setTargetHost("127.0.3.250", server.port());
    channel.connect();
    std::cout.rdbuf(saved);
    const std::vector<char> data(static_cast<size_t>(state.range(0)), 'v');
    for (auto _ : state) {
        // A short write counts as a failure and stops the loop.
        if (channel.writeData(data.data(), static_cast<int>(data.size())) != static_cast<int>(data.size())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    channel.disconnect();
    // Clears the CA trust that was set for this run.
    unifiedprotocol::CertificateProvider::setTrustedCaFile("");
}
BENCHMARK(BM_TlsChannelWrite)->Arg(128)->Arg(16 * 1024)->Arg(256 * 1024);

} // namespace
