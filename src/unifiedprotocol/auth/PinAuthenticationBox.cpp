/*
 * Runs PIN-based mutual authentication in either the client or the server role, one protocol step
 * per public method. Each step first asks runTransition to accept its row; it then stores
 * challenges or the peer's MACs and calls requestMac. The provider returns each MAC through
 * HMACEvent, which acts only while the box sits in the state that step left it in. The PIN key is
 * Base64 of SHA-256 over the PIN, and the session key is Base64 of SHA-256 over the 32 decoded
 * PIN-key bytes. The client runs verifyServerChallenge, generateClientChallenge,
 * verifyServerResponse, generateClientDone and verifyServerDone, and the server runs
 * generateServerChallenge, verifyClientChallenge, generateServerResponse, verifyClientDone and
 * generateServerDone; each row accepts only the state the previous step left.
 */
#include "unifiedprotocol/auth/PinAuthenticationBox.h"

#include "common/Sha256.h"
#include "unifiedprotocol/auth/AuthenticationBoxEventListener.h"
#include "unifiedprotocol/auth/EventData.h"
#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/CryptoProvider.h"
#include "unifiedprotocol/crypto/SecureWipe.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace
{

using Box = PinAuthenticationBox;
// Width of every transition row, one slot per state of the box.
constexpr size_t N = Box::STATE_COUNT;

// Each pair reads as a state the step may start from and the state it moves to. This row alone has
// two pairs, so generateServerChallenge may run again from AUTH_NEG_RES_SEND and draw a fresh
// challenge. Every other row accepts only the state left by the previous step of its role, and its
// target states are the ones stateAwaitingMac expects for the MAC that step requests.
constexpr auto ROW_GENERATE_SERVER_CHALLENGE =
    Box::makeRow<N>({{Box::NOT_AUTH, Box::AUTH_NEG_RES_SEND}, {Box::AUTH_NEG_RES_SEND, Box::AUTH_NEG_RES_SEND}});
constexpr auto ROW_VERIFY_SERVER_CHALLENGE = Box::makeRow<N>({{Box::NOT_AUTH, Box::AUTH_NEG_RES_REC}});
constexpr auto ROW_VERIFY_CLIENT_CHALLENGE = Box::makeRow<N>({{Box::AUTH_NEG_RES_SEND, Box::AUTH_PER_REQ_REC}});
constexpr auto ROW_GENERATE_CLIENT_CHALLENGE = Box::makeRow<N>({{Box::AUTH_NEG_RES_REC, Box::AUTH_PER_REQ_SEND}});
constexpr auto ROW_VERIFY_SERVER_RESPONSE = Box::makeRow<N>({{Box::AUTH_PER_REQ_SEND, Box::AUTH_PER_RES_REC}});
constexpr auto ROW_GENERATE_SERVER_RESPONSE = Box::makeRow<N>({{Box::AUTH_PER_REQ_REC, Box::AUTH_PER_RES_SEND}});
constexpr auto ROW_GENERATE_CLIENT_DONE = Box::makeRow<N>({{Box::AUTH_PER_RES_REC, Box::AUTH_VER_REQ_SEND}});
constexpr auto ROW_VERIFY_CLIENT_DONE = Box::makeRow<N>({{Box::AUTH_PER_RES_SEND, Box::AUTH_VER_REQ_REC}});
constexpr auto ROW_GENERATE_SERVER_DONE = Box::makeRow<N>({{Box::AUTH_VER_REQ_REC, Box::AUTH_VER_RES_SEND}});
constexpr auto ROW_VERIFY_SERVER_DONE = Box::makeRow<N>({{Box::AUTH_VER_REQ_SEND, Box::AUTH_VER_RES_REC}});

// Member names used in the negotiate reply and the perform request and reply maps.
const char* const CLIENT_CHALLENGE = "clientChallenge";
const char* const SERVER_CHALLENGE = "serverChallenge";
const char* const MESSAGE_AUTH = "messageAuth";

// State handlers may be called with no event data, so a null pointer is skipped.
void markSuccess(EventData* data, bool success)
{
    if (data)
        data->success = success;
}

// Base64 of SHA-256 over the bytes; empty when hashing fails.
std::string sha256Base64(const std::string& bytes)
{
    // sha256_get takes an unsigned int length. A longer input yields an empty string, which
    // derivePinKey and deriveSessionKey report as failure.
    if (bytes.size() > UINT_MAX)
        return std::string();
    unsigned char digest[32];
    sha256_get(digest, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    std::string text = CryptUtils::base64encode(digest, sizeof digest);
    // Wipes the raw digest from the stack once only its Base64 text is needed.
    OPENSSL_cleanse(digest, sizeof digest);
    return text;
}

// A usable MAC is Base64 of exactly 32 bytes; "ERROR" and empty texts are not.
bool isUsableMac(const std::string& mac)
{
    // The usable texts decode to exactly MAC_LENGTH (32) bytes; any other length, including empty
    // or undecodable input, is rejected.
    std::string raw = CryptUtils::base64decode(mac);
    return raw.size() == Box::MAC_LENGTH;
}

// Constant-time comparison of the decoded MACs.
bool macsMatch(const std::string& computed, const std::string& received)
{
    const std::string a = CryptUtils::base64decode(computed);
    const std::string b = CryptUtils::base64decode(received);
    // Both sides must decode to 32 bytes before CRYPTO_memcmp runs. Its running time does not
    // depend on where the bytes differ, and an empty received MAC never matches.
    if (a.size() != Box::MAC_LENGTH || b.size() != Box::MAC_LENGTH)
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), Box::MAC_LENGTH) == 0;
}

bool decodeChallenge(const std::string& text, std::array<unsigned char, Box::CHALLENGE_LENGTH>& challenge)
{
    // The target array is written only after the length check passes, so a bad text leaves the
    // previous challenge in place.
    const std::string raw = CryptUtils::base64decode(text);
    if (raw.size() != Box::CHALLENGE_LENGTH)
        return false;
    std::copy(raw.begin(), raw.end(), challenge.begin());
    return true;
}

// The state in which a step waits for its MAC; a result that arrives in any
// other state (late, repeated or foreign) is ignored.
unsigned char stateAwaitingMac(CallbackStates step)
{
    // Maps each MAC step to the state its requesting method moved into. STATE_COUNT is not a
    // state, so an unknown step never matches currentState.
    switch (step) {
    case CALLBACK_PERFORM_REQUEST_AUTH:
        return Box::AUTH_PER_REQ_SEND;
    case CALLBACK_CHECK_SERVER_AUTH:
        return Box::AUTH_PER_RES_REC;
    case CALLBACK_CLIENT_AUTH_VERIFY:
        return Box::AUTH_VER_REQ_SEND;
    case CALLBACK_CHECK_SERVER_AUTH_VERIFY:
        return Box::AUTH_VER_RES_REC;
    case CALLBACK_CHECK_CLIENT_AUTH:
        return Box::AUTH_PER_REQ_REC;
    case CALLBACK_PERFORM_REPLY_AUTH:
        return Box::AUTH_PER_RES_SEND;
    case CALLBACK_CHECK_CLIENT_AUTH_VERIFY:
        return Box::AUTH_VER_REQ_REC;
    case CALLBACK_SERVER_AUTH_VERIFY:
        return Box::AUTH_VER_RES_SEND;
    default:
        return Box::STATE_COUNT;
    }
}

} // namespace

// Registering as the provider's listener routes its HMAC results to HMACEvent. With a null
// provider, requestMac reports an empty MAC at once.
PinAuthenticationBox::PinAuthenticationBox(CryptoProvider* provider)
    : AbstractAuthenticationBox(STATE_COUNT), m_provider(provider)
{
    if (m_provider)
        m_provider->setListener(this);
}

PinAuthenticationBox::~PinAuthenticationBox()
{
    // Challenges and both derived keys are wiped so no PIN-derived material outlives the box.
    OPENSSL_cleanse(m_serverChallenge.data(), m_serverChallenge.size());
    OPENSSL_cleanse(m_clientChallenge.data(), m_clientChallenge.size());
    secureWipe(m_pinKey);
    secureWipe(m_sessionKey);
}

const AuthenticationStateHandler* PinAuthenticationBox::getStateMap()
{
    // Indexed by State value, so the entries must stay in the enum's order from NOT_AUTH (0) to
    // FAIL (12).
    static const AuthenticationStateHandler map[STATE_COUNT] = {
        static_cast<AuthenticationStateHandler>(&Box::STATE_notAuth),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authNeqResSend),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authNeqResRec),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authPerReqSend),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authPerReqRec),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authPerResSend),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authPerResRec),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authVerReqSend),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authVerReqRec),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authVerResSend),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authVerResRec),
        static_cast<AuthenticationStateHandler>(&Box::STATE_auth),
        static_cast<AuthenticationStateHandler>(&Box::STATE_fail),
    };
    return map;
}

// The start and final success states leave the event data unmarked.
void PinAuthenticationBox::STATE_notAuth(EventData*)
{
}
// Each intermediate state reports success to the caller of the transition; only STATE_fail reports
// false.
void PinAuthenticationBox::STATE_authNeqResSend(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authNeqResRec(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authPerReqSend(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authPerReqRec(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authPerResSend(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authPerResRec(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authVerReqSend(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authVerReqRec(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authVerResSend(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_authVerResRec(EventData* data)
{
    markSuccess(data, true);
}
void PinAuthenticationBox::STATE_auth(EventData*)
{
}
void PinAuthenticationBox::STATE_fail(EventData* data)
{
    markSuccess(data, false);
}

// This method uses HMAC alone, so signature and session-verification-key results are ignored.
void PinAuthenticationBox::ECDSAEvent(CallbackStates, std::string)
{
}
void PinAuthenticationBox::sessionVerificationKeyEvent(CallbackStates, std::string)
{
}

// Examples: "a\nb\nc" gives "a\nb\n"; "a\nb" gives "a\n"; "abc" gives "abc\n"; "" gives "\n".
std::string PinAuthenticationBox::transcriptUpToSecondLineFeed(const std::string& record)
{
    const size_t first = record.find('\n');
    if (first == std::string::npos)
        return record + '\n';
    const size_t second = record.find('\n', first + 1);
    if (second == std::string::npos)
        return record.substr(0, first + 1);
    return record.substr(0, second + 1);
}

bool PinAuthenticationBox::derivePinKey()
{
    // Every caller has already checked that listener() is not null. The old key is wiped before
    // being replaced, and the local PIN copy is wiped right after hashing.
    std::string pin = listener()->getPin();
    secureWipe(m_pinKey);
    m_pinKey = sha256Base64(pin);
    secureWipe(pin);
    return !m_pinKey.empty();
}

bool PinAuthenticationBox::deriveSessionKey()
{
    // A derived PIN key always decodes to 32 bytes. An empty or short key leaves m_sessionKey
    // empty, so this returns false.
    std::string pinKey = CryptUtils::base64decode(m_pinKey);
    secureWipe(m_sessionKey);
    if (pinKey.size() >= 32)
        m_sessionKey = sha256Base64(pinKey.substr(0, 32));
    secureWipe(pinKey);
    return !m_sessionKey.empty();
}

bool PinAuthenticationBox::drawChallenge(std::array<unsigned char, CHALLENGE_LENGTH>& challenge)
{
    // RAND_bytes returns 1 only when all 32 bytes were filled.
    return RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) == 1;
}

std::string PinAuthenticationBox::challenges(const std::array<unsigned char, CHALLENGE_LENGTH>& first,
                                             const std::array<unsigned char, CHALLENGE_LENGTH>& second) const
{
    // Order matters: the client's request MAC and the server's check of it use server then client
    // challenge, and the server's reply MAC and the client's check of it use client then server.
    std::string bytes(first.begin(), first.end());
    bytes.append(second.begin(), second.end());
    return bytes;
}

// The provider may answer before this returns and the listener may then end
// the attempt, so callers touch no member after requesting a MAC.
void PinAuthenticationBox::requestMac(const std::string& key, const std::string& bytes, CallbackStates step)
{
    // An absent provider, or input too long for the provider's int length, is answered
    // synchronously with an empty MAC. HMACEvent then treats it as unusable or as a mismatch.
    if (!m_provider || bytes.size() > static_cast<size_t>(INT_MAX)) {
        HMACEvent(step, std::string());
        return;
    }
    // The provider takes a non-const buffer, so a copy is passed rather than the caller's string.
    std::string buffer(bytes);
    m_provider->hmacSignWithKey(key, reinterpret_cast<unsigned char*>(&buffer[0]), static_cast<int>(buffer.size()),
                                step);
}

void PinAuthenticationBox::HMACEvent(CallbackStates state, std::string mac)
{
    AuthenticationBoxEventListener* out = listener();
    // A missing listener or a state mismatch drops the result. This covers answers arriving after
    // FAIL or after a later step.
    if (!out || currentState != stateAwaitingMac(state))
        return;
    switch (state) {
    case CALLBACK_PERFORM_REQUEST_AUTH: {
        // An unusable MAC moves the box to FAIL and still sends an empty request, so the listener
        // always gets an answer for this step.
        if (!isUsableMac(mac)) {
            internalEvent(FAIL);
            out->sendAuthenticationPerRequest({});
            return;
        }
        m_performRequest[MESSAGE_AUTH] = mac;
        // Sends a local copy of the request map, consistent with touching no member once the
        // listener takes over.
        const std::map<std::string, std::string> body = m_performRequest;
        out->sendAuthenticationPerRequest(body);
        return;
    }
    case CALLBACK_CHECK_SERVER_AUTH:
        // The comparison result goes to the listener, and the state stays AUTH_PER_RES_REC here.
        out->verifyServerResponseSlot(macsMatch(mac, m_receivedServerMessageAuth));
        return;
    case CALLBACK_CLIENT_AUTH_VERIFY:
        if (!isUsableMac(mac)) {
            internalEvent(FAIL);
            out->sendAuthenticationVerRequest(std::string());
            return;
        }
        out->sendAuthenticationVerRequest(mac);
        return;
    case CALLBACK_CHECK_SERVER_AUTH_VERIFY:
        // The client's last step: a match ends in AUTH, anything else in FAIL, before the listener
        // hears the outcome.
        if (macsMatch(mac, m_receivedServerAuthVerify)) {
            internalEvent(AUTH);
            out->verifyServerDoneSlot(true);
        } else {
            internalEvent(FAIL);
            out->verifyServerDoneSlot(false);
        }
        return;
    case CALLBACK_CHECK_CLIENT_AUTH:
        out->verifyClientChallengeSlot(macsMatch(mac, m_receivedClientMessageAuth));
        return;
    case CALLBACK_PERFORM_REPLY_AUTH: {
        if (!isUsableMac(mac)) {
            internalEvent(FAIL);
            out->sendAuthenticationPerformReply({});
            return;
        }
        m_performReply[MESSAGE_AUTH] = mac;
        const std::map<std::string, std::string> body = m_performReply;
        out->sendAuthenticationPerformReply(body);
        return;
    }
    case CALLBACK_CHECK_CLIENT_AUTH_VERIFY:
        out->verifyClientDoneSlot(macsMatch(mac, m_receivedClientAuthVerify));
        return;
    case CALLBACK_SERVER_AUTH_VERIFY:
        // The server moves to AUTH before sending its final MAC, so the box is authenticated even
        // if sending then fails.
        if (!isUsableMac(mac)) {
            internalEvent(FAIL);
            out->sendAuthenticationVerReply(std::string());
            return;
        }
        internalEvent(AUTH);
        out->sendAuthenticationVerReply(mac);
        return;
    default:
        return;
    }
}

void PinAuthenticationBox::verifyServerChallenge(std::string serverChallenge, std::string)
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    // A refused transition reports false without moving to FAIL, leaving the current state as it
    // was.
    if (!runTransition(ROW_VERIFY_SERVER_CHALLENGE.data())) {
        out->verifyServerChallengeSlot(false);
        return;
    }
    // A challenge that does not decode to 32 bytes, or a failed PIN hash, ends the attempt in
    // FAIL.
    if (!decodeChallenge(serverChallenge, m_serverChallenge) || !derivePinKey()) {
        internalEvent(FAIL);
        out->verifyServerChallengeSlot(false);
        return;
    }
    out->verifyServerChallengeSlot(true);
}

void PinAuthenticationBox::generateClientChallenge()
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    if (!runTransition(ROW_GENERATE_CLIENT_CHALLENGE.data())) {
        out->sendAuthenticationPerRequest({});
        return;
    }
    if (!drawChallenge(m_clientChallenge)) {
        internalEvent(FAIL);
        out->sendAuthenticationPerRequest({});
        return;
    }
    // Starts the request from an empty map, so only the new challenge and, later, its MAC are
    // sent.
    m_performRequest.clear();
    m_performRequest[CLIENT_CHALLENGE] = CryptUtils::base64encode(m_clientChallenge.data(), m_clientChallenge.size());
    // PIN-keyed MAC over server then client challenge; HMACEvent adds it under messageAuth and
    // sends the request.
    requestMac(m_pinKey, challenges(m_serverChallenge, m_clientChallenge), CALLBACK_PERFORM_REQUEST_AUTH);
}

void PinAuthenticationBox::verifyServerResponse(std::string messageAuth, std::string, std::string)
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    if (!runTransition(ROW_VERIFY_SERVER_RESPONSE.data())) {
        out->verifyServerResponseSlot(false);
        return;
    }
    m_receivedServerMessageAuth = messageAuth;
    requestMac(m_pinKey, challenges(m_clientChallenge, m_serverChallenge), CALLBACK_CHECK_SERVER_AUTH);
}

void PinAuthenticationBox::generateClientDone()
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    // The outgoing record is read before the transition and MAC'd whole with the session key.
    const std::string transcript = m_provider ? m_provider->getRecordedOutgoingData() : std::string();
    if (!runTransition(ROW_GENERATE_CLIENT_DONE.data())) {
        out->sendAuthenticationVerRequest(std::string());
        return;
    }
    // The client derives its session key here, from the PIN key made in verifyServerChallenge.
    if (!deriveSessionKey()) {
        internalEvent(FAIL);
        out->sendAuthenticationVerRequest(std::string());
        return;
    }
    requestMac(m_sessionKey, transcript, CALLBACK_CLIENT_AUTH_VERIFY);
}

void PinAuthenticationBox::verifyServerDone(std::string serverAuthVerify)
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    // Only the incoming record up to its second line feed is MAC'd, matching what the server had
    // sent when it computed its MAC.
    const std::string transcript =
        transcriptUpToSecondLineFeed(m_provider ? m_provider->getRecordedIncomingData() : std::string());
    if (!runTransition(ROW_VERIFY_SERVER_DONE.data())) {
        out->verifyServerDoneSlot(false);
        return;
    }
    m_receivedServerAuthVerify = serverAuthVerify;
    requestMac(m_sessionKey, transcript, CALLBACK_CHECK_SERVER_AUTH_VERIFY);
}

void PinAuthenticationBox::generateServerChallenge()
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    if (!runTransition(ROW_GENERATE_SERVER_CHALLENGE.data())) {
        out->sendAuthenticationNegReply({});
        return;
    }
    // A failed draw ends in FAIL and sends an empty negotiate reply.
    if (!drawChallenge(m_serverChallenge)) {
        internalEvent(FAIL);
        out->sendAuthenticationNegReply({});
        return;
    }
    RAND_seed(m_serverChallenge.data(), static_cast<int>(m_serverChallenge.size()));
    // The server derives the PIN key only after drawing its challenge, and the reply is sent only
    // once both succeeded.
    if (!derivePinKey()) {
        internalEvent(FAIL);
        out->sendAuthenticationNegReply({});
        return;
    }
    m_negotiateReply.clear();
    m_negotiateReply[SERVER_CHALLENGE] = CryptUtils::base64encode(m_serverChallenge.data(), m_serverChallenge.size());
    const std::map<std::string, std::string> body = m_negotiateReply;
    out->sendAuthenticationNegReply(body);
}

void PinAuthenticationBox::verifyClientChallenge(std::string, std::string clientChallenge, std::string,
                                                 std::string messageAuth)
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    if (!runTransition(ROW_VERIFY_CLIENT_CHALLENGE.data())) {
        out->verifyClientChallengeSlot(false);
        return;
    }
    if (!decodeChallenge(clientChallenge, m_clientChallenge)) {
        internalEvent(FAIL);
        out->verifyClientChallengeSlot(false);
        return;
    }
    m_receivedClientMessageAuth = messageAuth;
    requestMac(m_pinKey, challenges(m_serverChallenge, m_clientChallenge), CALLBACK_CHECK_CLIENT_AUTH);
}

void PinAuthenticationBox::generateServerResponse()
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    if (!runTransition(ROW_GENERATE_SERVER_RESPONSE.data())) {
        out->sendAuthenticationPerformReply({});
        return;
    }
    // The reply map is cleared; HMACEvent fills only its messageAuth member before sending.
    m_performReply.clear();
    requestMac(m_pinKey, challenges(m_clientChallenge, m_serverChallenge), CALLBACK_PERFORM_REPLY_AUTH);
}

void PinAuthenticationBox::verifyClientDone(std::string clientAuthVerify)
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    const std::string transcript =
        transcriptUpToSecondLineFeed(m_provider ? m_provider->getRecordedIncomingData() : std::string());
    if (!runTransition(ROW_VERIFY_CLIENT_DONE.data())) {
        out->verifyClientDoneSlot(false);
        return;
    }
    // The server derives its session key here; generateServerDone relies on it already being set.
    if (!deriveSessionKey()) {
        internalEvent(FAIL);
        out->verifyClientDoneSlot(false);
        return;
    }
    m_receivedClientAuthVerify = clientAuthVerify;
    requestMac(m_sessionKey, transcript, CALLBACK_CHECK_CLIENT_AUTH_VERIFY);
}

void PinAuthenticationBox::generateServerDone()
{
    AuthenticationBoxEventListener* out = listener();
    if (!out)
        return;
    // The outgoing record is captured before the transition and MAC'd whole with the session key
    // from verifyClientDone.
    const std::string transcript = m_provider ? m_provider->getRecordedOutgoingData() : std::string();
    if (!runTransition(ROW_GENERATE_SERVER_DONE.data())) {
        out->sendAuthenticationVerReply(std::string());
        return;
    }
    requestMac(m_sessionKey, transcript, CALLBACK_SERVER_AUTH_VERIFY);
}
