// Both device-certificate methods, each box playing one side against the
// other, on a throwaway PKI: who is trusted, and where each kind of fault stops
// the exchange.
#include "fixtures/RecordingBoxListener.h"
#include "fixtures/TestPki.h"

#include "unifiedprotocol/auth/DeviceCertificateAuthenticationBox.h"
#include "unifiedprotocol/auth/DeviceCertificatePinAuthenticationBox.h"
#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/SynchronousCryptoProvider.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

// A provider whose control-channel records the test sets.
class RecordsProvider : public SynchronousCryptoProvider
{
public:
    using SynchronousCryptoProvider::SynchronousCryptoProvider;
    // Returns the strings the test sets instead of recorded channel data, so the transcript each
    // box works on is under the test's control.
    std::string getRecordedIncomingData() override { return incoming; }
    std::string getRecordedOutgoingData() override { return outgoing; }
    std::string incoming;
    std::string outgoing;
};

// The same 32-byte secret is given to both sides.
const std::string kSharedSecret =
    CryptUtils::base64encode(reinterpret_cast<const unsigned char*>("0123456789abcdef0123456789abcdef"), 32);

// One party of the exchange. The box is given a raw pointer to the provider; declaring provider
// before box makes the box destroyed first.
struct Side
{
    std::unique_ptr<RecordsProvider> provider;
    std::unique_ptr<DeviceCertificateAuthenticationBox> box;
    RecordingBoxListener listener;
};

// What a test may change on the wire between the two boxes.
struct Tamper
{
    // Each hook, when set, edits a message in transit. performRequest edits the client's perform
    // request fields before the server checks them, and serverAuthVerify edits the server's final
    // MAC before the client checks it.
    std::function<void(std::map<std::string, std::string>&)> performRequest;
    std::function<void(std::string&)> serverAuthVerify;
};

class DeviceCertificateBoxes : public ::testing::Test
{
protected:
    // Fresh per test: server and client leaves under one root, plus a second root with its own
    // leaf for trust failures.
    DeviceCertificateBoxes()
    {
        ca = pki.createCa("Root");
        serverId = pki.createLeaf(ca, "receiver");
        clientId = pki.createLeaf(ca, "sender");
        rogueCa = pki.createCa("Other root");
        rogueLeaf = pki.createLeaf(rogueCa, "impostor");
    }

    // Every side trusts the common root whatever identity it uses, so a rogue identity is judged
    // against Root. The PIN is what the listener hands the box when asked; both sides default to
    // 1234.
    void make(Side& side, const TestPki::Identity& identity, bool withPin, const std::string& pin = "1234")
    {
        side.provider.reset(new RecordsProvider(ca.certPath, identity.keyPath, identity.certPath, kSharedSecret));
        if (withPin)
            side.box.reset(new DeviceCertificatePinAuthenticationBox(side.provider.get()));
        else
            side.box.reset(new DeviceCertificateAuthenticationBox(side.provider.get()));
        side.box->addListener(&side.listener);
        side.listener.pin = pin;
    }

    // True only when the newest listener call is exactly the given one, so an earlier success
    // cannot hide a later failure.
    static bool last(const Side& side, const std::string& call)
    {
        return !side.listener.calls.empty() && side.listener.calls.back() == call;
    }

    // The whole exchange in protocol order; the name of the first step that
    // failed, or "authenticated".
    std::string run(Side& server, Side& client, const Tamper& tamper = Tamper())
    {
        // Cross-wires the transcripts: what the client reports as sent equals what the server
        // reports as received, and the other way round.
        client.provider->outgoing = server.provider->incoming = "client to server";
        server.provider->outgoing = client.provider->incoming = "server to client";

        // Each step reads what the previous generate call gave its listener; an empty map or text
        // means the box produced nothing.
        server.box->generateServerChallenge();
        auto neg = server.listener.lastMap;
        if (neg.empty())
            return "negotiation";
        client.box->verifyServerChallenge(neg["serverChallenge"], neg["messageAuth"]);
        if (!last(client, "ServerChallenge:true"))
            return "server challenge";
        client.box->generateClientChallenge();
        auto request = client.listener.lastMap;
        if (request.empty())
            return "perform request";
        // The hooks edit local copies, so the listeners keep the originals.
        if (tamper.performRequest)
            tamper.performRequest(request);
        server.box->verifyClientChallenge(request["clientCertificate"], request["clientChallenge"],
                                          request["clientSignature"], request["messageAuth"]);
        if (!last(server, "ClientChallenge:true"))
            return "client challenge";
        server.box->generateServerResponse();
        auto reply = server.listener.lastMap;
        if (reply.empty())
            return "perform reply";
        client.box->verifyServerResponse(reply["messageAuth"], reply["serverCertificate"], reply["serverSignature"]);
        if (!last(client, "ServerResponse:true"))
            return "server response";
        client.box->generateClientDone();
        const std::string clientVerify = client.listener.lastText;
        if (clientVerify.empty())
            return "client done";
        server.box->verifyClientDone(clientVerify);
        if (!last(server, "ClientDone:true"))
            return "verify client done";
        server.box->generateServerDone();
        std::string serverVerify = server.listener.lastText;
        if (serverVerify.empty())
            return "server done";
        if (tamper.serverAuthVerify)
            tamper.serverAuthVerify(serverVerify);
        client.box->verifyServerDone(serverVerify);
        if (!last(client, "ServerDone:true"))
            return "verify server done";
        return "authenticated";
    }

    TestPki pki;
    TestPki::Identity ca, serverId, clientId, rogueCa, rogueLeaf;
};

} // namespace

TEST_F(DeviceCertificateBoxes, BothMethodsAuthenticateCertificatesOfTheCommonRoot)
{
    for (bool withPin : {false, true}) {
        SCOPED_TRACE(withPin ? "dcap" : "dca");
        Side server, client;
        make(server, serverId, withPin);
        make(client, clientId, withPin);
        EXPECT_EQ(run(server, client), "authenticated");
        EXPECT_EQ(server.box->getCurrentState(), DeviceCertificateAuthenticationBox::AUTH);
        EXPECT_EQ(client.box->getCurrentState(), DeviceCertificateAuthenticationBox::AUTH);
        // Only the PIN method asks the client for its PIN, and only once.
        EXPECT_EQ(client.listener.pinRequests, withPin ? 1 : 0);
    }
}

TEST_F(DeviceCertificateBoxes, EachFaultStopsTheExchangeWhereItShows)
{
    struct Case
    {
        const char* name;
        const TestPki::Identity* serverIdentity;
        const TestPki::Identity* clientIdentity;
        bool withPin;
        std::string clientPin;
        Tamper tamper;
        std::string failsAt;
    };
    Tamper unboundChallenge;
    unboundChallenge.performRequest = [](std::map<std::string, std::string>& request) {
        // Another challenge than the one the MAC and the signature cover.
        std::string raw(32, '\x07');
        request["clientChallenge"] = CryptUtils::base64encode(reinterpret_cast<const unsigned char*>(raw.data()), 32);
    };
    Tamper flippedVerify;
    // Swaps the first character between A and B, so the MAC always changes.
    flippedVerify.serverAuthVerify = [](std::string& mac) { mac[0] = mac[0] == 'A' ? 'B' : 'A'; };
    Tamper emptyVerify;
    emptyVerify.serverAuthVerify = [](std::string& mac) { mac.clear(); };
    // Certificate faults surface where one side checks the other's certificate. A PIN mismatch
    // already shows when the client checks the server challenge.
    const Case cases[] = {
        {"client certificate of another root", &serverId, &rogueLeaf, false, "1234", Tamper(), "client challenge"},
        {"self-signed client", &serverId, &rogueCa, false, "1234", Tamper(), "client challenge"},
        {"server certificate of another root", &rogueLeaf, &clientId, false, "1234", Tamper(), "server response"},
        {"challenge swapped on the way", &serverId, &clientId, false, "1234", unboundChallenge, "client challenge"},
        {"server's final MAC altered", &serverId, &clientId, false, "1234", flippedVerify, "verify server done"},
        {"server's final MAC empty", &serverId, &clientId, false, "1234", emptyVerify, "verify server done"},
        {"different PINs", &serverId, &clientId, true, "9999", Tamper(), "server challenge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Side server, client;
        make(server, *c.serverIdentity, c.withPin);
        make(client, *c.clientIdentity, c.withPin, c.clientPin);
        EXPECT_EQ(run(server, client, c.tamper), c.failsAt);
        // No fault lets the client reach AUTH.
        EXPECT_NE(client.box->getCurrentState(), DeviceCertificateAuthenticationBox::AUTH);
    }
}

TEST_F(DeviceCertificateBoxes, OperationsOutOfOrderAreRefusedAndTheBoxStartsOver)
{
    Side server, client;
    make(server, serverId, false);
    make(client, clientId, false);
    server.box->generateServerChallenge();
    auto first = server.listener.lastMap;
    server.box->generateServerChallenge(); // accepted again: a new challenge
    EXPECT_NE(server.listener.lastMap["serverChallenge"], first["serverChallenge"]);

    auto neg = server.listener.lastMap;
    client.box->verifyServerChallenge(neg["serverChallenge"], neg["messageAuth"]);
    EXPECT_EQ(client.listener.calls.back(), "ServerChallenge:true");
    // A second check of the same challenge is out of order and fails, putting the box in FAIL.
    client.box->verifyServerChallenge(neg["serverChallenge"], neg["messageAuth"]);
    EXPECT_EQ(client.listener.calls.back(), "ServerChallenge:false");
    EXPECT_EQ(client.box->getCurrentState(), DeviceCertificateAuthenticationBox::FAIL);
    // The next operation in FAIL returns an empty result and drops the box back to NOT_AUTH, after
    // which the exchange can start again from the first client step.
    client.box->generateClientDone();
    EXPECT_EQ(client.listener.calls.back(), "VerRequest:");
    EXPECT_EQ(client.box->getCurrentState(), DeviceCertificateAuthenticationBox::NOT_AUTH);
    client.box->verifyServerChallenge(neg["serverChallenge"], neg["messageAuth"]);
    EXPECT_EQ(client.listener.calls.back(), "ServerChallenge:true");

    // A short challenge is refused, not read past its end.
    Side other;
    make(other, clientId, false);
    other.box->verifyServerChallenge(CryptUtils::base64encode(reinterpret_cast<const unsigned char*>("short"), 5),
                                     neg["messageAuth"]);
    EXPECT_EQ(other.listener.calls.back(), "ServerChallenge:false");
}
