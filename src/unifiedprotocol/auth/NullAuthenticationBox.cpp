/*
 * Implements the null method's state machine. Each public operation first checks for a listener,
 * then runs its transition row through runTransition, and reports either the refusal or its result
 * to the listener. The client path is verifyServerChallenge, then generateClientDone, then
 * verifyServerDone. The server path is generateServerChallenge, then verifyClientDone, then
 * generateServerDone. Each path ends by entering AUTH through internalEvent, or FAIL when a
 * received verify text is not empty.
 */
#include "unifiedprotocol/auth/NullAuthenticationBox.h"

#include "unifiedprotocol/auth/AuthenticationBoxEventListener.h"
#include "unifiedprotocol/auth/EventData.h"

namespace
{

using Box = NullAuthenticationBox;
// Row width: makeRow is sized by STATE_COUNT, so the rows follow any change in the number of
// states.
constexpr size_t N = Box::STATE_COUNT;

// Each pair is {start state, next state}. generateServerChallenge may start fresh or be repeated
// while already in AUTH_NEG_RES_SEND, and this is the only row with two starts.
constexpr auto ROW_GENERATE_SERVER_CHALLENGE =
    Box::makeRow<N>({{Box::NOT_AUTH, Box::AUTH_NEG_RES_SEND}, {Box::AUTH_NEG_RES_SEND, Box::AUTH_NEG_RES_SEND}});
// The rows chain into two paths. The client goes NOT_AUTH, AUTH_NEG_RES_REC, AUTH_VER_REQ_SEND,
// AUTH_VER_RES_REC. The server goes NOT_AUTH, AUTH_NEG_RES_SEND, AUTH_VER_REQ_REC,
// AUTH_VER_RES_SEND.
constexpr auto ROW_VERIFY_SERVER_CHALLENGE = Box::makeRow<N>({{Box::NOT_AUTH, Box::AUTH_NEG_RES_REC}});
constexpr auto ROW_GENERATE_CLIENT_DONE = Box::makeRow<N>({{Box::AUTH_NEG_RES_REC, Box::AUTH_VER_REQ_SEND}});
constexpr auto ROW_VERIFY_CLIENT_DONE = Box::makeRow<N>({{Box::AUTH_NEG_RES_SEND, Box::AUTH_VER_REQ_REC}});
constexpr auto ROW_GENERATE_SERVER_DONE = Box::makeRow<N>({{Box::AUTH_VER_REQ_REC, Box::AUTH_VER_RES_SEND}});
constexpr auto ROW_VERIFY_SERVER_DONE = Box::makeRow<N>({{Box::AUTH_VER_REQ_SEND, Box::AUTH_VER_RES_REC}});

const char* const OK_TEXT = "OK";

// A null pointer is tolerated, so state handlers can be entered without an EventData.
void markSuccess(EventData* data, bool success)
{
    if (data)
        data->success = success;
}

} // namespace

NullAuthenticationBox::NullAuthenticationBox() : AbstractAuthenticationBox(STATE_COUNT)
{
}

const AuthenticationStateHandler* NullAuthenticationBox::getStateMap()
{
    // Indexed by State value, so the entries must follow the enum order from NOT_AUTH to FAIL;
    // reordering them would run the wrong handler for a state.
    static const AuthenticationStateHandler map[STATE_COUNT] = {
        static_cast<AuthenticationStateHandler>(&Box::STATE_notAuth),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authNeqResSend),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authNeqResRec),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authVerReqSend),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authVerReqRec),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authVerResSend),
        static_cast<AuthenticationStateHandler>(&Box::STATE_authVerResRec),
        static_cast<AuthenticationStateHandler>(&Box::STATE_auth),
        static_cast<AuthenticationStateHandler>(&Box::STATE_fail),
    };
    return map;
}

// No row enters NOT_AUTH, and AUTH is reached here only through internalEvent, so these two
// handlers leave success untouched.
void NullAuthenticationBox::STATE_notAuth(EventData*)
{
}
void NullAuthenticationBox::STATE_authNeqResSend(EventData* data)
{
    markSuccess(data, true);
}
void NullAuthenticationBox::STATE_authNeqResRec(EventData* data)
{
    markSuccess(data, true);
}
void NullAuthenticationBox::STATE_authVerReqSend(EventData* data)
{
    markSuccess(data, true);
}
void NullAuthenticationBox::STATE_authVerReqRec(EventData* data)
{
    markSuccess(data, true);
}
void NullAuthenticationBox::STATE_authVerResSend(EventData* data)
{
    markSuccess(data, true);
}
void NullAuthenticationBox::STATE_authVerResRec(EventData* data)
{
    markSuccess(data, true);
}
void NullAuthenticationBox::STATE_auth(EventData*)
{
}
void NullAuthenticationBox::STATE_fail(EventData* data)
{
    markSuccess(data, false);
}

// The null method uses no crypto provider.
void NullAuthenticationBox::ECDSAEvent(CallbackStates, std::string)
{
}
void NullAuthenticationBox::HMACEvent(CallbackStates, std::string)
{
}
void NullAuthenticationBox::sessionVerificationKeyEvent(CallbackStates, std::string)
{
}
void NullAuthenticationBox::generateClientChallenge()
{
}
void NullAuthenticationBox::generateServerResponse()
{
}
void NullAuthenticationBox::verifyClientChallenge(std::string, std::string, std::string, std::string)
{
}
void NullAuthenticationBox::verifyServerResponse(std::string, std::string, std::string)
{
}

// Each operation below stops after its failure report: a step taken out of
// order must not be followed by the normal work.

void NullAuthenticationBox::verifyServerChallenge(std::string serverChallenge, std::string messageAuth)
{
    if (!listener())
        return;
    if (!runTransition(ROW_VERIFY_SERVER_CHALLENGE.data())) {
        listener()->verifyServerChallengeSlot(false);
        return;
    }
    // The message is accepted only when both texts are empty. A non-empty one is reported as
    // false, but the box stays in AUTH_NEG_RES_REC rather than entering FAIL.
    listener()->verifyServerChallengeSlot(serverChallenge.empty() && messageAuth.empty());
}

void NullAuthenticationBox::generateClientDone()
{
    if (!listener())
        return;
    if (!runTransition(ROW_GENERATE_CLIENT_DONE.data())) {
        // An empty request text reports the refusal.
        listener()->sendAuthenticationVerRequest(std::string());
        return;
    }
    listener()->sendAuthenticationVerRequest(OK_TEXT);
}

void NullAuthenticationBox::verifyServerDone(std::string serverAuthVerify)
{
    if (!listener())
        return;
    if (!runTransition(ROW_VERIFY_SERVER_DONE.data())) {
        listener()->verifyServerDoneSlot(false);
        return;
    }
    // The client finishes here: an empty reply moves it to AUTH, anything else moves it to FAIL.
    if (serverAuthVerify.empty()) {
        internalEvent(AUTH);
        listener()->verifyServerDoneSlot(true);
    } else {
        internalEvent(FAIL);
        listener()->verifyServerDoneSlot(false);
    }
}

void NullAuthenticationBox::generateServerChallenge()
{
    if (!listener())
        return;
    if (!runTransition(ROW_GENERATE_SERVER_CHALLENGE.data())) {
        // An empty map reports the refusal; on success both fields carry OK_TEXT.
        listener()->sendAuthenticationNegReply({});
        return;
    }
    listener()->sendAuthenticationNegReply({{"serverChallenge", OK_TEXT}, {"messageAuth", OK_TEXT}});
}

void NullAuthenticationBox::verifyClientDone(std::string clientAuthVerify)
{
    if (!listener())
        return;
    if (!runTransition(ROW_VERIFY_CLIENT_DONE.data())) {
        listener()->verifyClientDoneSlot(false);
        return;
    }
    // The server does not enter AUTH here; that waits for generateServerDone.
    if (clientAuthVerify.empty()) {
        listener()->verifyClientDoneSlot(true);
    } else {
        internalEvent(FAIL);
        listener()->verifyClientDoneSlot(false);
    }
}

void NullAuthenticationBox::generateServerDone()
{
    if (!listener())
        return;
    if (!runTransition(ROW_GENERATE_SERVER_DONE.data())) {
        listener()->sendAuthenticationVerReply(std::string());
        return;
    }
    // The state becomes AUTH before sendAuthenticationVerReply is called.
    internalEvent(AUTH);
    listener()->sendAuthenticationVerReply(OK_TEXT);
}
