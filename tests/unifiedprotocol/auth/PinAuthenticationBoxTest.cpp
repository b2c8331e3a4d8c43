/*
 * Checks PinAuthenticationBox on both the client and the server side against fixed golden values,
 * then runs a client and a server against each other with real random challenges. RecordsProvider
 * wraps the synchronous crypto provider so each test can set the recorded channel data, see every
 * key and byte string sent for an HMAC, and force HMAC failures. FixedChallengeBox makes each
 * drawn challenge a known run of bytes. The box MACs both challenges with a key taken from the
 * PIN, then signs each side's transcript with a session key, so tests set the provider's outgoing
 * and incoming records before the final steps. Further tests cover wrong PINs, malformed input,
 * provider and random failures, out-of-order calls and the transcript cut.
 */
#include "fixtures/RecordingBoxListener.h"
#include "unifiedprotocol/auth/PinAuthenticationBox.h"
#include "unifiedprotocol/crypto/CryptoProviderListener.h"
#include "unifiedprotocol/crypto/SynchronousCryptoProvider.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Golden values for PIN "1234", server challenge bytes 0..31 and client
// challenge bytes 32..63, computed independently of this code.
const char* const SERVER_CHALLENGE = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const char* const CLIENT_CHALLENGE = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
const char* const PIN_KEY = "A6xnQhbz4Vx2HuGl4lXwZ5U2I8iziLRFnhP5eNfIRvQ="; // SHA-256("1234")
const char* const SESSION_KEY = "z8MrYdsLzdccunILZfn7bmt0sARMLR9eemofkEmhz5s="; // SHA-256(PIN key bytes)
const char* const CLIENT_MESSAGE_AUTH = "4fDy/znI97M319ZL315HeUu9KkDe/pjn5Ar+v+7C+wY="; // HMAC(pin key, sc || cc)
const char* const SERVER_MESSAGE_AUTH = "QNe0LYtDGYyASpYMicG2B3DOhm9jDdqCb+UmRCUwrlk="; // HMAC(pin key, cc || sc)
const char* const CLIENT_TRANSCRIPT = "negotiate request\nperform request\n";
const char* const SERVER_TRANSCRIPT = "negotiate reply\nperform reply\n";
const char* const CLIENT_AUTH_VERIFY =
    "dCU9+UIUCLTGewg/pWFN90z/dnFgNbt3bxzMqfcWwyM="; // HMAC(session, client transcript)
const char* const SERVER_AUTH_VERIFY =
    "gQ1R4bRHnjmvWfLGLYabfb+8zmdh3siGzKkPC3eJKmM="; // HMAC(session, server transcript)

// The real provider with settable channel records; it remembers the keys and
// bytes it was asked to sign.
class RecordsProvider : public SynchronousCryptoProvider
{
public:
    // Built with four empty strings; the channel records come from the public fields below instead
    // of the base class.
    RecordsProvider() : SynchronousCryptoProvider("", "", "", "") { }
    std::string incoming;
    std::string outgoing;
    // Each HMAC request as a pair of key text and raw signed bytes, in call order; boxes sharing
    // one provider add to the same list.
    std::vector<std::pair<std::string, std::string>> requests;
    bool failMacs = false;

    std::string getRecordedIncomingData() override { return incoming; }
    std::string getRecordedOutgoingData() override { return outgoing; }
    // The request is recorded first; with failMacs set, the listener then gets "ERROR" for the
    // same callback state instead of a real MAC, so the box sees a provider failure.
    void hmacSignWithKey(std::string key, unsigned char* data, int length, CallbackStates state) override
    {
        requests.emplace_back(key, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)));
        if (failMacs) {
            listener()->HMACEvent(state, "ERROR");
            return;
        }
        SynchronousCryptoProvider::hmacSignWithKey(key, data, length, state);
    }
};

class FixedChallengeBox : public PinAuthenticationBox
{
public:
    FixedChallengeBox(CryptoProvider* provider, unsigned char first)
        : PinAuthenticationBox(provider), m_first(first) { }
    bool randomFails = false;

protected:
    // Fills the challenge with first, first+1, and so on whether or not randomFails is set; with
    // 32 the bytes are 32 to 63, matching bytesFrom(32).
    bool drawChallenge(std::array<unsigned char, CHALLENGE_LENGTH>& challenge) override
    {
        for (size_t i = 0; i < challenge.size(); ++i)
            challenge[i] = static_cast<unsigned char>(m_first + i);
        return !randomFails;
    }

private:
    unsigned char m_first;
};

// The same 32-byte run that FixedChallengeBox draws, built as a string so it can be compared with
// a recorded HMAC input.
std::string bytesFrom(unsigned char first)
{
    std::string s;
    for (int i = 0; i < 32; ++i)
        s.push_back(static_cast<char>(first + i));
    return s;
}

struct PinBoxTest : testing::Test
{
    void SetUp() override
    {
        // Whatever the provider's constructor writes to stdout is captured and dropped to keep the
        // test output quiet.
        testing::internal::CaptureStdout();
        provider = std::make_unique<RecordsProvider>();
        testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<RecordsProvider> provider;
    RecordingBoxListener listener;
};

using Calls = std::vector<std::string>;

} // namespace

TEST_F(PinBoxTest, ClientMatchesGoldenValues)
{
    FixedChallengeBox box(provider.get(), 32);
    box.addListener(&listener);
    // The second argument plays no part in the golden values: "ignored" here and "" in other tests
    // both pass.
    box.verifyServerChallenge(SERVER_CHALLENGE, "ignored");
    box.generateClientChallenge();
    ASSERT_EQ(1u, provider->requests.size());
    EXPECT_EQ(PIN_KEY, provider->requests[0].first);
    // The client MAC input is 64 bytes, the server challenge first and then the client challenge.
    EXPECT_EQ(bytesFrom(0) + bytesFrom(32), provider->requests[0].second);
    box.verifyServerResponse(SERVER_MESSAGE_AUTH, "", "");
    // The outgoing record must be set before the client finishes, since its verify MAC is taken
    // over that record.
    provider->outgoing = CLIENT_TRANSCRIPT;
    box.generateClientDone();
    EXPECT_EQ(SESSION_KEY, provider->requests.back().first);
    // The third line is dropped by the cut after the second line feed, so the MAC still covers
    // SERVER_TRANSCRIPT alone and matches the golden value.
    provider->incoming = std::string(SERVER_TRANSCRIPT) + "verify reply\n";
    box.verifyServerDone(SERVER_AUTH_VERIFY);

    EXPECT_EQ((Calls{"ServerChallenge:true",
                     std::string("PerRequest:clientChallenge=") + CLIENT_CHALLENGE +
                         ";messageAuth=" + CLIENT_MESSAGE_AUTH + ";",
                     "ServerResponse:true", std::string("VerRequest:") + CLIENT_AUTH_VERIFY, "ServerDone:true"}),
              listener.calls);
    EXPECT_EQ(PinAuthenticationBox::AUTH, box.getCurrentState());
    // The PIN is asked from the listener only once in the whole run.
    EXPECT_EQ(1, listener.pinRequests);

    // After AUTH, a repeated final step is out of order and fails the box.
    box.verifyServerDone(SERVER_AUTH_VERIFY);
    EXPECT_EQ("ServerDone:false", listener.calls.back());
    EXPECT_EQ(PinAuthenticationBox::FAIL, box.getCurrentState());
}

TEST_F(PinBoxTest, ServerMatchesGoldenValues)
{
    FixedChallengeBox box(provider.get(), 0);
    box.addListener(&listener);
    box.generateServerChallenge();
    // Only the client challenge and its MAC are filled in; the check passes with the other two
    // arguments left empty.
    box.verifyClientChallenge("", CLIENT_CHALLENGE, "", CLIENT_MESSAGE_AUTH);
    box.generateServerResponse();
    // The server cuts the incoming record after two line feeds, so the "verify request" line is
    // left out and the MAC covers CLIENT_TRANSCRIPT.
    provider->incoming = std::string(CLIENT_TRANSCRIPT) + "verify request\n";
    box.verifyClientDone(CLIENT_AUTH_VERIFY);
    provider->outgoing = SERVER_TRANSCRIPT;
    box.generateServerDone();
    EXPECT_EQ((Calls{std::string("NegReply:serverChallenge=") + SERVER_CHALLENGE + ";", "ClientChallenge:true",
                     std::string("PerReply:messageAuth=") + SERVER_MESSAGE_AUTH + ";", "ClientDone:true",
                     std::string("VerReply:") + SERVER_AUTH_VERIFY}),
              listener.calls);
    EXPECT_EQ(PinAuthenticationBox::AUTH, box.getCurrentState());
}

TEST_F(PinBoxTest, WrongPinsAndSwappedChallengesFail)
{
    // Each of these PINs, including one with a trailing space and the empty one, gives a different
    // PIN key, so the golden server MAC no longer matches.
    for (const char* pin : {"1235", "12345", "1234 ", ""}) {
        RecordingBoxListener l;
        l.pin = pin;
        FixedChallengeBox box(provider.get(), 32);
        box.addListener(&l);
        box.verifyServerChallenge(SERVER_CHALLENGE, "");
        box.generateClientChallenge();
        box.verifyServerResponse(SERVER_MESSAGE_AUTH, "", "");
        EXPECT_EQ("ServerResponse:false", l.calls.back()) << pin;
    }
    // The server's MAC covers the challenges in the other order.
    RecordingBoxListener l;
    FixedChallengeBox box(provider.get(), 32);
    box.addListener(&l);
    box.verifyServerChallenge(SERVER_CHALLENGE, "");
    box.generateClientChallenge();
    box.verifyServerResponse(CLIENT_MESSAGE_AUTH, "", "");
    EXPECT_EQ("ServerResponse:false", l.calls.back());
}

TEST_F(PinBoxTest, MalformedServerInputFailsTheStep)
{
    const std::string shortChallenge = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="; // 31 bytes
    const std::string longChallenge = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"; // 33 bytes
    // Empty text, 31 or 33 decoded bytes, non-Base64 text and a trailing newline are each refused
    // at the first step, with a single report and the box in FAIL.
    for (const std::string& challenge : {std::string(), shortChallenge, longChallenge, std::string("not base64!"),
                                         std::string(SERVER_CHALLENGE) + "\n"}) {
        RecordingBoxListener l;
        FixedChallengeBox box(provider.get(), 32);
        box.addListener(&l);
        box.verifyServerChallenge(challenge, "");
        EXPECT_EQ((Calls{"ServerChallenge:false"}), l.calls) << challenge;
        EXPECT_EQ(PinAuthenticationBox::FAIL, box.getCurrentState());
    }
    // Server MACs that are not 32 bytes of Base64 never match, not even "ERROR".
    for (const char* mac : {"", "ERROR", "QNe0LYtDGYyASpYMicG2B3DOhm9jDdqCb+UmRCUwrl==", "QNe0"}) {
        RecordingBoxListener l;
        FixedChallengeBox box(provider.get(), 32);
        box.addListener(&l);
        box.verifyServerChallenge(SERVER_CHALLENGE, "");
        box.generateClientChallenge();
        // Only in the "ERROR" case does the provider also return "ERROR" as its own MAC, which
        // shows that equal texts still do not count as a match.
        provider->failMacs = std::string(mac) == "ERROR";
        box.verifyServerResponse(mac, "", "");
        provider->failMacs = false;
        EXPECT_EQ("ServerResponse:false", l.calls.back()) << mac;
    }
}

TEST_F(PinBoxTest, ProviderAndRandomFailuresFailTheStep)
{
    FixedChallengeBox box(provider.get(), 32);
    box.addListener(&listener);
    box.verifyServerChallenge(SERVER_CHALLENGE, "");
    provider->failMacs = true;
    // With failing MACs the client challenge request is reported with empty text and the box
    // fails.
    box.generateClientChallenge();
    EXPECT_EQ("PerRequest:", listener.calls.back());
    EXPECT_EQ(PinAuthenticationBox::FAIL, box.getCurrentState());

    RecordingBoxListener l;
    FixedChallengeBox noRandom(provider.get(), 32);
    noRandom.randomFails = true;
    noRandom.addListener(&l);
    noRandom.verifyServerChallenge(SERVER_CHALLENGE, "");
    noRandom.generateClientChallenge();
    EXPECT_EQ("PerRequest:", l.calls.back());
    // The first call only leaves FAIL and reports failure; the second one actually draws, and the
    // failed draw again gives an empty reply.
    noRandom.generateServerChallenge();
    noRandom.generateServerChallenge();
    EXPECT_EQ("NegReply:", l.calls.back());
}

TEST_F(PinBoxTest, OutOfOrderStepsFailAndRestartFromZero)
{
    FixedChallengeBox box(provider.get(), 32);
    box.addListener(&listener);
    box.verifyServerChallenge(SERVER_CHALLENGE, "");
    box.generateClientChallenge();
    box.generateClientDone(); // before the server response was checked
    EXPECT_EQ("VerRequest:", listener.calls.back());
    EXPECT_EQ(PinAuthenticationBox::FAIL, box.getCurrentState());
    // The first call after FAIL only resets the box to NOT_AUTH and reports failure; repeating it
    // with the same input succeeds.
    box.verifyServerChallenge(SERVER_CHALLENGE, "");
    EXPECT_EQ("ServerChallenge:false", listener.calls.back());
    EXPECT_EQ(PinAuthenticationBox::NOT_AUTH, box.getCurrentState());
    box.verifyServerChallenge(SERVER_CHALLENGE, "");
    EXPECT_EQ("ServerChallenge:true", listener.calls.back());
}

TEST_F(PinBoxTest, RealRandomClientAndServerAgree)
{
    RecordingBoxListener clientListener;
    RecordingBoxListener serverListener;
    // The second provider's constructor output is captured and dropped, as in SetUp.
    testing::internal::CaptureStdout();
    RecordsProvider serverProvider;
    testing::internal::GetCapturedStdout();
    PinAuthenticationBox client(provider.get());
    PinAuthenticationBox server(&serverProvider);
    client.addListener(&clientListener);
    server.addListener(&serverListener);

    server.generateServerChallenge();
    // The fields each side generated are read back from what its listener last saw and handed to
    // the other side, so messages travel in protocol order.
    client.verifyServerChallenge(serverListener.lastMap["serverChallenge"], "");
    client.generateClientChallenge();
    server.verifyClientChallenge("", clientListener.lastMap["clientChallenge"], "",
                                 clientListener.lastMap["messageAuth"]);
    server.generateServerResponse();
    client.verifyServerResponse(serverListener.lastMap["messageAuth"], "", "");
    // The records on both sides agree up to the second line feed: "a\nb\nverify\n" is cut to
    // "a\nb\n", and "c\nd\ne\n" to "c\nd\n".
    provider->outgoing = "a\nb\n";
    serverProvider.incoming = "a\nb\nverify\n";
    client.generateClientDone();
    server.verifyClientDone(clientListener.lastText);
    serverProvider.outgoing = "c\nd\n";
    provider->incoming = "c\nd\ne\n";
    server.generateServerDone();
    client.verifyServerDone(serverListener.lastText);
    // The client's even-numbered calls are its three verifications; the odd ones hold the messages
    // it sent.
    EXPECT_EQ((Calls{"ServerChallenge:true", "ServerResponse:true", "ServerDone:true"}),
              (Calls{clientListener.calls[0], clientListener.calls[2], clientListener.calls[4]}));
    EXPECT_EQ("ClientChallenge:true", serverListener.calls[1]);
    EXPECT_EQ("ClientDone:true", serverListener.calls[3]);
    EXPECT_EQ(PinAuthenticationBox::AUTH, client.getCurrentState());
    EXPECT_EQ(PinAuthenticationBox::AUTH, server.getCurrentState());
}

TEST(PinTranscriptTest, CutsAfterTheSecondLineFeed)
{
    struct Case
    {
        std::string record;
        std::string transcript;
    };
    // Traced: text past the second line feed is dropped, a single line feed loses only the tail
    // after it, and with none or an empty record a line feed is appended. The last record's
    // six-byte prefix holds zero bytes and one line feed; it is built with explicit lengths so the
    // zeros stay, and the cut falls after "x".
    const Case cases[] = {
        {"a\nb\nc\n", "a\nb\n"},
        {"only one\n tail", "only one\n"},
        {"none", "none\n"},
        {"", "\n"},
        {std::string("\x00\x01\x00\x00\x00\x0a", 6) + "x\ny", std::string("\x00\x01\x00\x00\x00\x0a", 6) + "x\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.transcript, PinAuthenticationBox::transcriptUpToSecondLineFeed(c.record));
}
