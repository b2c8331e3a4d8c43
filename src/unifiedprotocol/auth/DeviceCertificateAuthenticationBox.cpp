/*
 * Runs the device-certificate handshake for either role as a table-driven state machine. Each
 * public step checks its transition row, stores or builds message fields, and asks the crypto
 * provider for a signature, a key or a MAC. The provider answers through ECDSAEvent,
 * sessionVerificationKeyEvent and HMACEvent, possibly before the request returns. HMACEvent
 * accepts a result only in the state its step waits in, then finishes the step by handing the
 * listener a message body or a verdict. Signatures bind both challenges in role order, and the
 * final MACs use a session key over recorded traffic. Any failure enters the failed state and
 * answers the listener with an empty body, empty text or false.
 */
#include "unifiedprotocol/auth/DeviceCertificateAuthenticationBox.h"

#include "common/Sha256.h"
#include "unifiedprotocol/auth/AuthenticationBoxEventListener.h"
#include "unifiedprotocol/auth/EventData.h"
#include "unifiedprotocol/crypto/CryptUtils.h"
#include "unifiedprotocol/crypto/CryptoProvider.h"
#include "unifiedprotocol/crypto/SecureWipe.h"
#include "unifiedprotocol/crypto/Verifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace
{

using Box = DeviceCertificateAuthenticationBox;
// One entry per state; every transition row and the handler map have this length.
constexpr size_t N = Box::STATE_COUNT;

// Each row pairs a current state with the state its step leads to, and runTransition checks it at
// that step. This step starts from NOT_AUTH or repeats while in AUTH_NEG_RES_SEND, so the server
// can draw a fresh challenge again.
constexpr auto ROW_GENERATE_SERVER_CHALLENGE =
    Box::makeRow<N>({{Box::NOT_AUTH, Box::AUTH_NEG_RES_SEND}, {Box::AUTH_NEG_RES_SEND, Box::AUTH_NEG_RES_SEND}});
// The other rows each allow one starting state. Server steps must therefore run in this order:
// challenge, client challenge check, response, client done check, done. The client steps mirror
// that order.
constexpr auto ROW_VERIFY_SERVER_CHALLENGE = Box::makeRow<N>({{Box::NOT_AUTH, Box::AUTH_NEG_RES_REC}});
constexpr auto ROW_GENERATE_CLIENT_CHALLENGE = Box::makeRow<N>({{Box::AUTH_NEG_RES_REC, Box::AUTH_PER_REQ_SEND}});
constexpr auto ROW_VERIFY_CLIENT_CHALLENGE = Box::makeRow<N>({{Box::AUTH_NEG_RES_SEND, Box::AUTH_PER_REQ_REC}});
constexpr auto ROW_GENERATE_SERVER_RESPONSE = Box::makeRow<N>({{Box::AUTH_PER_REQ_REC, Box::AUTH_PER_RES_SEND}});
constexpr auto ROW_VERIFY_SERVER_RESPONSE = Box::makeRow<N>({{Box::AUTH_PER_REQ_SEND, Box::AUTH_PER_RES_REC}});
constexpr auto ROW_GENERATE_CLIENT_DONE = Box::makeRow<N>({{Box::AUTH_PER_RES_REC, Box::AUTH_VER_REQ_SEND}});
constexpr auto ROW_VERIFY_CLIENT_DONE = Box::makeRow<N>({{Box::AUTH_PER_RES_SEND, Box::AUTH_VER_REQ_REC}});
constexpr auto ROW_GENERATE_SERVER_DONE = Box::makeRow<N>({{Box::AUTH_VER_REQ_REC, Box::AUTH_VER_RES_SEND}});
constexpr auto ROW_VERIFY_SERVER_DONE = Box::makeRow<N>({{Box::AUTH_VER_REQ_SEND, Box::AUTH_VER_RES_REC}});

// Keys of the message bodies stored in the maps that are handed to the listener.
const char* const SERVER_CHALLENGE = "serverChallenge";
const char* const CLIENT_CHALLENGE = "clientChallenge";
const char* const CLIENT_CERTIFICATE = "clientCertificate";
const char* const CLIENT_SIGNATURE = "clientSignature";
const char* const SERVER_CERTIFICATE = "serverCertificate";
const char* const SERVER_SIGNATURE = "serverSignature";
const char* const MESSAGE_AUTH = "messageAuth";

// The server's MAC of its challenge carries the value 0.
const CallbackStates CALLBACK_SERVER_CHALLENGE_AUTH = CALLBACK_NONE;

// Accepts a null event pointer, so state handlers can run without event data.
void markSuccess(EventData* data, bool success)
{
    if (data)
        data->success = success;
}

// A MAC counts only as Base64 of exactly 32 bytes: two empty texts never match.
bool isUsableMac(const std::string& mac)
{
    return CryptUtils::base64decode(mac).size() == Box::MAC_LENGTH;
}

// Both texts must decode to exactly MAC_LENGTH bytes before the constant-time comparison. A
// wrong-length or undecodable MAC therefore fails instead of matching a prefix.
bool macsMatch(const std::string& computed, const std::string& received)
{
    const std::string a = CryptUtils::base64decode(computed);
    const std::string b = CryptUtils::base64decode(received);
    if (a.size() != Box::MAC_LENGTH || b.size() != Box::MAC_LENGTH)
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), Box::MAC_LENGTH) == 0;
}

// Fills challenge only when the decoded text is exactly CHALLENGE_LENGTH bytes. Otherwise it
// returns false and leaves challenge unchanged.
bool decodeChallenge(const std::string& text, std::array<unsigned char, Box::CHALLENGE_LENGTH>& challenge)
{
    const std::string raw = CryptUtils::base64decode(text);
    if (raw.size() != Box::CHALLENGE_LENGTH)
        return false;
    std::copy(raw.begin(), raw.end(), challenge.begin());
    return true;
}

// Raw concatenation of 2 × CHALLENGE_LENGTH bytes. The argument order decides which challenge
// comes first, and signer and verifier must use the same order.
std::string joined(const std::array<unsigned char, Box::CHALLENGE_LENGTH>& first,
                   const std::array<unsigned char, Box::CHALLENGE_LENGTH>& second)
{
    std::string bytes(first.begin(), first.end());
    bytes.append(second.begin(), second.end());
    return bytes;
}

// The state in which a step waits for its result; anything else is late, repeated or foreign.
unsigned char stateAwaiting(CallbackStates step)
{
    // Each provider step maps to the state entered by the transition that started it.
    switch (step) {
    case CALLBACK_NONE:
        // The server's own negotiation MAC is requested under CALLBACK_NONE, through
        // CALLBACK_SERVER_CHALLENGE_AUTH.
        return Box::AUTH_NEG_RES_SEND;
    case CALLBACK_CHECK_SERVER_CHALLENGE_AUTH:
        return Box::AUTH_NEG_RES_REC;
    case CALLBACK_PERFORM_REQUEST_AUTH:
        return Box::AUTH_PER_REQ_SEND;
    case CALLBACK_CHECK_CLIENT_AUTH:
        return Box::AUTH_PER_REQ_REC;
    case CALLBACK_PERFORM_REPLY_AUTH:
        return Box::AUTH_PER_RES_SEND;
    case CALLBACK_CHECK_SERVER_AUTH:
        return Box::AUTH_PER_RES_REC;
    case CALLBACK_CLIENT_AUTH_VERIFY:
        return Box::AUTH_VER_REQ_SEND;
    case CALLBACK_CHECK_CLIENT_AUTH_VERIFY:
        return Box::AUTH_VER_REQ_REC;
    case CALLBACK_SERVER_AUTH_VERIFY:
        return Box::AUTH_VER_RES_SEND;
    case CALLBACK_CHECK_SERVER_AUTH_VERIFY:
        return Box::AUTH_VER_RES_REC;
    // Unknown steps map to STATE_COUNT, which no state equals, so HMACEvent drops their results.
    default:
        return Box::STATE_COUNT;
    }
}

} // namespace

// Creates the verifier and registers the box as the provider's listener. With a null provider,
// each MAC request reports an empty MAC at once, and certificate-based steps find no certificate,
// so every step fails.
DeviceCertificateAuthenticationBox::DeviceCertificateAuthenticationBox(CryptoProvider* provider)
    : AbstractAuthenticationBox(STATE_COUNT), m_provider(provider), m_verifier(new Verifier)
{
    if (m_provider)
        m_provider->setListener(this);
}

// Wipes the challenges and the session key before the object's memory is released.
DeviceCertificateAuthenticationBox::~DeviceCertificateAuthenticationBox()
{
    OPENSSL_cleanse(m_serverChallenge.data(), m_serverChallenge.size());
    OPENSSL_cleanse(m_clientChallenge.data(), m_clientChallenge.size());
    secureWipe(m_sessionKey);
}

// Handlers indexed by state: the first entry is the starting state, the ten that follow are steps
// in progress, then come authenticated and failed. The table must follow the order of the state
// values.
const AuthenticationStateHandler* DeviceCertificateAuthenticationBox::getStateMap()
{
    static const AuthenticationStateHandler map[STATE_COUNT] = {
        static_cast<AuthenticationStateHandler>(&Box::STATE_notAuth),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_working),
        static_cast<AuthenticationStateHandler>(&Box::STATE_auth),
        static_cast<AuthenticationStateHandler>(&Box::STATE_fail),
    };
    return map;
}

void DeviceCertificateAuthenticationBox::STATE_notAuth(EventData*)
{
}
// While a step is in progress, any event data is marked successful; STATE_fail marks it
// unsuccessful instead.
void DeviceCertificateAuthenticationBox::STATE_working(EventData* data)
{
    markSuccess(data, true);
}
void DeviceCertificateAuthenticationBox::STATE_auth(EventData*)
{
}
void DeviceCertificateAuthenticationBox::STATE_fail(EventData* data)
{
    markSuccess(data, false);
}

bool DeviceCertificateAuthenticationBox::drawChallenge(std::array<unsigned char, CHALLENGE_LENGTH>& challenge)
{
    // RAND_bytes returns 1 only when it produced the bytes; any other value counts as failure.
    return RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) == 1;
}

// The provider may answer before this returns and the listener may then end
// the attempt, so callers touch no member after a request.
void DeviceCertificateAuthenticationBox::requestMac(const std::string* key, const std::string& bytes,
                                                    CallbackStates step)
{
    // A missing provider, or input longer than INT_MAX bytes, reports an empty MAC at once. An
    // empty MAC never decodes to MAC_LENGTH bytes, so HMACEvent then fails the step.
    if (!m_provider || bytes.size() > static_cast<size_t>(INT_MAX)) {
        HMACEvent(step, std::string());
        return;
    }
    // The provider takes a mutable byte pointer, so the input is copied into a local buffer
    // instead of passing the const reference.
    std::string buffer(bytes);
    auto* data = reinterpret_cast<unsigned char*>(&buffer[0]);
    // A key is given only for the session-key MACs of the done steps; the other MACs go through
    // hmacSign without a key argument.
    if (key)
        m_provider->hmacSignWithKey(*key, data, static_cast<int>(buffer.size()), step);
    else
        m_provider->hmacSign(data, static_cast<int>(buffer.size()), step);
}

bool DeviceCertificateAuthenticationBox::requestNegotiationMac(CallbackStates step)
{
    // Both roles compute the MAC over the raw server challenge bytes. The server's result becomes
    // messageAuth, and the client compares its own result against the received one.
    requestMac(nullptr, std::string(m_serverChallenge.begin(), m_serverChallenge.end()), step);
    return true;
}

bool DeviceCertificateAuthenticationBox::peerSignatureHolds(const std::string& certificate,
                                                            const std::string& signature,
                                                            const std::string& signedBytes)
{
    // The certificate arrives as Base64 of PEM text and the root comes from the provider. An empty
    // certificate, root or signature fails before the verifier is touched.
    const std::string pem = CryptUtils::base64decode(certificate);
    const std::string root = m_provider ? m_provider->getCaCert() : std::string();
    if (pem.empty() || root.empty() || signature.empty())
        return false;
    // Clears any certificate loaded by an earlier check before loading this one.
    m_verifier->cleanup();
    if (!m_verifier->loadCertFromMemory(pem.c_str()))
        return false;
    unsigned int reason = 0;
    const bool ok = m_verifier->verify(reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size(),
                                       reinterpret_cast<const unsigned char*>(signature.c_str()),
                                       reinterpret_cast<const unsigned char*>(root.c_str()), &reason);
    // Success needs both a true result and a zero reason code.
    return ok && reason == 0;
}

// --- failing a step ---

void DeviceCertificateAuthenticationBox::failNegotiation()
{
    // Each fail helper first moves the box to the failed state. It then gives the listener the
    // negative form of what its step would send: an empty body, empty text or false.
    internalEvent(FAIL);
    if (auto* out = listener())
        out->sendAuthenticationNegReply({});
}
void DeviceCertificateAuthenticationBox::failVerifyServerChallenge()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->verifyServerChallengeSlot(false);
}
void DeviceCertificateAuthenticationBox::failPerformRequest()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->sendAuthenticationPerRequest({});
}
void DeviceCertificateAuthenticationBox::failVerifyServerResponse()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->verifyServerResponseSlot(false);
}
void DeviceCertificateAuthenticationBox::failClientDone()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->sendAuthenticationVerRequest(std::string());
}
void DeviceCertificateAuthenticationBox::failVerifyServerDone()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->verifyServerDoneSlot(false);
}
void DeviceCertificateAuthenticationBox::failVerifyClientChallenge()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->verifyClientChallengeSlot(false);
}
void DeviceCertificateAuthenticationBox::failPerformReply()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->sendAuthenticationPerformReply({});
}
void DeviceCertificateAuthenticationBox::failVerifyClientDone()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->verifyClientDoneSlot(false);
}
void DeviceCertificateAuthenticationBox::failServerDone()
{
    internalEvent(FAIL);
    if (auto* out = listener())
        out->sendAuthenticationVerReply(std::string());
}

// --- provider results ---

void DeviceCertificateAuthenticationBox::ECDSAEvent(CallbackStates state, std::string signature)
{
    // Client perform request: the signature must decode and the stored certificate must be
    // non-empty. The MAC then covers the decoded signature, the decoded certificate and the raw
    // client challenge, in that order, which the server rebuilds in verifyClientChallenge. A
    // signature for any other step or state is ignored.
    if (state == CALLBACK_PERFORM_REQUEST_AUTH && currentState == AUTH_PER_REQ_SEND) {
        const std::string raw = CryptUtils::base64decode(signature);
        const std::string certificate = CryptUtils::base64decode(m_performRequest[CLIENT_CERTIFICATE]);
        if (raw.empty() || certificate.empty()) {
            failPerformRequest();
            return;
        }
        // The Base64 signature is stored as received, so the body carries it unchanged.
        m_performRequest[CLIENT_SIGNATURE] = signature;
        requestMac(nullptr, raw + certificate + std::string(m_clientChallenge.begin(), m_clientChallenge.end()),
                   CALLBACK_PERFORM_REQUEST_AUTH);
    } else if (state == CALLBACK_PERFORM_REPLY_AUTH && currentState == AUTH_PER_RES_SEND) {
        const std::string raw = CryptUtils::base64decode(signature);
        const std::string certificate = CryptUtils::base64decode(m_performReply[SERVER_CERTIFICATE]);
        if (raw.empty() || certificate.empty()) {
            failPerformReply();
            return;
        }
        m_performReply[SERVER_SIGNATURE] = signature;
        requestMac(nullptr, raw + certificate, CALLBACK_PERFORM_REPLY_AUTH);
    }
}

void DeviceCertificateAuthenticationBox::sessionVerificationKeyEvent(CallbackStates state, std::string key)
{
    // Only accepted while the client's done step waits for its key. A key that does not decode to
    // MAC_LENGTH bytes fails the step.
    if (state != CALLBACK_CLIENT_AUTH_VERIFY || currentState != AUTH_VER_REQ_SEND)
        return;
    if (CryptUtils::base64decode(key).size() != MAC_LENGTH) {
        failClientDone();
        return;
    }
    // The previous key is wiped before the new one replaces it.
    secureWipe(m_sessionKey);
    m_sessionKey = std::move(key);
    // The client's verify MAC covers everything recorded as sent, keyed with the session key. The
    // server checks it against what it recorded as received.
    const std::string record = m_provider ? m_provider->getRecordedOutgoingData() : std::string();
    requestMac(&m_sessionKey, record, CALLBACK_CLIENT_AUTH_VERIFY);
}

void DeviceCertificateAuthenticationBox::HMACEvent(CallbackStates state, std::string mac)
{
    // A result that does not belong to the step in progress, such as a repeated or late answer, is
    // dropped without changing state.
    if (currentState != stateAwaiting(state))
        return;
    AuthenticationBoxEventListener* out = listener();
    switch (state) {
    case CALLBACK_NONE: { // the server's negotiation reply
        if (!isUsableMac(mac)) {
            failNegotiation();
            return;
        }
        m_negotiateReply[MESSAGE_AUTH] = mac;
        // The listener receives a local copy of the body, not the member map.
        const std::map<std::string, std::string> body = m_negotiateReply;
        if (out)
            out->sendAuthenticationNegReply(body);
        return;
    }
    case CALLBACK_CHECK_SERVER_CHALLENGE_AUTH:
        // The client's MAC over the decoded server challenge must equal the messageAuth from the
        // negotiation reply.
        if (!macsMatch(mac, m_receivedNegotiationAuth)) {
            failVerifyServerChallenge();
            return;
        }
        if (out)
            out->verifyServerChallengeSlot(true);
        return;
    case CALLBACK_PERFORM_REQUEST_AUTH: {
        if (!isUsableMac(mac)) {
            failPerformRequest();
            return;
        }
        m_performRequest[MESSAGE_AUTH] = mac;
        const std::map<std::string, std::string> body = m_performRequest;
        if (out)
            out->sendAuthenticationPerRequest(body);
        return;
    }
    // Both checks must hold: the MAC over signature, certificate and client challenge, and the
    // signature over server challenge then client challenge, verified against the provider's CA
    // root.
    case CALLBACK_CHECK_CLIENT_AUTH:
        // The client signs the server challenge first.
        if (!macsMatch(mac, m_receivedPerformRequestAuth) ||
            !peerSignatureHolds(m_clientCertificate, m_clientSignature, joined(m_serverChallenge, m_clientChallenge))) {
            failVerifyClientChallenge();
            return;
        }
        if (out)
            out->verifyClientChallengeSlot(true);
        return;
    case CALLBACK_PERFORM_REPLY_AUTH: {
        if (!isUsableMac(mac)) {
            failPerformReply();
            return;
        }
        m_performReply[MESSAGE_AUTH] = mac;
        const std::map<std::string, std::string> body = m_performReply;
        if (out)
            out->sendAuthenticationPerformReply(body);
        return;
    }
    // The MAC over signature and certificate must match first. Then the server's signature over
    // client challenge then server challenge is checked with its certificate.
    case CALLBACK_CHECK_SERVER_AUTH:
        // The server signs the client challenge first.
        if (!macsMatch(mac, m_receivedPerformReplyAuth) ||
            !peerSignatureHolds(m_serverCertificate, m_serverSignature, joined(m_clientChallenge, m_serverChallenge))) {
            failVerifyServerResponse();
            return;
        }
        if (out)
            out->verifyServerResponseSlot(true);
        return;
    // The client's verify MAC goes out here, but the client is authenticated only once the
    // server's verify value matches.
    case CALLBACK_CLIENT_AUTH_VERIFY:
        if (!isUsableMac(mac)) {
            failClientDone();
            return;
        }
        if (out)
            out->sendAuthenticationVerRequest(mac);
        return;
    case CALLBACK_CHECK_CLIENT_AUTH_VERIFY:
        if (!macsMatch(mac, m_receivedClientAuthVerify)) {
            failVerifyClientDone();
            return;
        }
        if (out)
            out->verifyClientDoneSlot(true);
        return;
    // The server enters the authenticated state before the listener call, so it is already final
    // whatever the listener does next.
    case CALLBACK_SERVER_AUTH_VERIFY:
        if (!isUsableMac(mac)) {
            failServerDone();
            return;
        }
        internalEvent(AUTH);
        if (out)
            out->sendAuthenticationVerReply(mac);
        return;
    case CALLBACK_CHECK_SERVER_AUTH_VERIFY:
        // Only a matching MAC ends authenticated.
        if (!macsMatch(mac, m_receivedServerAuthVerify)) {
            failVerifyServerDone();
            return;
        }
        internalEvent(AUTH);
        if (out)
            out->verifyServerDoneSlot(true);
        return;
    default:
        return;
    }
}

// --- server role ---

void DeviceCertificateAuthenticationBox::generateServerChallenge()
{
    // A refused transition answers with an empty reply and does not enter the failed state.
    if (!runTransition(ROW_GENERATE_SERVER_CHALLENGE.data())) {
        if (auto* out = listener())
            out->sendAuthenticationNegReply({});
        return;
    }
    if (!drawChallenge(m_serverChallenge)) {
        failNegotiation();
        return;
    }
    // The drawn challenge is also passed to RAND_seed as extra input to OpenSSL's pool.
    RAND_seed(m_serverChallenge.data(), static_cast<int>(m_serverChallenge.size()));
    // The negotiation body carries the challenge in Base64; HMACEvent adds messageAuth once the
    // MAC returns.
    m_negotiateReply[SERVER_CHALLENGE] = CryptUtils::base64encode(m_serverChallenge.data(), m_serverChallenge.size());
    if (!requestNegotiationMac(CALLBACK_SERVER_CHALLENGE_AUTH))
        failNegotiation();
}

void DeviceCertificateAuthenticationBox::verifyClientChallenge(std::string clientCertificate,
                                                               std::string clientChallenge, std::string clientSignature,
                                                               std::string messageAuth)
{
    if (m_provider)
        m_provider->stopRecordingIncomingData();
    if (!runTransition(ROW_VERIFY_CLIENT_CHALLENGE.data())) {
        if (auto* out = listener())
            out->verifyClientChallengeSlot(false);
        return;
    }
    // The received texts are stored first so that HMACEvent can check them when the MAC comes
    // back, which may be later.
    m_clientCertificate = clientCertificate;
    m_clientSignature = clientSignature;
    m_receivedPerformRequestAuth = messageAuth;
    const std::string signature = CryptUtils::base64decode(clientSignature);
    const std::string certificate = CryptUtils::base64decode(clientCertificate);
    // A challenge of the wrong length, or an empty decoded signature or certificate, fails before
    // any MAC is requested.
    if (!decodeChallenge(clientChallenge, m_clientChallenge) || signature.empty() || certificate.empty()) {
        failVerifyClientChallenge();
        return;
    }
    requestMac(nullptr, signature + certificate + std::string(m_clientChallenge.begin(), m_clientChallenge.end()),
               CALLBACK_CHECK_CLIENT_AUTH);
}

void DeviceCertificateAuthenticationBox::generateServerResponse()
{
    if (!runTransition(ROW_GENERATE_SERVER_RESPONSE.data())) {
        if (auto* out = listener())
            out->sendAuthenticationPerformReply({});
        return;
    }
    // A non-empty certificate implies a provider, so ecdsaSign below always has m_provider set.
    const std::string certificate = m_provider ? m_provider->getCertificate() : std::string();
    if (certificate.empty()) {
        failPerformReply();
        return;
    }
    m_performReply[SERVER_CERTIFICATE] = certificate;
    // The server signs client challenge then server challenge, the reverse of the client's order.
    // The signature comes back through ECDSAEvent.
    std::string bytes = joined(m_clientChallenge, m_serverChallenge);
    m_provider->ecdsaSign(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(bytes.size()),
                          CALLBACK_PERFORM_REPLY_AUTH);
}

void DeviceCertificateAuthenticationBox::verifyClientDone(std::string clientAuthVerify)
{
    // The client's verify value is checked over this record of received data, keyed with the
    // session key derived below.
    const std::string record = m_provider ? m_provider->getRecordedIncomingData() : std::string();
    if (m_provider)
        m_provider->stopRecordingIncomingData();
    if (!runTransition(ROW_VERIFY_CLIENT_DONE.data())) {
        if (auto* out = listener())
            out->verifyClientDoneSlot(false);
        return;
    }
    // Session key = Base64 of SHA-256(decoded shared secret + server challenge + client
    // challenge). The 32-byte digest becomes 44 characters, which is the MAC_LENGTH size the
    // client checks on its own key.
    std::string material = CryptUtils::base64decode(m_provider ? m_provider->getSharedSecret() : std::string());
    if (material.empty()) {
        failVerifyClientDone();
        return;
    }
    material += joined(m_serverChallenge, m_clientChallenge);
    unsigned char digest[32];
    // sha256_get takes an unsigned int length, so longer material is refused. The material is
    // wiped on both paths before the result is used.
    const bool hashed = material.size() <= UINT_MAX;
    if (hashed)
        sha256_get(digest, reinterpret_cast<const unsigned char*>(material.data()),
                   static_cast<unsigned int>(material.size()));
    secureWipe(material);
    if (!hashed) {
        failVerifyClientDone();
        return;
    }
    secureWipe(m_sessionKey);
    // The digest is encoded into the key, then cleansed from the stack.
    m_sessionKey = CryptUtils::base64encode(digest, sizeof digest);
    OPENSSL_cleanse(digest, sizeof digest);
    m_receivedClientAuthVerify = clientAuthVerify;
    requestMac(&m_sessionKey, record, CALLBACK_CHECK_CLIENT_AUTH_VERIFY);
}

void DeviceCertificateAuthenticationBox::generateServerDone()
{
    // The server's verify MAC covers what it recorded as sent, keyed with the session key from
    // verifyClientDone. The client recomputes it over what it received.
    const std::string record = m_provider ? m_provider->getRecordedOutgoingData() : std::string();
    if (m_provider)
        m_provider->stopRecordingOutgoingData();
    if (!runTransition(ROW_GENERATE_SERVER_DONE.data())) {
        if (auto* out = listener())
            out->sendAuthenticationVerReply(std::string());
        return;
    }
    requestMac(&m_sessionKey, record, CALLBACK_SERVER_AUTH_VERIFY);
}

// --- client role ---

void DeviceCertificateAuthenticationBox::verifyServerChallenge(std::string serverChallenge, std::string messageAuth)
{
    // A refused transition reports false without entering the failed state.
    if (!runTransition(ROW_VERIFY_SERVER_CHALLENGE.data())) {
        if (auto* out = listener())
            out->verifyServerChallengeSlot(false);
        return;
    }
    // The received MAC is kept for HMACEvent, which compares it with the client's own MAC over the
    // decoded challenge.
    m_receivedNegotiationAuth = messageAuth;
    if (!decodeChallenge(serverChallenge, m_serverChallenge)) {
        failVerifyServerChallenge();
        return;
    }
    if (!requestNegotiationMac(CALLBACK_CHECK_SERVER_CHALLENGE_AUTH))
        failVerifyServerChallenge();
}

void DeviceCertificateAuthenticationBox::generateClientChallenge()
{
    if (!runTransition(ROW_GENERATE_CLIENT_CHALLENGE.data())) {
        if (auto* out = listener())
            out->sendAuthenticationPerRequest({});
        return;
    }
    const std::string certificate = m_provider ? m_provider->getCertificate() : std::string();
    // Both a fresh challenge and a certificate are required, and a non-empty certificate means the
    // provider exists. The signature over server then client challenge comes back through
    // ECDSAEvent.
    if (!drawChallenge(m_clientChallenge) || certificate.empty()) {
        failPerformRequest();
        return;
    }
    m_performRequest[CLIENT_CERTIFICATE] = certificate;
    m_performRequest[CLIENT_CHALLENGE] = CryptUtils::base64encode(m_clientChallenge.data(), m_clientChallenge.size());
    std::string bytes = joined(m_serverChallenge, m_clientChallenge);
    m_provider->ecdsaSign(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(bytes.size()),
                          CALLBACK_PERFORM_REQUEST_AUTH);
}

void DeviceCertificateAuthenticationBox::verifyServerResponse(std::string messageAuth, std::string serverCertificate,
                                                              std::string serverSignature)
{
    if (m_provider)
        m_provider->stopRecordingIncomingData();
    if (!runTransition(ROW_VERIFY_SERVER_RESPONSE.data())) {
        if (auto* out = listener())
            out->verifyServerResponseSlot(false);
        return;
    }
    // The server's fields are kept so HMACEvent can check the MAC and then the signature with this
    // certificate.
    m_receivedPerformReplyAuth = messageAuth;
    m_serverCertificate = serverCertificate;
    m_serverSignature = serverSignature;
    const std::string signature = CryptUtils::base64decode(serverSignature);
    const std::string certificate = CryptUtils::base64decode(serverCertificate);
    if (signature.empty() || certificate.empty()) {
        failVerifyServerResponse();
        return;
    }
    // The MAC input is signature plus certificate only, matching what the server computed in
    // ECDSAEvent.
    requestMac(nullptr, signature + certificate, CALLBACK_CHECK_SERVER_AUTH);
}

void DeviceCertificateAuthenticationBox::generateClientDone()
{
    // Outgoing recording stops before the key is requested, so the record that
    // sessionVerificationKeyEvent MACs no longer changes.
    if (m_provider)
        m_provider->stopRecordingOutgoingData();
    if (!runTransition(ROW_GENERATE_CLIENT_DONE.data())) {
        if (auto* out = listener())
            out->sendAuthenticationVerRequest(std::string());
        return;
    }
    if (!m_provider) {
        failClientDone();
        return;
    }
    // The provider derives the session key from both raw challenges and answers through
    // sessionVerificationKeyEvent.
    m_provider->getVerifySessionKey(m_serverChallenge.data(), m_clientChallenge.data(), CALLBACK_CLIENT_AUTH_VERIFY);
}

void DeviceCertificateAuthenticationBox::verifyServerDone(std::string serverAuthVerify)
{
    const std::string record = m_provider ? m_provider->getRecordedIncomingData() : std::string();
    if (m_provider)
        m_provider->stopRecordingIncomingData();
    if (!runTransition(ROW_VERIFY_SERVER_DONE.data())) {
        if (auto* out = listener())
            out->verifyServerDoneSlot(false);
        return;
    }
    m_receivedServerAuthVerify = serverAuthVerify;
    // Uses the session key set in sessionVerificationKeyEvent; HMACEvent compares the result with
    // the server's verify value.
    requestMac(&m_sessionKey, record, CALLBACK_CHECK_SERVER_AUTH_VERIFY);
}
