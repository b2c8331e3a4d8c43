/*
 * Drives NullAuthenticationBox through its client and server step sequences with a recording
 * listener attached, and checks both the texts each step reports and the state the box ends in. A
 * step succeeds only with empty texts from the peer, and a step taken out of order moves the box
 * to FAIL. The next call from FAIL returns the box to NOT_AUTH while still reporting failure. The
 * last test calls the event engine directly to show that internal events only set the state.
 */
#include "fixtures/RecordingBoxListener.h"
#include "unifiedprotocol/auth/EventData.h"
#include "unifiedprotocol/auth/NullAuthenticationBox.h"

#include <gtest/gtest.h>

using Calls = std::vector<std::string>;

TEST(NullAuthenticationBoxTest, ClientPathAcceptsEmptyTextsOnly)
{
    NullAuthenticationBox box;
    RecordingBoxListener listener;
    box.addListener(&listener);
    // The client side accepts only empty strings; the same call with "OK" in both arguments is
    // refused in the second half of this test.
    box.verifyServerChallenge("", "");
    box.generateClientDone();
    box.verifyServerDone("");
    EXPECT_EQ((Calls{"ServerChallenge:true", "VerRequest:OK", "ServerDone:true"}), listener.calls);
    // Three successful steps leave the box in AUTH, so any further client step is out of order.
    EXPECT_EQ(NullAuthenticationBox::AUTH, box.getCurrentState());
    // Nothing is accepted after success.
    box.verifyServerDone("");
    EXPECT_EQ("ServerDone:false", listener.calls.back());

    NullAuthenticationBox second;
    RecordingBoxListener other;
    second.addListener(&other);
    second.verifyServerChallenge("OK", "OK");
    EXPECT_EQ((Calls{"ServerChallenge:false"}), other.calls);
}

TEST(NullAuthenticationBoxTest, OutOfOrderStepsStopAfterTheFailureReport)
{
    NullAuthenticationBox box;
    RecordingBoxListener listener;
    box.addListener(&listener);
    // Calling the final client step before any challenge was checked reports an empty request text
    // and fails the box.
    box.generateClientDone();
    EXPECT_EQ((Calls{"VerRequest:"}), listener.calls);
    EXPECT_EQ(NullAuthenticationBox::FAIL, box.getCurrentState());
    // From the fail state every operation leads back to 0 and fails once more.
    box.verifyServerChallenge("", "");
    EXPECT_EQ(NullAuthenticationBox::NOT_AUTH, box.getCurrentState());
    EXPECT_EQ("ServerChallenge:false", listener.calls.back());
    // Only the call after the reset is judged on its inputs, so the same empty texts now succeed.
    box.verifyServerChallenge("", "");
    EXPECT_EQ("ServerChallenge:true", listener.calls.back());

    NullAuthenticationBox client;
    RecordingBoxListener c;
    client.addListener(&c);
    client.verifyServerChallenge("", "");
    client.generateClientDone();
    // A nonempty server-done text is refused even though every earlier step passed.
    client.verifyServerDone("OK");
    EXPECT_EQ("ServerDone:false", c.calls.back());
    EXPECT_EQ(NullAuthenticationBox::FAIL, client.getCurrentState());
}

TEST(NullAuthenticationBoxTest, ServerPath)
{
    NullAuthenticationBox box;
    RecordingBoxListener listener;
    box.addListener(&listener);
    // A second challenge request in a row gets the same reply as the first, so repeating this step
    // does not fail the box.
    box.generateServerChallenge();
    box.generateServerChallenge();
    box.verifyClientDone("");
    box.generateServerDone();
    EXPECT_EQ((Calls{"NegReply:messageAuth=OK;serverChallenge=OK;", "NegReply:messageAuth=OK;serverChallenge=OK;",
                     "ClientDone:true", "VerReply:OK"}),
              listener.calls);
    EXPECT_EQ(NullAuthenticationBox::AUTH, box.getCurrentState());

    NullAuthenticationBox rejecting;
    RecordingBoxListener r;
    rejecting.addListener(&r);
    rejecting.generateServerChallenge();
    // Like the client side, the server accepts only an empty client-done text.
    rejecting.verifyClientDone("OK");
    EXPECT_EQ("ClientDone:false", r.calls.back());
    EXPECT_EQ(NullAuthenticationBox::FAIL, rejecting.getCurrentState());
}

TEST(NullAuthenticationBoxTest, EngineIgnoresEvent254AndRunsInternalEventsOutsideOnlyAsStateChange)
{
    NullAuthenticationBox box;
    // internalEvent sets the state directly, without any listener report.
    box.internalEvent(NullAuthenticationBox::AUTH_VER_REQ_SEND);
    EXPECT_EQ(NullAuthenticationBox::AUTH_VER_REQ_SEND, box.getCurrentState());
    box.externalEvent(AbstractAuthenticationBox::EVENT_IGNORED, new EventData);
    EXPECT_EQ(NullAuthenticationBox::AUTH_VER_REQ_SEND, box.getCurrentState());
    EventData data;
    // The engine writes its verdict into the EventData it is given: true for this event from the
    // current state, false for FAIL.
    box.externalEvent(NullAuthenticationBox::AUTH_VER_RES_REC, &data);
    EXPECT_TRUE(data.success);
    box.externalEvent(NullAuthenticationBox::FAIL, &data);
    EXPECT_FALSE(data.success);
}
