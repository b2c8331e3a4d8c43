#include "fixtures/EnginePair.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

class WaitingModule : public Module
{
public:
    using Module::Module;
    void handleResponse(std::string, JsonMessage& reply, void*) override
    {
        Json::Value error = reply.getError();
        codes.push_back(error.isObject() ? error["code"].asInt() : 0);
    }
    void handleMessage(JsonMessage&) override { }
    void handleMessage(JsonMessage&, char*, unsigned) override { }
    std::vector<int> codes;
};

} // namespace

// Walks the id counter once round: about two billion steps, a few seconds.
TEST(ProtocolRequestIds, WrapAfterTheLargestIdCompletesAStaleRequest)
{
    EnginePair pair;
    pair.connect();
    WaitingModule module(&pair.platform, &pair.client);
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod("compositor.shareSource");

    // Ids 1 and 2 went to the authentication requests, 3 to connect.
    EXPECT_EQ(pair.client.sendRequestMessage(request, &module, nullptr, nullptr, 0), JsonRpcID(4));
    unsigned last = 0;
    while (last < Protocol::MAXID_JSON)
        last = pair.client.generateId();
    EXPECT_EQ(pair.client.sendRequestMessage(request, &module, nullptr, nullptr, 0), JsonRpcID(1));
    EXPECT_TRUE(pair.platform.logged("[Protocol::validateAndClearExistingJsonID]: Duplicate request"));
    EXPECT_EQ(pair.client.sendRequestMessage(request, &module, nullptr, nullptr, 0), JsonRpcID(2));
    EXPECT_EQ(pair.client.sendRequestMessage(request, &module, nullptr, nullptr, 0), JsonRpcID(3));
    EXPECT_TRUE(module.codes.empty());

    // Id 4 still waits for its reply: the new request completes it with 1007 first.
    EXPECT_EQ(pair.client.sendRequestMessage(request, &module, nullptr, nullptr, 0), JsonRpcID(4));
    ASSERT_EQ(module.codes.size(), 1u);
    EXPECT_EQ(module.codes[0], 1007);
    EXPECT_EQ(pair.client.getPendingRequestCount(), 4u);
}
