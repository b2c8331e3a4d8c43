/*
 * Drives a compositor sender client and a compositor receiver server, joined through ModulePair,
 * through sharing, setup, notifications, thumbnails, pointer removal and error replies.
 * SenderEvents and ReceiverEvents turn each listener callback into a short string token in their
 * events lists, so a test can compare whole ordered lists. The sender side answers incoming
 * receiver requests at once, while the receiver keeps share and setup requests so the test can
 * answer them with replies it builds. The fixture wires both listeners in SetUp and deletes the
 * modules in TearDown, and shareOneSource builds the common starting state; most steps that send
 * something call pair.pump() before their effects are checked.
 */
#include "fixtures/ModulePair.h"

#include "common/unifiedprotocol/DependentModuleNotConfiguredError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"
#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"
#include "unifiedprotocol/pointer/PointerModuleClient.h"
#include "unifiedprotocol/pointer/PointerModuleServer.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// Sender-side listener for both the compositor client and the pointer client, so one events list
// records their callbacks in arrival order; the pointer test attaches this same object to the
// pointer module it creates.
struct SenderEvents : CompositorModuleClientV1_1::CompositorModuleClientEventListenerV1_1,
                      PointerModuleClient::PointerModuleClientEventListener
{
    // A token from this 1.0 overload never matches the expected lists, so a share reply routed
    // here instead of the V1_1 overload makes the comparison fail.
    void shareSourceReplyEvent(const ShareSourceReply&, void*) override { events.push_back("share1.0"); }
    void shareSourceReplyEvent(const ShareSourceReplyV1_1& r, void*) override
    {
        // Example: shared id "s1" with SOURCE_STATE_SHARING records "share:s1:sharing".
        events.push_back("share:" + r.sharedSourceID + ":" + sourceStateToString(r.sourceState));
    }
    void unshareSourceReplyEvent(const ReplyMessage& r, void*) override
    {
        events.push_back(std::string("unshare:") + (r.error ? "error" : "ok"));
    }
    void setupSourceReplyEvent(const SetupSourceReply& r, void*) override
    {
        // Records the size the receiver replied with, so 1280 and 720 give "setup:1280x720".
        events.push_back("setup:" + std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    void replaceSourceReplyEvent(const ReplyMessage&, void*) override { events.push_back("replace"); }
    void showResourceReplyEvent(const ReplyMessage&, void*) override { events.push_back("show"); }
    void receiverNotificationEvent(const ReceiverCapabilityParams& p) override
    {
        // Only the number of displays is recorded; capability() has one, giving "caps:1".
        events.push_back("caps:" + std::to_string(p.displays.size()));
    }
    void sourcesUnsharedNotificationEvent(const SourcesUnsharedNotificationParams& p) override
    {
        // Only the first withdrawn id is recorded, and dereferencing begin() needs at least one
        // id, which the test that reaches here sends.
        events.push_back("unshared:" + *p.sharedSourcesID.begin() + ":" + p.reason);
    }
    void requestSetupSourceEvent(
        std::shared_ptr<CompositorModuleClient::IncomingCompositorRequest<RequestSetupSourceParams>> r) override
    {
        events.push_back("requestSetup:" + r->getParams().sharedSourceID);
        // Replies at once with no payload, so the receiver gets its requestSetupReply within the
        // same pump without the test stepping in.
        r->getModule()->methodReply(r.get());
    }
    void requestSourceRequestEvent(
        std::shared_ptr<CompositorModuleClient::IncomingCompositorRequest<RequestSourceParams>> r) override
    {
        events.push_back("requestSource:" + r->getParams().sourceID);
        r->getModule()->methodReply(r.get());
    }
    void sourceLayoutNotificationEvent(const SourceLayoutNotificationParams& p) override
    {
        events.push_back("layout:" + layoutOptionToString(p.sharedLayout));
    }
    void sourceStateNotificationEvent(const SourceStateNotificationParams& p) override
    {
        events.push_back("state:" + sourceStateToString(p.sourceState));
    }
    void registerSourceForThumbnailsRequestEvent(
        std::shared_ptr<CompositorModuleClientV1_1::IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>> r)
        override
    {
        events.push_back("register:" + r->getParams().sourceID);
        r->getModule()->methodReply(r.get());
    }
    void unregisterSourceForThumbnailsRequestEvent(
        std::shared_ptr<CompositorModuleClientV1_1::IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>>
            r) override
    {
        // Answered without recording, so unregistering never shows in the expected lists.
        r->getModule()->methodReply(r.get());
    }
    void pointerRemovedNotificationEvent(const PointerRemovedNotificationParams& p) override
    {
        // The id is the one the receiver assigned, "p-s1" for a pointer on "s1".
        events.push_back("pointerRemoved:" + p.pointerID);
    }
    void startPointerReplyEvent(const StartPointerReplyParams& r, void*) override
    {
        events.push_back("pointer:" + r.pointerID);
    }
    void stopPointerReplyEvent(const ReplyMessage&, void*) override { }
    void moduleRemovedEvent() override { }
    // Tokens in the order callbacks arrived; tests compare the list as a whole.
    std::vector<std::string> events;
};

// Receiver-side listener for the compositor server and the pointer server, recording tokens and
// keeping share and setup requests for the test to answer.
struct ReceiverEvents : CompositorModuleServerV1_1::CompositorModuleServerEventListenerV1_1,
                        PointerModuleServer::PointerModuleServerEventListener
{
    using Server = CompositorModuleServer;
    void shareSourceRequestEvent(std::shared_ptr<Server::ShareRequest>) override { events.push_back("share1.0"); }
    void shareSourceRequestEvent(std::shared_ptr<CompositorModuleServerV1_1::ShareRequestV1_1> r) override
    {
        // Example: source "screen" with LAYOUT_FULL records "share:screen:full"; the request stays
        // unanswered in shares until the test replies.
        events.push_back("share:" + r->params.sourceID + ":" + layoutOptionToString(r->params.layoutOption));
        shares.push_back(r);
    }
    void unshareSourceRequestEvent(std::shared_ptr<Server::IncomingCompositorRequest<UnshareSourceParams>> r) override
    {
        events.push_back("unshare:" + r->params.sharedSourceID);
        // Unshare is answered immediately, so the sender's unshare completes within one pump.
        r->module()->methodReply(r.get());
    }
    void setupSourceRequestEvent(std::shared_ptr<Server::SetupRequest> r) override
    {
        events.push_back("setup:" + r->params.sharedSourceID + ":" + encryptionTypeToString(r->params.encryptionType));
        // Kept unanswered so the test can first try an invalid SetupSourceReply and then a valid
        // one.
        setups.push_back(r);
    }
    void requestSetupSourceReplyEvent(const ReplyMessage& r, void*) override
    {
        // Records the error message rather than a flag, so a refusal shows its text in a failing
        // comparison.
        events.push_back(std::string("requestSetupReply:") + (r.error ? r.message : "ok"));
    }
    void senderNotificationEvent(const std::vector<SourceParams>& s) override
    {
        events.push_back("sources:" + std::to_string(s.size()));
    }
    void replaceSourceRequestEvent(std::shared_ptr<Server::IncomingCompositorRequest<ReplaceSourceParams>> r) override
    {
        // Answered but not recorded; the sender's "replace" token is the only trace of this
        // exchange.
        r->module()->methodReply(r.get());
    }
    void requestSourceReplyEvent(const ReplyMessage& r, void*) override
    {
        events.push_back(std::string("requestSourceReply:") + (r.error ? r.message : "ok"));
    }
    void showResourceRequestEvent(std::shared_ptr<Server::IncomingCompositorRequest<ShowResourceParams>> r) override
    {
        r->module()->methodReply(r.get());
    }
    void thumbnailNotificationEvent(const ThumbnailNotificationParams& p, unsigned length, char* data) override
    {
        // Builds the payload from exactly length bytes, so no terminator is needed; 4 bytes of
        // "jpeg" give "thumbnail:screen:jpeg".
        events.push_back("thumbnail:" + p.sourceID + ":" + std::string(data, length));
    }
    void registerSourceForThumbnailsReplyEvent(const ReplyMessage& r, void*) override
    {
        events.push_back(std::string("registerReply:") + (r.error ? "error" : "ok"));
    }
    void unregisterSourceForThumbnailsReplyEvent(const ReplyMessage&, void*) override { }
    // pointer receiver
    void pointerCoordinatesEvent(const PointerCoordinatesParams&) override { }
    void pointerNotificationEvent(const PointerNotificationParams&) override { }
    void startPointerRequestEvent(std::shared_ptr<PointerModuleServer::IncomingStartPointer> r) override
    {
        // The pointer id is derived from the target, so targeting "s1" yields "p-s1", which the
        // pointer test looks for on the sender side.
        std::string id = "p-" + r->targetID;
        r->sendReply(id);
    }
    void stopPointerRequestEvent(std::shared_ptr<PointerModuleServer::IncomingStopPointer> r) override
    {
        r->sendReply();
    }
    void moduleRemovedEvent() override { events.push_back("removed"); }
    std::vector<std::string> events;
    std::vector<std::shared_ptr<CompositorModuleServerV1_1::ShareRequestV1_1>> shares;
    std::vector<std::shared_ptr<Server::SetupRequest>> setups;
};

// Fixture holding one connected pair with its compositor modules and a listener object for each
// side.
struct CompositorReceiverTest : testing::Test
{
    // The modules go while the listeners they report their removal to still exist.
    void TearDown() override
    {
        // pair is declared before the listeners, so member destruction would destroy the listeners
        // first; deleting the modules here keeps their removal callbacks on live objects.
        pair.client.deleteModules();
        pair.server.deleteModules();
    }

    void SetUp() override
    {
        // setUp fills sender and receiver for MODULE_COMPOSITOR; the ASSERTs end the test before a
        // null module would be used.
        pair.setUp(MODULE_COMPOSITOR, sender, receiver);
        ASSERT_NE(sender, nullptr);
        ASSERT_NE(receiver, nullptr);
        sender->setEventListener(&senderEvents);
        receiver->setEventListener(&receiverEvents);
    }

    // One audio-video source type, two layouts and one display "wall" 1920 wide; transitions and
    // encryption types are left unset.
    ReceiverCapabilityParams capability()
    {
        ReceiverCapabilityParams caps;
        caps.canReplaceSource = true;
        caps.sourceTypes = {SOURCE_TYPE_AUDIO_VIDEO};
        caps.layoutOptions = {LAYOUT_FULL, LAYOUT_QUADRANT1};
        DisplaysParams display;
        display.displayID = "wall";
        display.width = 1920;
        caps.displays.push_back(display);
        return caps;
    }

    // Capabilities announced, one source declared and shared as "s1".
    void shareOneSource()
    {
        // Capabilities go first; the sender then declares "screen", the source the share request
        // names.
        receiver->setReceiverCapability(capability());
        pair.pump();
        std::vector<SourceParams> sources(1);
        sources[0].id = "screen";
        sources[0].type = SOURCE_TYPE_AUDIO_VIDEO;
        sender->setSources(sources);
        pair.pump();
        ShareSourceParams share;
        share.sourceID = "screen";
        share.layoutOption = LAYOUT_FULL;
        sender->shareSource(share, nullptr);
        pair.pump();
        // The receiver holds the request pending, and ASSERT stops here if none arrived, since
        // shares[0] is used next.
        ASSERT_EQ(receiverEvents.shares.size(), 1u);
        ShareSourceReplyV1_1 reply;
        reply.sharedSourceID = "s1";
        reply.sourceState = SOURCE_STATE_SHARING;
        // The receiver picks the shared id "s1"; every later step addresses the shared source by
        // it.
        receiver->methodReply(receiverEvents.shares[0].get(), reply);
        pair.pump();
    }

    ModulePair pair;
    CompositorModuleClientV1_1* sender = nullptr;
    CompositorModuleServerV1_1* receiver = nullptr;
    SenderEvents senderEvents;
    ReceiverEvents receiverEvents;
};

} // namespace

TEST_F(CompositorReceiverTest, SenderClientAgainstReceiverRole)
{
    shareOneSource();
    EXPECT_TRUE(receiver->isSharedSource("s1"));

    SetupSourceParams setup;
    setup.sharedSourceID = "s1";
    setup.width = 1280;
    setup.height = 720;
    setup.encryptionType = ENCRYPTION_NULL;
    sender->setupSource(setup, nullptr);
    pair.pump();
    ASSERT_EQ(receiverEvents.setups.size(), 1u);
    SetupSourceReply size;
    // A reply with no size set is refused with InvalidParameterError, and the same request is then
    // answered with 1280x720.
    EXPECT_THROW(receiver->methodReply(receiverEvents.setups[0].get(), size), InvalidParameterError);
    size.width = 1280;
    size.height = 720;
    receiver->methodReply(receiverEvents.setups[0].get(), size);
    pair.pump();

    ReplaceSourceParams replace;
    replace.sourceID = "screen";
    replace.sharedSourceID = "s1";
    // Sent first, yet its reply is only written during the next pump, after the receiver's layout,
    // state, register, requestSource and requestSetup messages below were already queued, so
    // "replace" ends the sender's list.
    sender->replaceSource(replace, nullptr);
    receiver->updateSharedSourceLayout(SourceLayoutNotificationParams{"s1", LAYOUT_QUADRANT1});
    receiver->sourceStateNotification(SourceStateNotificationParams{"screen", SOURCE_STATE_VISIBLE});
    RegisterSourceForThumbnailParams thumbnails;
    thumbnails.sourceID = "screen";
    receiver->registerSourceForThumbnails(thumbnails, nullptr);
    receiver->requestSource(RequestSourceParams{"screen"}, nullptr);
    receiver->requestSetupSource(RequestSetupSourceParams{"s1"}, nullptr);
    pair.pump();
    std::string image = "jpeg";
    ThumbnailNotificationParams header;
    header.sourceID = "screen";
    // Length 4 covers exactly the four bytes of "jpeg".
    sender->sendThumbnail(header, 4, &image[0]);
    pair.pump();

    EXPECT_EQ(
        senderEvents.events,
        (std::vector<std::string>{"caps:1", "share:s1:sharing", "setup:1280x720", "layout:quadrant1", "state:visible",
                                  "register:screen", "requestSource:screen", "requestSetup:s1", "replace"}));
    // No token for replace appears here because the receiver answers it without recording.
    EXPECT_EQ(receiverEvents.events,
              (std::vector<std::string>{"sources:1", "share:screen:full", "setup:s1:NULL", "registerReply:ok",
                                        "requestSourceReply:ok", "requestSetupReply:ok", "thumbnail:screen:jpeg"}));

    UnshareSourceParams unshare;
    unshare.sharedSourceID = "s1";
    sender->unshareSource(unshare, nullptr);
    pair.pump();
    // Once the sender's unshare is answered, "s1" is no longer shared and a layout update for it
    // is refused.
    EXPECT_FALSE(receiver->isSharedSource("s1"));
    EXPECT_THROW(receiver->updateSharedSourceLayout(SourceLayoutNotificationParams{"s1", LAYOUT_FULL}),
                 InvalidParameterError);
}

TEST_F(CompositorReceiverTest, WithdrawingASharedSourceRemovesItsPointersFirst)
{
    shareOneSource();
    // Pointer modules are added after sharing, one per side, and wired to the same listener
    // objects as the compositor modules.
    pair.client.createOptionalModule(MODULE_POINTER, ROLE_CLIENT);
    pair.server.createOptionalModule(MODULE_POINTER, ROLE_SERVER);
    auto* pointer = dynamic_cast<PointerModuleClient*>(pair.client.getOptionalModule(MODULE_POINTER, ROLE_CLIENT));
    auto* pointerReceiver =
        dynamic_cast<PointerModuleServer*>(pair.server.getOptionalModule(MODULE_POINTER, ROLE_SERVER));
    pointer->setEventListener(&senderEvents);
    pointerReceiver->setEventListener(&receiverEvents);
    StartPointerParams start;
    start.targetType = SHARED_SOURCE_ID;
    start.targetID = "s1";
    // Targets the pointer at the shared source by its shared id, so the receiver assigns "p-s1".
    pointer->startPointer(start, nullptr);
    pair.pump();
    // Both sides now track the pointer under "s1"; ASSERT because later checks dereference the
    // result.
    ASSERT_NE(receiver->pointersOfSharedSource("s1"), nullptr);
    ASSERT_NE(sender->pointersOfSharedSource("s1"), nullptr);

    // One unknown id ("zz") in the list makes the whole call throw.
    EXPECT_THROW(receiver->unshareOnScreenSource(SourcesUnsharedNotificationParams{{"s1", "zz"}, "x"}),
                 InvalidParameterError);
    EXPECT_EQ(receiver->pointersOfSharedSource("s1")->size(), 1u); // checked before anything changed

    pair.markWritten();
    receiver->unshareOnScreenSource(SourcesUnsharedNotificationParams{{"s1"}, "meeting over"});
    pair.pump();
    // Exactly two messages are expected, with pointer removal written before the unshared
    // notification.
    const auto sent = pair.serverSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["method"], "pointer.pointerRemovedNotification");
    EXPECT_EQ(sent[1]["method"], "compositor.sourcesUnsharedNotification");
    EXPECT_TRUE(receiver->pointersOfSharedSource("s1")->empty());
    EXPECT_TRUE(receiver->isSharedSource("s1")); // the grant stays until the sender unshares
    EXPECT_NE(std::find(senderEvents.events.begin(), senderEvents.events.end(), "pointerRemoved:p-s1"),
              senderEvents.events.end());
    EXPECT_NE(std::find(senderEvents.events.begin(), senderEvents.events.end(), "unshared:s1:meeting over"),
              senderEvents.events.end());

    // Without the pointer module, a source that still carries pointers cannot be withdrawn.
    receiver->addPointerToSharedSource("s1", "p9");
    // The hand-added "p9" makes the source carry a pointer again while the server pointer module
    // is gone.
    pair.server.deleteOptionalModule(MODULE_POINTER, ROLE_SERVER);
    EXPECT_THROW(receiver->unshareOnScreenSource(SourcesUnsharedNotificationParams{{"s1"}, ""}),
                 DependentModuleNotConfiguredError);
}

TEST_F(CompositorReceiverTest, ReceiverRefusesMalformedRequestsWithTheirErrors)
{
    // One malformed request: method, raw params JSON, expected error code and expected start of
    // the error message.
    struct Case
    {
        const char* method;
        const char* params;
        int code;
        const char* message;
    };
    // Covers wrong field types, missing required fields, a numeric encryption type, a null id, an
    // incomplete replace and an array in place of an object.
    const Case cases[] = {
        {"compositor.shareSource", R"({"sourceID":5,"layoutOption":1})", 1004,
         "Invalid parameter received :Invalid(missing) type sourceID received, :Layout oprion should be string type"},
        {"compositor.setupSource", "{}", 1003,
         "Required parameter not(/invalid) received :SourceId/shareSourceId not(invalid) received :Height not(invalid) "
         "received :Width not(invalid) received"},
        {"compositor.setupSource", R"({"sourceID":"a","height":1,"width":1,"encryptionType":2})", 1004,
         "Invalid parameter received :encryptionType-required type is string :Invalid encrytionType received."},
        {"compositor.showResource", "{}", 1004, "Invalid parameter received:Invalid sourceID. :Invalid resourceID."},
        {"compositor.unshareSource", R"({"sharedSourceID":null})", 1004, "Invalid parameter received"},
        {"compositor.replaceSource", R"({"sourceID":"a"})", 1004, "Invalid parameter received"},
        {"compositor.shareSource", "[]", 1004, "Invalid parameter receivedin Json::Value::find"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + c.params);
        pair.markWritten();
        // Each raw request carries id 77 so it is answered; the reply is read back without calling
        // pump.
        pair.toServer(std::string(R"({"jsonrpc":"2.0","id":77,"method":")") + c.method + R"(","params":)" + c.params +
                      "}");
        const auto sent = pair.serverSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["error"]["code"].asInt(), c.code);
        // rfind at position 0 can only match at the start, so this checks c.message as a prefix of
        // the returned text.
        EXPECT_EQ(sent[0]["error"]["message"].asString().rfind(c.message, 0), 0u) << sent[0]["error"]["message"];
    }
    // None of the malformed requests reached the listener.
    EXPECT_TRUE(receiverEvents.events.empty());

    // Thumbnails without an image or a usable source id are dropped.
    pair.toServer(R"({"jsonrpc":"2.0","method":"compositor.thumbnailNotification","params":{"sourceID":"a"}})");
    // The first call has a string id but no image; this one passes image bytes but a numeric
    // sourceID.
    pair.toServer(R"({"jsonrpc":"2.0","method":"compositor.thumbnailNotification","params":{"sourceID":4}})", "img");
    EXPECT_TRUE(receiverEvents.events.empty());

    // A 1.0 listener is refused by the 1.1 module, and requests then get 1001 and the engine's 1006.
    struct OnlyV1_0 : CompositorModuleServer::CompositorModuleServerEventListener
    {
        void shareSourceRequestEvent(std::shared_ptr<CompositorModuleServer::ShareRequest>) override { }
        void unshareSourceRequestEvent(
            std::shared_ptr<CompositorModuleServer::IncomingCompositorRequest<UnshareSourceParams>>) override
        {
        }
        void setupSourceRequestEvent(std::shared_ptr<CompositorModuleServer::SetupRequest>) override { }
        void requestSetupSourceReplyEvent(const ReplyMessage&, void*) override { }
        void senderNotificationEvent(const std::vector<SourceParams>&) override { }
        void replaceSourceRequestEvent(
            std::shared_ptr<CompositorModuleServer::IncomingCompositorRequest<ReplaceSourceParams>>) override
        {
        }
        void requestSourceReplyEvent(const ReplyMessage&, void*) override { }
        void showResourceRequestEvent(
            std::shared_ptr<CompositorModuleServer::IncomingCompositorRequest<ShowResourceParams>>) override
        {
        }
        void moduleRemovedEvent() override { }
    } old;
    EXPECT_THROW(receiver->setEventListener(&old), ListenerNotConfiguredError);
    pair.markWritten();
    pair.toServer(R"({"jsonrpc":"2.0","id":78,"method":"compositor.shareSource","params":{"sourceID":"a"}})");
    const auto refused = pair.serverSent();
    // One request yields two error replies, 1001 first and then 1006.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0]["error"]["code"].asInt(), 1001);
    EXPECT_EQ(refused[1]["error"]["code"].asInt(), 1006);
}

TEST_F(CompositorReceiverTest, CapabilitiesAreCheckedAndWrittenInFull)
{
    ReceiverCapabilityParams caps = capability();
    // With no displays, the written message leaves the field out instead of sending an empty list.
    caps.displays.clear();
    pair.markWritten();
    receiver->setReceiverCapability(caps);
    pair.pump();
    const auto sent = pair.serverSent();
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value& params = sent[0]["params"];
    EXPECT_EQ(params["layoutOptions"][1], "quadrant1");
    // capability() set neither transitions nor encryption types, yet the message carries "auto"
    // and "NULL", so the receiver fills these in.
    EXPECT_EQ(params["transitions"][0], "auto");
    EXPECT_EQ(params["encryptionTypes"][0]["type"], "NULL");
    EXPECT_FALSE(params.isMember("displays"));

    EncryptionTypeParams salsa;
    salsa.type = ENCRYPTION_SALSA20;
    salsa.encryptionKey = "k";
    caps.encryptionTypes = {salsa};
    // A SALSA20 entry with a key is refused with ParameterNotConfiguredError.
    EXPECT_THROW(receiver->setReceiverCapability(caps), ParameterNotConfiguredError);
    caps.encryptionTypes.clear();
    caps = capability();
    DisplaySourcesParams placed;
    placed.sharedSourceID = "s";
    placed.sourceID = "d";
    caps.displays[0].sources = {placed};
    // Places source "d" as shared "s" on the display, though no sender in this test has declared
    // or shared anything.
    EXPECT_THROW(receiver->setReceiverCapability(caps), ParameterNotConfiguredError); // no producer
    caps.layoutOptions.clear();
    EXPECT_THROW(receiver->setReceiverCapability(caps), ParameterNotConfiguredError);
    // No sources were declared in this test, so requesting "undeclared" throws.
    EXPECT_THROW(receiver->requestSource(RequestSourceParams{"undeclared"}, nullptr), InvalidParameterError);
}
