#pragma once

#include "unifiedprotocol/auth/AbstractAuthenticationBox.h"

#include <array>
#include <map>
#include <memory>
#include <string>

class CryptoProvider;
class Verifier;

// The method "dca": each end proves that it holds a device certificate issued
// under the common root by signing both fresh challenges with its key (ECDSA),
// binds certificate and signature to the session with a MAC under the shared
// secret, and both end with MACs over the control-channel bytes each side sent
// and received. Either role can be played. A peer certificate counts only when
// it chains to the provider's root certificate, which is the only trust anchor,
// so a self-signed peer is refused; every MAC must be a real 32-byte MAC.
class DeviceCertificateAuthenticationBox : public AbstractAuthenticationBox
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
    explicit DeviceCertificateAuthenticationBox(CryptoProvider* provider);
    ~DeviceCertificateAuthenticationBox() override;

    void ECDSAEvent(CallbackStates state, std::string signature) override;
    void HMACEvent(CallbackStates state, std::string mac) override;
    void sessionVerificationKeyEvent(CallbackStates state, std::string key) override;

    // Server role, in protocol order.
    void generateServerChallenge() override;
    void verifyClientChallenge(std::string clientCertificate, std::string clientChallenge, std::string clientSignature,
                               std::string messageAuth) override;
    void generateServerResponse() override;
    void verifyClientDone(std::string clientAuthVerify) override;
    void generateServerDone() override;

    // Client role, in protocol order.
    void verifyServerChallenge(std::string serverChallenge, std::string messageAuth) override;
    void generateClientChallenge() override;
    void verifyServerResponse(std::string messageAuth, std::string serverCertificate,
                              std::string serverSignature) override;
    void generateClientDone() override;
    void verifyServerDone(std::string serverAuthVerify) override;

    const AuthenticationStateHandler* getStateMap() override;

protected:
    // The MAC of the server challenge in the negotiation; the PIN variant keys
    // it with the PIN. False when it cannot be requested.
    virtual bool requestNegotiationMac(CallbackStates step);
    virtual bool drawChallenge(std::array<unsigned char, CHALLENGE_LENGTH>& challenge);

    void requestMac(const std::string* key, const std::string& bytes, CallbackStates step);

    CryptoProvider* m_provider;
    std::array<unsigned char, CHALLENGE_LENGTH> m_serverChallenge{};
    std::array<unsigned char, CHALLENGE_LENGTH> m_clientChallenge{};

private:
    void STATE_notAuth(EventData* data);
    void STATE_working(EventData* data);
    void STATE_auth(EventData* data);
    void STATE_fail(EventData* data);

    // Fails the step: the box enters the fail state and the listener hears "no".
    void failNegotiation();
    void failVerifyServerChallenge();
    void failPerformRequest();
    void failVerifyServerResponse();
    void failClientDone();
    void failVerifyServerDone();
    void failVerifyClientChallenge();
    void failPerformReply();
    void failVerifyClientDone();
    void failServerDone();
    // Loads the peer's certificate and checks its signature over `signed` and its chain to the root.
    bool peerSignatureHolds(const std::string& certificate, const std::string& signature,
                            const std::string& signedBytes);

    std::unique_ptr<Verifier> m_verifier;
    std::string m_sessionKey;
    std::map<std::string, std::string> m_negotiateReply;
    std::map<std::string, std::string> m_performRequest;
    std::map<std::string, std::string> m_performReply;
    std::string m_receivedClientAuthVerify;
    std::string m_receivedServerAuthVerify;
    std::string m_receivedNegotiationAuth;
    std::string m_receivedPerformRequestAuth;
    std::string m_receivedPerformReplyAuth;
    std::string m_clientCertificate;
    std::string m_serverCertificate;
    std::string m_serverSignature;
    std::string m_clientSignature;
};
