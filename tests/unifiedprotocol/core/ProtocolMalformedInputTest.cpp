/*
 * Feeds malformed or unexpected JSON-RPC frames to a protocol engine over the EnginePair fixture's
 * in-memory channels and checks what comes back. For each input the engine must either write
 * exactly one reply frame or write nothing, and its state must not change. Each test records how
 * many frames the engine has already written, injects a frame, pumps both ends, then uses
 * newFrames to read only the frames written after that count. The tests cover a connected server,
 * a server that has not yet authenticated, connect requests with bad parameters, and connect
 * replies that the client receives malformed or as errors.
 */
#include "fixtures/EnginePair.h"

#include <json/reader.h>

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// Parses every frame written to `from` from index `seen` onward and returns the ones that parse.
// Empty frames are skipped; the timer tests count empty frames as keep-alives. It then moves
// `seen` to the end, so the next call returns only later frames. Example: seen is 4 and six frames
// exist, frame 5 being empty; the call returns the parsed frame 4 and sets seen to 6.
std::vector<Json::Value> newFrames(const MemoryChannel& from, size_t& seen)
{
    std::vector<Json::Value> out;
    const auto frames = EnginePair::framesWritten(from);
    for (size_t i = seen; i < frames.size(); ++i) {
        Json::Value value;
        if (!frames[i].empty() && Json::Reader().parse(frames[i], value))
            out.push_back(value);
    }
    // The cursor also moves past frames that failed to parse, so no call examines them again.
    seen = frames.size();
    return out;
}

// One injected input and the reply it must produce.
struct Row
{
    const char* name;
    const char* json;
    // Any other value is the error code that must appear in the reply's error.code.
    int code; // 0: no error reply; -1: a result reply
    // When nullptr, the error message is not checked; otherwise it must match exactly.
    const char* message;
};

} // namespace

TEST(ProtocolMalformedInput, ConnectedServerAnswersOrDropsEveryShape)
{
    // The rows go into one connected server in this order, so later rows meet the state earlier
    // rows left. The two requests that both use id 5 must each still get a result reply. Three
    // rows expect "OK", and the final count of shown messages checks exactly those three.
    const Row rows[] = {
        {"not json", "not json", 0, nullptr},
        {"wrong jsonrpc", R"({"jsonrpc":"1.0","method":"base.x","id":1})", 0, nullptr},
        {"connect again", R"({"jsonrpc":"2.0","method":"protocol.connect","id":70,"params":{}})", 1006,
         "Invalid protocol role"},
        {"reply to nothing", R"({"jsonrpc":"2.0","result":"x","id":999})", 0, nullptr},
        {"reply id past int", R"({"jsonrpc":"2.0","result":"x","id":2147483648})", 0, nullptr},
        {"request id past int",
         R"({"jsonrpc":"2.0","method":"base.showMessage","id":2147483648,"params":{"message":"hi"}})", -1, nullptr},
        {"duplicate id 1", R"({"jsonrpc":"2.0","method":"base.showMessage","id":5,"params":{"message":"a"}})", -1,
         nullptr},
        {"duplicate id 2", R"({"jsonrpc":"2.0","method":"base.showMessage","id":5,"params":{"message":"b"}})", -1,
         nullptr},
        {"params array", R"({"jsonrpc":"2.0","method":"base.showMessage","id":6,"params":[1]})", 1004, nullptr},
        {"setup params object",
         R"({"jsonrpc":"2.0","method":"base.setupModules","id":7,"params":{"name":"compositor"}})", 1004,
         "Invalid parameter received: parameter is invalid/missing in setupModule Request, :Params field should be "
         "array type,"},
        {"setup bad version",
         R"({"jsonrpc":"2.0","method":"base.setupModules","id":8,"params":[{"name":"x","version":"a.b"}]})", 1004,
         nullptr},
        {"setup element number", R"({"jsonrpc":"2.0","method":"base.setupModules","id":11,"params":[7]})", 1004,
         nullptr},
        {"level number", R"({"jsonrpc":"2.0","method":"base.showMessage","id":10,"params":{"message":"hi","level":3}})",
         1004, "Invalid parameter received:level: reqiured type is string,"},
        {"message missing", R"({"jsonrpc":"2.0","method":"base.showMessage","id":12,"params":{"level":"info"}})", 1003,
         nullptr},
        {"unknown base method", R"({"jsonrpc":"2.0","method":"base.nothing","id":13})", 0, nullptr},
        {"no such module", R"({"jsonrpc":"2.0","method":"compositor.shareSource","id":9})", 0, nullptr},
        {"unknown extension", R"({"jsonrpc":"2.0","method":"orvento.x","id":14})", 0, nullptr},
        {"caps element string", R"({"jsonrpc":"2.0","method":"base.capsNotification","params":{"modules":["str"]}})", 0,
         nullptr},
        {"caps bad version",
         R"({"jsonrpc":"2.0","method":"base.capsNotification","params":{"modules":[{"name":"o","supportedRoleTypes":["client"],"versions":["x.1"]}]}})",
         0, nullptr},
        {"closed params object", R"({"jsonrpc":"2.0","method":"base.closedModulesNotification","params":{}})", 0,
         nullptr},
        {"closed element number", R"({"jsonrpc":"2.0","method":"base.closedModulesNotification","params":[1]})", 0,
         nullptr},
        {"method number", R"({"jsonrpc":"2.0","method":5,"id":15})", 0, nullptr},
        {"id object", R"({"jsonrpc":"2.0","method":"base.x","id":{}})", 0, nullptr},
    };

    EnginePair pair;
    pair.connect();
    // Routes base.showMessage calls to serverBase, whose `shown` list is counted at the end of the
    // test.
    pair.serverEvents.baseModule->setEventListener(&pair.serverBase);
    // The frames written during the handshake are excluded from every row's replies.
    size_t seen = EnginePair::framesWritten(*pair.serverBytes).size();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnginePair::injectFrame(*pair.serverBytes, row.json);
        pair.pump();
        const auto replies = newFrames(*pair.serverBytes, seen);
        // A row with code 0 must produce no reply at all. This covers unparsable input,
        // notifications, replies to unknown ids, and unknown methods or modules.
        if (row.code == 0) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        // ASSERT stops the test at the first row that produced zero frames or more than one frame.
        ASSERT_EQ(replies.size(), 1u);
        if (row.code == -1) {
            EXPECT_EQ(replies[0]["result"].asString(), "OK");
            continue;
        }
        EXPECT_EQ(replies[0]["error"]["code"].asInt(), row.code);
        if (row.message) {
            EXPECT_EQ(replies[0]["error"]["message"].asString(), row.message);
        }
    }
    // No row, not even a second protocol.connect, moves the server out of CONNECTED.
    EXPECT_EQ(EnginePair::stateOf(pair.server), "CONNECTED");
    // The three rows that expect an OK result are the only ones that reach the listener.
    EXPECT_EQ(pair.serverBase.shown.size(), 3u);
}

// Right after start the server is in CHANNEL_ESTABLISHED. A request that only a connected server
// takes must still be answered, using the request's own id.
TEST(ProtocolMalformedInput, RequestRefusedByTheStateIsAnswered)
{
    EnginePair pair;
    pair.start();
    size_t seen = EnginePair::framesWritten(*pair.serverBytes).size();
    // The params are empty, yet the reply is 1006, not the 1003 that the "message missing" row
    // gets when connected. The state refuses the request before the params are checked.
    EnginePair::injectFrame(*pair.serverBytes, R"({"jsonrpc":"2.0","method":"base.showMessage","id":3,"params":{}})");
    pair.pump();
    const auto replies = newFrames(*pair.serverBytes, seen);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"]["code"].asInt(), 1006);
    EXPECT_EQ(replies[0]["id"].asInt(), 3);
    EXPECT_EQ(EnginePair::stateOf(pair.server), "CHANNEL_ESTABLISHED");
}

TEST(ProtocolMalformedInput, ConnectRequestWithBadVersionsIsRefused)
{
    // The bad shapes are a non-numeric version string, a numeric element, a missing list, a string
    // in place of the params object, and a numeric vendor.
    const char* const requests[] = {
        R"({"jsonrpc":"2.0","method":"protocol.connect","id":40,"params":{"supportedProtocols":["x"]}})",
        R"({"jsonrpc":"2.0","method":"protocol.connect","id":40,"params":{"supportedProtocols":[1]}})",
        R"({"jsonrpc":"2.0","method":"protocol.connect","id":40,"params":{}})",
        R"({"jsonrpc":"2.0","method":"protocol.connect","id":40,"params":"x"})",
        R"({"jsonrpc":"2.0","method":"protocol.connect","id":40,"params":{"supportedProtocols":"1.0","vendor":7}})",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        // Each request gets its own fresh pair, so a request that was accepted by mistake cannot
        // affect the next one.
        EnginePair pair;
        pair.start();
        pair.authenticate();
        size_t seen = EnginePair::framesWritten(*pair.serverBytes).size();
        EnginePair::injectFrame(*pair.serverBytes, request);
        pair.pump();
        const auto replies = newFrames(*pair.serverBytes, seen);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["error"]["code"].asInt(), 1004);
        // rfind with position 0 succeeds only at the start, so this checks that the message begins
        // with the prefix.
        EXPECT_EQ(replies[0]["error"]["message"].asString().rfind("Invalid parameter received:", 0), 0u);
        // A refused connect must never reach the server application as a request.
        EXPECT_TRUE(pair.serverEvents.requests.empty());
        EXPECT_EQ(EnginePair::stateOf(pair.server), "AUTHENTICATION_VERIFIED");
    }
}

// The server never answers the client's connect, so the test forges the reply frame with id 3
// directly into the client's inbox.
TEST(ProtocolMalformedInput, MalformedConnectResultsReachTheListenerAsErrors)
{
    struct Case
    {
        // JSON text spliced in as the reply's "result" value.
        const char* result;
        // The version the client must report as negotiated after the bad reply.
        Version version;
    };
    // The last two cases expect the version read before the bad field to stay negotiated, even
    // though the listener still gets an error.
    const Case cases[] = {
        {R"("oops")", Version()},
        {R"({"supportedProtocols":["x"]})", Version()},
        {R"({"supportedProtocols":["1.1", 5]})", Version(1, 1)},
        {R"({"supportedProtocols":"1.0","sessionID":[]})", Version(1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        EnginePair pair;
        // With autoAccept off, the server's own reply cannot reach the client ahead of the forged
        // one.
        pair.serverEvents.autoAccept = false;
        pair.start();
        pair.authenticate();
        pair.client.connect(false, nullptr);
        pair.pump();
        // The authentication requests took ids 1 and 2.
        EnginePair::injectFrame(*pair.clientBytes,
                                std::string(R"({"jsonrpc":"2.0","id":3,"result":)") + c.result + "}");
        pair.pump();
        // Every case produces exactly one listener reply marked as an error, and its message does
        // not depend on which field was bad.
        ASSERT_EQ(pair.clientEvents.replies.size(), 1u);
        EXPECT_TRUE(pair.clientEvents.replies[0].error);
        EXPECT_EQ(pair.clientEvents.replies[0].message, "invalid parameter received");
        EXPECT_EQ(pair.client.getNegotiatedVersion(), c.version);
    }
}

// A JSON-RPC error reply to connect reaches the listener as ERROR_INVALID. The peer's message
// "nope" is kept, and the client stays AUTHENTICATION_VERIFIED so it can connect again.
TEST(ProtocolMalformedInput, ConnectErrorReplyKeepsThePeersMessage)
{
    EnginePair pair;
    pair.serverEvents.autoAccept = false;
    pair.start();
    pair.authenticate();
    pair.client.connect(false, nullptr);
    pair.pump();
    EnginePair::injectFrame(*pair.clientBytes, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"nope"}})");
    pair.pump();
    ASSERT_EQ(pair.clientEvents.replies.size(), 1u);
    EXPECT_EQ(pair.clientEvents.replies[0].code, ERROR_INVALID);
    EXPECT_EQ(pair.clientEvents.replies[0].message, "nope");
    EXPECT_EQ(EnginePair::stateOf(pair.client), "AUTHENTICATION_VERIFIED");
}
