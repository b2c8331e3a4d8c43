/*
 * Exercises the whiteboard module pair together with a resource module pair running the other way,
 * so an offered file reaches the sender as a resource. The receiver (whiteboard server) announces
 * files, the sender (whiteboard client) asks for one, and the receiver replies with a resource id
 * and then uploads the bytes through its resource client. SenderSide listens to both the
 * whiteboard client and the resource intake and records offers, withdrawals, replies and delivered
 * files; ReceiverSide answers file requests and starts uploads. The fixture sets up only the
 * whiteboard pair; the test that needs resources creates them itself, and TearDown deletes all
 * modules before the listeners are destroyed.
 */
#include "fixtures/ModulePair.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleClient.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// The sender's side: the whiteboard and the resource intake the files arrive through.
struct SenderSide : WhiteBoardModuleClient::WhiteBoardModuleClientEventListener,
                    ResourceModuleServer::ResourceModuleServerEventListener
{
    void startSendingFileReplyEvent(const StartSendingFileReplyParams& r, void*) override { replies.push_back(r); }
    void moduleRemovedEvent() override { }
    void fileAvailableNotificationEvent(const FileAvailableNotificationParams& p) override { offers.push_back(p); }
    void fileRemovedNotificationEvent(const FileRemovedNotificationParams& p) override { withdrawn.push_back(p); }
    // Leaves accept and segmentDelivery as the module passed them in; the file test relies on the
    // whole file arriving through bufferedResourceEvent.
    void addResourceEvent(const AddResourceParams&, unsigned, bool&, bool&, ErrorCodes&, std::string&) override { }
    void addSegmentEvent(const AddResourceParams&, unsigned, unsigned, unsigned, char*, unsigned, unsigned) override { }
    void bufferedResourceEvent(const AddResourceParams& p, char* data, unsigned total) override
    {
        // Keyed by resource id, so the test looks up "wb-" plus the file id.
        files[p.resourceID] = std::string(data, total);
    }
    void removeAllResourcesRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveAllResourcesRequest>) override { }
    void removeResourceRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveResourceRequest>) override { }
    void resourceAdditionFailedEvent(const ResourceRemovedNotification&) override { }
    std::vector<StartSendingFileReplyParams> replies;
    std::vector<FileAvailableNotificationParams> offers;
    std::vector<FileRemovedNotificationParams> withdrawn;
    std::map<std::string, std::string> files;
};

// The receiver's side: answers file requests and uploads the file as a resource.
struct ReceiverSide : WhiteBoardModuleServer::WhiteBoardModuleServerEventListener,
                      ResourceModuleClient::ResourceModuleClientEventListener
{
    // Every request is kept so a test can answer it later; without an uploader nothing more
    // happens.
    void startSendingFileRequestEvent(std::shared_ptr<WhiteBoardModuleServer::IncomingStartSendingFile> r) override
    {
        requests.push_back(r);
        if (!uploader)
            return;
        // The resource id is derived from the file id: "f1" becomes "wb-f1".
        std::string resourceID = "wb-" + r->params.fileID;
        // The reply goes out before the upload starts, so the sender learns the resource id before
        // its bytes arrive.
        r->sendReply(resourceID);
        AddResourceParams params;
        params.resourceID = resourceID;
        params.mimeType = "any";
        // The upload is handed a copy of content in a new[] buffer.
        char* bytes = new char[content.size()];
        std::copy(content.begin(), content.end(), bytes);
        uploader->addResource(params, bytes, static_cast<unsigned>(content.size()), nullptr);
    }
    void moduleRemovedEvent() override { }
    void resourcesNotificationEvent(const ResourceBufferingCapability&) override { }
    void resourceRemovedNotificationEvent(const ResourceRemovedNotification&) override { }
    // Unused, because every upload here passes its bytes directly.
    void getSegment(std::string, char*, unsigned, unsigned, unsigned&) override { }
    void resourceAddedEvent(const AddResourceReplyParams& r, void*) override { uploaded.push_back(r); }
    void removeAllResourcesReplyEvent(const ReplyMessage&, void*) override { }
    void removeResourceReplyEvent(const ReplyMessage&, void*) override { }
    ResourceModuleClient* uploader = nullptr;
    std::string content;
    std::vector<std::shared_ptr<WhiteBoardModuleServer::IncomingStartSendingFile>> requests;
    std::vector<AddResourceReplyParams> uploaded;
};

struct WhiteBoardTest : testing::Test
{
    // The modules go while the listeners they report their removal to still exist.
    void TearDown() override
    {
        pair.client.deleteModules();
        pair.server.deleteModules();
    }

    void SetUp() override
    {
        pair.setUp(MODULE_WHITEBOARD, sender, receiver);
        ASSERT_NE(sender, nullptr);
        ASSERT_NE(receiver, nullptr);
        sender->setEventListener(&senderSide);
        receiver->setEventListener(&receiverSide);
    }

    ModulePair pair;
    WhiteBoardModuleClient* sender = nullptr;
    WhiteBoardModuleServer* receiver = nullptr;
    SenderSide senderSide;
    ReceiverSide receiverSide;
};

} // namespace

TEST_F(WhiteBoardTest, OfferedFileIsRequestedAndArrivesAsAResource)
{
    // Files travel the other way round: the receiver uploads, the sender takes them in.
    pair.server.createOptionalModule(MODULE_RESOURCE, ROLE_CLIENT);
    pair.client.createOptionalModule(MODULE_RESOURCE, ROLE_SERVER);
    auto* uploader = dynamic_cast<ResourceModuleClient*>(pair.server.getOptionalModule(MODULE_RESOURCE, ROLE_CLIENT));
    auto* intake = dynamic_cast<ResourceModuleServer*>(pair.client.getOptionalModule(MODULE_RESOURCE, ROLE_SERVER));
    ASSERT_NE(uploader, nullptr);
    ASSERT_NE(intake, nullptr);
    uploader->setEventListener(&receiverSide);
    uploader->setSenderMaxSegmentSize(1024);
    intake->setEventListener(&senderSide);
    ResourceBufferingCapability caps;
    caps.maxSizeTotal = 1u << 20;
    caps.maxSizeSegment = 4096;
    // The intake announces its limits and the pump delivers them, so the uploader can accept an
    // addition when the request arrives.
    intake->setBufferingCapability(caps);
    pair.pump();
    receiverSide.uploader = uploader;
    // 10003 bytes, well within the 1 MiB total.
    receiverSide.content = std::string(10000, 'w') + "end";

    FileAvailableNotificationParams offer;
    offer.fileID = "f1";
    offer.fileTitle = "Notes";
    receiver->sendFileAvailableNotification(offer);
    pair.pump();
    ASSERT_EQ(senderSide.offers.size(), 1u);
    EXPECT_EQ(senderSide.offers[0].fileTitle, "Notes");
    // An offer sent without a description arrives with an empty one.
    EXPECT_EQ(senderSide.offers[0].fileDescription, "");

    // One pump carries the request, the reply and the whole upload, so the checks below can run
    // straight away.
    sender->startSendingFile(StartSendingFileParams{"f1"}, nullptr);
    pair.pump();
    ASSERT_EQ(senderSide.replies.size(), 1u);
    EXPECT_FALSE(senderSide.replies[0].error);
    EXPECT_EQ(senderSide.replies[0].resourceID, "wb-f1");
    ASSERT_EQ(receiverSide.uploaded.size(), 1u);
    EXPECT_FALSE(receiverSide.uploaded[0].error);
    EXPECT_EQ(senderSide.files["wb-f1"], receiverSide.content);

    FileRemovedNotificationParams withdrawal;
    withdrawal.fileID = "f1";
    receiver->sendFileRemovedNotification(withdrawal);
    pair.pump();
    ASSERT_EQ(senderSide.withdrawn.size(), 1u);
    EXPECT_EQ(senderSide.withdrawn[0].fileID, "f1");

    // A notification or a request without a file id is refused before anything is sent.
    EXPECT_THROW(receiver->sendFileAvailableNotification(FileAvailableNotificationParams()),
                 ParameterNotConfiguredError);
    EXPECT_THROW(sender->startSendingFile(StartSendingFileParams(), nullptr), ParameterNotConfiguredError);
}

TEST_F(WhiteBoardTest, EachRoleRefusesMalformedMessages)
{
    struct Case
    {
        const char* params;
        const char* message;
    };
    // A numeric id, a null id and an array instead of an object; each gets code 1004 and a message
    // starting with the given text.
    const Case cases[] = {
        {R"({"fileID":5})", "Invalid parameter received"},
        {R"({"fileID":null})", "Invalid parameter received"},
        {R"([1])", "Invalid parameter receivedin Json::Value::find"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        pair.markWritten();
        pair.toServer(std::string(R"({"jsonrpc":"2.0","id":30,"method":"whiteboard.startSendingFile","params":)") +
                      c.params + "}");
        const auto sent = pair.serverSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["error"]["code"].asInt(), 1004);
        EXPECT_EQ(sent[0]["error"]["message"].asString().rfind(c.message, 0), 0u) << sent[0]["error"]["message"];
    }
    // An empty file identifier is the application's to judge; answering twice is refused.
    pair.toServer(R"({"jsonrpc":"2.0","id":31,"method":"whiteboard.startSendingFile","params":{"fileID":""}})");
    ASSERT_EQ(receiverSide.requests.size(), 1u);
    std::string none;
    // An empty resource id is refused as a reply, which leaves the request still open.
    EXPECT_THROW(receiverSide.requests[0]->sendReply(none), ParameterNotConfiguredError);
    receiverSide.requests[0]->sendError(ERROR_INVALID_STATE_OPERATION);
    // After the error answer the request counts as answered, and a second answer is refused.
    EXPECT_THROW(receiverSide.requests[0]->sendError(ERROR_INVALID), InvalidOperationError);

    // Offers without a string identifier never reach the sender's application.
    pair.toClient(R"({"jsonrpc":"2.0","method":"whiteboard.fileAvailableNotification","params":{"fileID":3}})");
    pair.toClient(R"({"jsonrpc":"2.0","method":"whiteboard.fileRemovedNotification","params":[]})");
    EXPECT_TRUE(senderSide.offers.empty());
    EXPECT_TRUE(senderSide.withdrawn.empty());

    // Replies: a resource id that is not a string is dropped; a JSON-RPC code keeps the default.
    pair.server.deleteOptionalModule(MODULE_WHITEBOARD, ROLE_SERVER);
    pair.markWritten();
    sender->startSendingFile(StartSendingFileParams{"a"}, nullptr);
    sender->startSendingFile(StartSendingFileParams{"b"}, nullptr);
    pair.pump();
    const auto requests = pair.clientSent();
    ASSERT_EQ(requests.size(), 2u);
    Json::Value bad(Json::objectValue);
    bad["resourceID"] = 5;
    // This reply's resourceID is a number, so no reply event follows for request "a".
    EnginePair::reply(pair.server, JsonRpcID(requests[0]["id"].asInt()), "whiteboard.startSendingFile", bad);
    pair.pump();
    // A JSON-RPC error for request "b"; only this reply reaches the listener, with ERROR_INVALID
    // in place of -32601 and the message kept.
    pair.toClient(R"({"jsonrpc":"2.0","id":)" + std::to_string(requests[1]["id"].asInt()) +
                  R"(,"error":{"code":-32601,"message":"Method not found"}})");
    ASSERT_EQ(senderSide.replies.size(), 1u);
    EXPECT_TRUE(senderSide.replies[0].error);
    EXPECT_EQ(senderSide.replies[0].code, ERROR_INVALID);
    EXPECT_EQ(senderSide.replies[0].message, "Method not found");

    // Without a listener the receiver answers 1001 and the engine adds 1006.
    pair.server.createOptionalModule(MODULE_WHITEBOARD, ROLE_SERVER);
    pair.markWritten();
    pair.toServer(R"({"jsonrpc":"2.0","id":32,"method":"whiteboard.startSendingFile","params":{"fileID":"x"}})");
    const auto refused = pair.serverSent();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0]["error"]["code"].asInt(), 1001);
    EXPECT_EQ(refused[1]["error"]["code"].asInt(), 1006);
}
