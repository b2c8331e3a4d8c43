#include "fixtures/EnginePair.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

// A session id lets whoever holds it resume the session: neither end logs it,
// whether it arrives in a connect reply or in a (resuming) connect request.
TEST(SessionIdLog, AReceivedSessionIdNeverReachesTheLog)
{
    {
        EnginePair pair;
        pair.connect();
        const std::string session = pair.client.getSessionId();
        ASSERT_FALSE(session.empty());
        for (const std::string& line : pair.platform.lines)
            EXPECT_EQ(line.find(session), std::string::npos) << line;
    }
    {
        EnginePair pair;
        pair.serverEvents.autoAccept = false;
        pair.start();
        pair.authenticate();
        EnginePair::injectFrame(*pair.serverBytes,
                                R"({"jsonrpc":"2.0","id":7,"method":"protocol.connect",)"
                                R"("params":{"supportedProtocols":["1.0"],"sessionID":"resume-me-7731"}})");
        pair.pump();
        EXPECT_TRUE(pair.platform.logged("sessionId received"));
        EXPECT_FALSE(pair.platform.logged("resume-me-7731"));
    }
}
