/*
 * Declares the null box: its nine states, its overrides of the crypto callbacks and protocol
 * operations, and one private handler per state, which getStateMap lists in state order.
 */
#pragma once

#include "unifiedprotocol/auth/AbstractAuthenticationBox.h"

// The method "null": no secret and no challenge; both ends only walk through
// the verify exchange. A box sends "OK" where a text is due and accepts only
// empty texts, which is what the authentication module hands it.
class NullAuthenticationBox : public AbstractAuthenticationBox
{
public:
    // Values are indexes into getStateMap's array, so they stay contiguous from 0, and STATE_COUNT
    // equals the number of handlers.
    enum State : unsigned char {
        NOT_AUTH = 0,
        AUTH_NEG_RES_SEND = 1,
        AUTH_NEG_RES_REC = 2,
        AUTH_VER_REQ_SEND = 3,
        AUTH_VER_REQ_REC = 4,
        AUTH_VER_RES_SEND = 5,
        AUTH_VER_RES_REC = 6,
        // Reached only through internalEvent after the verify exchange, never through a transition
        // row.
        AUTH = 7,
        FAIL = 8,
        STATE_COUNT = 9,
    };

    NullAuthenticationBox();

    void ECDSAEvent(CallbackStates state, std::string signature) override;
    void HMACEvent(CallbackStates state, std::string mac) override;
    void sessionVerificationKeyEvent(CallbackStates state, std::string key) override;

    void generateServerChallenge() override;
    void generateClientDone() override;
    void generateServerDone() override;
    // These two, verifyClientChallenge and verifyServerResponse do nothing: the null method has no
    // challenge or certificate exchange, so they neither move the state nor call the listener.
    void generateClientChallenge() override;
    void generateServerResponse() override;
    void verifyClientDone(std::string clientAuthVerify) override;
    void verifyServerDone(std::string serverAuthVerify) override;
    void verifyServerChallenge(std::string serverChallenge, std::string messageAuth) override;
    void verifyClientChallenge(std::string clientCertificate, std::string clientChallenge, std::string clientSignature,
                               std::string messageAuth) override;
    void verifyServerResponse(std::string messageAuth, std::string serverCertificate,
                              std::string serverSignature) override;
    const AuthenticationStateHandler* getStateMap() override;

private:
    void STATE_notAuth(EventData* data);
    void STATE_authNeqResSend(EventData* data);
    void STATE_authNeqResRec(EventData* data);
    void STATE_authVerReqSend(EventData* data);
    void STATE_authVerReqRec(EventData* data);
    void STATE_authVerResSend(EventData* data);
    void STATE_authVerResRec(EventData* data);
    void STATE_auth(EventData* data);
    void STATE_fail(EventData* data);
};
