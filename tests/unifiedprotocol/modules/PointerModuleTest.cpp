/*
 * Exercises the pointer module's sender role on a ModulePair's client engine against its receiver
 * role on the server engine. The tests use pump() to move pending traffic and toServer/toClient to
 * feed raw JSON-RPC text, with an optional attachment, to one end. markWritten before an action,
 * then clientSent/serverSent after it, inspects what an end wrote. The fixture creates the module
 * on both ends, attaches recording listeners, and deletes the modules in TearDown while those
 * listeners still exist. The tests cover granting and streaming, malformed requests and their
 * error codes, attachment-size checks, shared-source links through a compositor, and replies made
 * after the module is gone.
 */
#include "fixtures/ModulePair.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/compositor/CompositorModuleServer.h"
#include "unifiedprotocol/pointer/PointerModuleClient.h"
#include "unifiedprotocol/pointer/PointerModuleServer.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

struct SenderEvents : PointerModuleClient::PointerModuleClientEventListener
{
    // Removal notices as received; one without a reason arrives with the default text.
    void pointerRemovedNotificationEvent(const PointerRemovedNotificationParams& p) override { removed.push_back(p); }
    void startPointerReplyEvent(const StartPointerReplyParams& r, void*) override { starts.push_back(r); }
    void stopPointerReplyEvent(const ReplyMessage& r, void*) override { stops.push_back(r); }
    void moduleRemovedEvent() override { }
    std::vector<PointerRemovedNotificationParams> removed;
    std::vector<StartPointerReplyParams> starts;
    std::vector<ReplyMessage> stops;
};

struct ReceiverEvents : PointerModuleServer::PointerModuleServerEventListener
{
    void pointerCoordinatesEvent(const PointerCoordinatesParams& p) override { coordinates.push_back(p); }
    void pointerNotificationEvent(const PointerNotificationParams& p) override
    {
        shapes.push_back(p);
        color.push_back(p.colorComponent ? std::string(p.colorComponent, p.sizeColorComponent) : "<none>");
        andMask.push_back(p.andComponent ? std::string(p.andComponent, p.sizeANDComponent) : "<none>");
        xorMask.push_back(p.xorComponent ? std::string(p.xorComponent, p.sizeXORComponent) : "<none>");
    }
    void startPointerRequestEvent(std::shared_ptr<PointerModuleServer::IncomingStartPointer> r) override
    {
        starts.push_back(r);
        // An empty grant leaves the request unanswered, so a test can hold it and answer later or
        // never.
        if (!grant.empty())
            r->sendReply(grant);
    }
    void stopPointerRequestEvent(std::shared_ptr<PointerModuleServer::IncomingStopPointer> r) override
    {
        stops.push_back(r);
        r->sendReply();
    }
    void moduleRemovedEvent() override { }
    // Defaults to "p1", the identifier grantDisplayPointer expects.
    std::string grant = "p1";
    std::vector<PointerCoordinatesParams> coordinates;
    std::vector<PointerNotificationParams> shapes;
    std::vector<std::string> color, andMask, xorMask;
    std::vector<std::shared_ptr<PointerModuleServer::IncomingStartPointer>> starts;
    std::vector<std::shared_ptr<PointerModuleServer::IncomingStopPointer>> stops;
};

struct PointerTest : testing::Test
{
    // The modules go while the listeners they report their removal to still exist.
    void TearDown() override
    {
        pair.client.deleteModules();
        pair.server.deleteModules();
    }

    void SetUp() override
    {
        // Fills sender and receiver with the pointer module of each end.
        pair.setUp(MODULE_POINTER, sender, receiver);
        ASSERT_NE(sender, nullptr);
        ASSERT_NE(receiver, nullptr);
        sender->setEventListener(&senderEvents);
        receiver->setEventListener(&receiverEvents);
    }

    // The ASSERTs here return from this helper only, not from the calling test.
    void grantDisplayPointer()
    {
        StartPointerParams start;
        start.targetType = DISPLAY;
        sender->startPointer(start, nullptr);
        pair.pump();
        ASSERT_EQ(senderEvents.starts.size(), 1u);
        ASSERT_EQ(senderEvents.starts[0].pointerID, "p1");
    }

    // Declared sizes are taken from the strings, so components and sizes agree. The pointers alias
    // the argument buffers.
    PointerNotificationParams shape(unsigned handle, const std::string& color, const std::string& andMask,
                                    const std::string& xorMask)
    {
        PointerNotificationParams p;
        p.pointerID = "p1";
        p.handle = handle;
        p.containsCursorDescription = true;
        p.sizeColorComponent = static_cast<unsigned>(color.size());
        p.sizeANDComponent = static_cast<unsigned>(andMask.size());
        p.sizeXORComponent = static_cast<unsigned>(xorMask.size());
        p.colorComponent = color.data();
        p.andComponent = andMask.data();
        p.xorComponent = xorMask.data();
        return p;
    }

    ModulePair pair;
    PointerModuleClient* sender = nullptr;
    PointerModuleServer* receiver = nullptr;
    SenderEvents senderEvents;
    ReceiverEvents receiverEvents;
};

} // namespace

TEST_F(PointerTest, GrantedPointerStreamsShapesAndOnlyChangedCoordinatesThenStops)
{
    grantDisplayPointer();
    EXPECT_TRUE(receiver->hasPointer("p1"));
    EXPECT_TRUE(sender->hasPointer("p1"));

    const std::string color = "RGBA", andMask = "&&", xorMask = "^^";
    PointerNotificationParams first = shape(7, color, andMask, xorMask);
    first.x = 10;
    first.hotSpotX = 3;
    // Marked just before the send, so clientSent holds only this notification.
    pair.markWritten();
    sender->setPointer(first);
    pair.pump();
    ASSERT_EQ(receiverEvents.shapes.size(), 1u);
    EXPECT_EQ(receiverEvents.color[0], "RGBA");
    EXPECT_EQ(receiverEvents.andMask[0], "&&");
    EXPECT_EQ(receiverEvents.xorMask[0], "^^");
    EXPECT_EQ(receiverEvents.shapes[0].x, 10);
    EXPECT_EQ(receiverEvents.shapes[0].hotSpotX, 3);
    const auto sent = pair.clientSent();
    ASSERT_EQ(sent.size(), 1u);
    // Members left at their defaults are absent from the sent params.
    EXPECT_FALSE(sent[0]["params"].isMember("y"));
    EXPECT_FALSE(sent[0]["params"].isMember("visible"));

    // A described handle goes by number alone, without attachment.
    PointerNotificationParams again;
    again.pointerID = "p1";
    again.handle = 7;
    again.x = 10;
    again.y = 20;
    sender->setPointer(again);
    pair.pump();
    ASSERT_EQ(receiverEvents.shapes.size(), 2u);
    // Handle 7 is already described, so no colour bytes come with it.
    EXPECT_EQ(receiverEvents.color[1], "<none>");
    EXPECT_EQ(receiverEvents.shapes[1].x, 10);
    EXPECT_EQ(receiverEvents.shapes[1].y, 20);

    // Unchanged coordinates carry the identifier alone; the receiver fills in the rest.
    pair.markWritten();
    PointerCoordinatesParams coordinates;
    coordinates.pointerID = "p1";
    coordinates.x = 10;
    coordinates.y = 20;
    sender->setPointerCoordinates(coordinates);
    coordinates.visible = false;
    sender->setPointerCoordinates(coordinates);
    pair.pump();
    const auto updates = pair.clientSent();
    ASSERT_EQ(updates.size(), 2u);
    // The first update repeats x=10 and y=20 already sent, so only the identifier goes. The second
    // differs in visible.
    EXPECT_EQ(updates[0]["params"].getMemberNames(), std::vector<std::string>{"pointerID"});
    ASSERT_EQ(receiverEvents.coordinates.size(), 2u);
    // The receiver fills in x and y from the last known position.
    EXPECT_EQ(receiverEvents.coordinates[1].x, 10);
    EXPECT_EQ(receiverEvents.coordinates[1].y, 20);
    EXPECT_FALSE(receiverEvents.coordinates[1].visible);

    sender->stopPointer("p1", nullptr);
    pair.pump();
    ASSERT_EQ(senderEvents.stops.size(), 1u);
    EXPECT_FALSE(senderEvents.stops[0].error);
    EXPECT_FALSE(sender->hasPointer("p1"));
    EXPECT_FALSE(receiver->hasPointer("p1"));
}

TEST_F(PointerTest, ReceiverRefusesMalformedRequestsWithTheirErrors)
{
    struct Case
    {
        const char* params;
        const char* method;
        const char* message;
    };
    // Each case is sent as request 900. The receiver must answer with error 1004 and a message
    // that starts with the expected text.
    const Case cases[] = {
        {R"({})", "pointer.startPointer", "Invalid parameter received"},
        {R"({"targetType":1})", "pointer.startPointer", "Invalid parameter received"},
        {R"({"targetType":"display","targetID":5})", "pointer.startPointer",
         "Invalid parameter receivedinvalid type of targetID  :targetID-required type is string"},
        {R"({"targetType":"sharedSourceID"})", "pointer.startPointer", "Invalid parameter received"},
        {R"([1])", "pointer.startPointer", "Invalid parameter receivedin Json::Value::find"},
        {R"({"pointerID":null})", "pointer.stopPointer", "Invalid parameter received"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        pair.markWritten();
        pair.toServer(std::string(R"({"jsonrpc":"2.0","id":900,"method":")") + c.method + R"(","params":)" + c.params +
                      "}");
        const auto sent = pair.serverSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["id"].asInt(), 900);
        EXPECT_EQ(sent[0]["error"]["code"].asInt(), 1004);
        // rfind with position 0 matches only at the start, so this checks a prefix.
        EXPECT_EQ(sent[0]["error"]["message"].asString().rfind(c.message, 0), 0u) << sent[0]["error"]["message"];
    }
    // None of the malformed requests reached the listener.
    EXPECT_TRUE(receiverEvents.starts.empty());

    // Unknown target texts read as the whole output; no listener is answered 1001, then by the engine 1006.
    receiverEvents.grant.clear();
    pair.toServer(R"({"jsonrpc":"2.0","id":901,"method":"pointer.startPointer","params":{"targetType":"DISPLAY"}})");
    ASSERT_EQ(receiverEvents.starts.size(), 1u);
    // Upper-case "DISPLAY" is not recognised, and the request arrives with targetType FULL.
    EXPECT_EQ(receiverEvents.starts[0]->targetType, FULL);
    // Without a listener, the stop request is left to the module and the engine to refuse.
    receiver->setEventListener(nullptr);
    pair.markWritten();
    pair.toServer(R"({"jsonrpc":"2.0","id":902,"method":"pointer.stopPointer","params":{"pointerID":"x"}})");
    const auto refused = pair.serverSent();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0]["error"]["code"].asInt(), 1001);
    EXPECT_EQ(refused[1]["error"]["code"].asInt(), 1006);
}

TEST_F(PointerTest, CursorAttachmentMustMatchItsDeclaredSizes)
{
    grantDisplayPointer();
    const std::string head =
        R"({"jsonrpc":"2.0","method":"pointer.pointerNotification","params":{"pointerID":"p1","handle":1,"containsCursorDescription":true,)";
    // One byte short: dropped, and the position it carried is not kept.
    pair.toServer(head + R"("x":99,"sizeColorComponent":4,"sizeANDComponent":2,"sizeXORComponent":2}})", "1234567");
    EXPECT_TRUE(receiverEvents.shapes.empty());
    // Sizes whose 32-bit sum wraps to the attachment length are refused too.
    pair.toServer(head + R"("sizeColorComponent":4294967295,"sizeANDComponent":3,"sizeXORComponent":0}})", "12");
    EXPECT_TRUE(receiverEvents.shapes.empty());
    // Without attachment the sizes arrive, with no component bytes.
    pair.toServer(head + R"("sizeColorComponent":4,"sizeANDComponent":2,"sizeXORComponent":2}})");
    ASSERT_EQ(receiverEvents.shapes.size(), 1u);
    EXPECT_EQ(receiverEvents.shapes[0].sizeColorComponent, 4u);
    EXPECT_EQ(receiverEvents.color[0], "<none>");
    // x was not sent, so it stays 0.
    EXPECT_EQ(receiverEvents.shapes[0].x, 0);
    // Exact length: split at the declared offsets.
    pair.toServer(head + R"("sizeColorComponent":3,"sizeANDComponent":1,"sizeXORComponent":2}})", "CCCAXX");
    ASSERT_EQ(receiverEvents.shapes.size(), 2u);
    EXPECT_EQ(receiverEvents.color[1], "CCC");
    EXPECT_EQ(receiverEvents.andMask[1], "A");
    EXPECT_EQ(receiverEvents.xorMask[1], "XX");
    // Coordinates for unknown or mistyped identifiers are dropped.
    pair.toServer(R"({"jsonrpc":"2.0","method":"pointer.pointerNotification","params":{"pointerID":5}})");
    pair.toServer(R"({"jsonrpc":"2.0","method":"pointer.pointerNotification","params":{"pointerID":"nope"}})");
    EXPECT_TRUE(receiverEvents.coordinates.empty());
}

TEST_F(PointerTest, SenderRefusesShapesItCannotDescribe)
{
    grantDisplayPointer();
    PointerNotificationParams undescribed;
    undescribed.pointerID = "p1";
    undescribed.handle = 4;
    undescribed.x = 5;
    // Handle 4 has never been described and this call brings no description.
    EXPECT_THROW(sender->setPointer(undescribed), InvalidParameterError);
    PointerCoordinatesParams coordinates;
    coordinates.pointerID = "p1";
    EXPECT_THROW(sender->setPointerCoordinates(coordinates), InvalidParameterError); // no shape yet

    // The components must outlive the calls that send them.
    const std::string none, ab = "ab", c = "c", d = "d";
    // All three sizes are zero.
    EXPECT_THROW(sender->setPointer(shape(4, none, none, none)), InvalidParameterError);
    PointerNotificationParams wrapping = shape(4, ab, none, none);
    wrapping.sizeANDComponent = 0xFFFFFFFFu; // would wrap a 32-bit sum to 1
    EXPECT_THROW(sender->setPointer(wrapping), InvalidParameterError);
    PointerNotificationParams missing = shape(4, ab, none, none);
    // A declared size of 2 with a null colour pointer.
    missing.colorComponent = nullptr;
    EXPECT_THROW(sender->setPointer(missing), InvalidParameterError);

    // The refused calls sent nothing, so x = 5 still goes out with the shape.
    PointerNotificationParams at5 = shape(4, ab, c, d);
    at5.x = 5;
    sender->setPointer(at5);
    // An empty identifier and an unknown one each throw. Neither stops p1, so the queued shape is
    // still delivered.
    EXPECT_THROW(sender->stopPointer("", nullptr), ParameterNotConfiguredError);
    EXPECT_THROW(sender->stopPointer("other", nullptr), InvalidParameterError);
    pair.pump();
    ASSERT_EQ(receiverEvents.shapes.size(), 1u);
    EXPECT_EQ(receiverEvents.shapes[0].x, 5);
}

TEST_F(PointerTest, SharedSourcePointersAreLinkedAndRemovalsReachTheSender)
{
    // The compositor's server role exists before the start request, so the pointer is linked to
    // shared source "s1".
    pair.server.createOptionalModule(MODULE_COMPOSITOR, ROLE_SERVER);
    auto* compositor =
        dynamic_cast<CompositorModuleServer*>(pair.server.getOptionalModule(MODULE_COMPOSITOR, ROLE_SERVER));
    ASSERT_NE(compositor, nullptr);
    pair.toServer(
        R"({"jsonrpc":"2.0","id":70,"method":"pointer.startPointer","params":{"targetType":"sharedSourceID","targetID":"s1"}})");
    ASSERT_EQ(receiverEvents.starts.size(), 1u);
    ASSERT_NE(compositor->pointersOfSharedSource("s1"), nullptr);
    EXPECT_EQ(compositor->pointersOfSharedSource("s1")->count("p1"), 1u);

    PointerRemovedNotificationParams removal;
    removal.pointerID = "p1";
    removal.sharedSourceID = "s1";
    // The removal is sent, but the receiver keeps its own record of the pointer.
    EXPECT_TRUE(receiver->pointerRemovedNotification(removal));
    pair.pump();
    EXPECT_TRUE(receiver->hasPointer("p1")); // still granted here

    // A removal without reason reaches the sender with the default text.
    pair.toClient(R"({"jsonrpc":"2.0","method":"pointer.pointerRemovedNotification","params":{"pointerID":"q"}})");
    // Two removals: the one sent above and the one injected here.
    ASSERT_EQ(senderEvents.removed.size(), 2u);
    EXPECT_EQ(senderEvents.removed[0].sharedSourceID, "s1");
    EXPECT_EQ(senderEvents.removed[1].reason, "Server removed this pointer operation.");

    // Stopping unlinks the pointer from its shared source.
    pair.toServer(R"({"jsonrpc":"2.0","id":71,"method":"pointer.stopPointer","params":{"pointerID":"p1"}})");
    // After stopping, no pointer set remains for "s1".
    EXPECT_EQ(compositor->pointersOfSharedSource("s1"), nullptr);
}

TEST_F(PointerTest, AnswersAfterTheModuleIsGoneFailCleanly)
{
    // No automatic grant, so the request is held for later answers.
    receiverEvents.grant.clear();
    pair.toServer(R"({"jsonrpc":"2.0","id":80,"method":"pointer.startPointer","params":{"targetType":"full"}})");
    ASSERT_EQ(receiverEvents.starts.size(), 1u);
    auto request = receiverEvents.starts[0];
    std::string empty;
    // An empty identifier is refused while the module still exists.
    EXPECT_THROW(request->sendReply(empty), ParameterNotConfiguredError);
    pair.server.deleteOptionalModule(MODULE_POINTER, ROLE_SERVER);
    pair.markWritten();
    std::string id = "late";
    EXPECT_THROW(request->sendReply(id), InvalidOperationError);
    EXPECT_THROW(request->sendError(ERROR_INVALID), InvalidOperationError);
    pair.pump();
    // After deletion, neither reply attempt wrote anything.
    EXPECT_TRUE(pair.serverSent().empty());
}
