#pragma once

#include "unifiedprotocol/auth/AbstractAuthenticationBox.h"

#include <array>
#include <map>
#include <string>

class CryptoProvider;

// The method "pa": each end proves knowledge of the PIN with HMAC-SHA256 over
// two fresh 32-byte challenges, then signs the bytes it sent on the control
// channel with a session key derived from the PIN. Every MAC is computed by
// the crypto provider and returns through HMACEvent. The PIN itself is wiped
// as soon as its key is derived; it is never logged or sent.
class PinAuthenticationBox : public AbstractAuthenticationBox
{
public:
    enum State : unsigned char {
        NOT_AUTH = 0,
        AUTH_NEG_RES_SEND = 1,
        AUTH_NEG_RES_REC = 2,
        AUTH_PER_REQ_SEND = 3,
        AUTH_PER_REQ_REC = 4,
        AUTH_PER_RES_SEND = 5,
        AUTH_PER_RES_REC = 6,
        AUTH_VER_REQ_SEND = 7,
        AUTH_VER_REQ_REC = 8,
        AUTH_VER_RES_SEND = 9,
        AUTH_VER_RES_REC = 10,
        AUTH = 11,
        FAIL = 12,
        STATE_COUNT = 13,
    };

    static constexpr size_t CHALLENGE_LENGTH = 32;
    static constexpr size_t MAC_LENGTH = 32;

    // The provider is not owned; the box becomes its listener.
    explicit PinAuthenticationBox(CryptoProvider* provider);
    ~PinAuthenticationBox() override;

    void ECDSAEvent(CallbackStates state, std::string signature) override;
    void HMACEvent(CallbackStates state, std::string mac) override;
    void sessionVerificationKeyEvent(CallbackStates state, std::string key) override;

    // Client role, in protocol order.
    void verifyServerChallenge(std::string serverChallenge, std::string messageAuth) override;
    void generateClientChallenge() override;
    void verifyServerResponse(std::string messageAuth, std::string serverCertificate,
                              std::string serverSignature) override;
    void generateClientDone() override;
    void verifyServerDone(std::string serverAuthVerify) override;

    // Server role, in protocol order.
    void generateServerChallenge() override;
    void verifyClientChallenge(std::string clientCertificate, std::string clientChallenge, std::string clientSignature,
                               std::string messageAuth) override;
    void generateServerResponse() override;
    void verifyClientDone(std::string clientAuthVerify) override;
    void generateServerDone() override;

    const AuthenticationStateHandler* getStateMap() override;

    // The record up to and including its second line feed (what the peer had
    // sent when it signed); the whole record plus one line feed without any.
    static std::string transcriptUpToSecondLineFeed(const std::string& record);

protected:
    // Fills a fresh challenge from OpenSSL's generator; false when it fails.
    // A seam for tests that need known challenges.
    virtual bool drawChallenge(std::array<unsigned char, CHALLENGE_LENGTH>& challenge);

private:
    void STATE_notAuth(EventData* data);
    void STATE_authNeqResSend(EventData* data);
    void STATE_authNeqResRec(EventData* data);
    void STATE_authPerReqSend(EventData* data);
    void STATE_authPerReqRec(EventData* data);
    void STATE_authPerResSend(EventData* data);
    void STATE_authPerResRec(EventData* data);
    void STATE_authVerReqSend(EventData* data);
    void STATE_authVerReqRec(EventData* data);
    void STATE_authVerResSend(EventData* data);
    void STATE_authVerResRec(EventData* data);
    void STATE_auth(EventData* data);
    void STATE_fail(EventData* data);

    bool derivePinKey();
    bool deriveSessionKey();
    void requestMac(const std::string& key, const std::string& bytes, CallbackStates step);
    std::string challenges(const std::array<unsigned char, CHALLENGE_LENGTH>& first,
                           const std::array<unsigned char, CHALLENGE_LENGTH>& second) const;

    CryptoProvider* m_provider;
    std::array<unsigned char, CHALLENGE_LENGTH> m_serverChallenge{};
    std::array<unsigned char, CHALLENGE_LENGTH> m_clientChallenge{};
    std::map<std::string, std::string> m_negotiateReply;
    std::map<std::string, std::string> m_performRequest;
    std::map<std::string, std::string> m_performReply;
    std::string m_receivedClientMessageAuth;
    std::string m_receivedServerMessageAuth;
    std::string m_sessionKey;
    std::string m_pinKey;
    std::string m_receivedClientAuthVerify;
    std::string m_receivedServerAuthVerify;
};
