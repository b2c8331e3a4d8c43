/*
 * Runs the moderation protocol end to end between a moderator client module and a receiver server
 * module, both created by the ModulePair fixture, which carries messages between the two sides
 * when pumped. Two recording listeners turn each callback into strings or stored structs, so a
 * test can compare the whole sequence of requests, replies and notifications at once. The fixture
 * attaches the listeners in SetUp and deletes both sides' modules in TearDown, before the
 * listeners are destroyed. The tests cover a full session, rejection of malformed raw requests,
 * the start-pending mark, and checks that must fail before anything is sent or changed.
 */
#include "fixtures/ModulePair.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/moderation/ModerationModuleClient.h"
#include "unifiedprotocol/moderation/ModerationModuleServer.h"
#include "unifiedprotocol/core/Disconnecting.h"

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// Records what the moderator side receives. Replies of every kind go into one vector as
// "verb:outcome", so a single comparison checks both their order and their results.
struct ModeratorEvents : ModerationModuleClient::ModerationModuleClientEventListener
{
    void startModerationReplyEvent(const StartModerationReplyParams& r, void*) override { starts.push_back(r); }
    void stopModerationReplyEvent(const ReplyMessage& r, void*) override { replies.push_back("stop:" + outcome(r)); }
    void addSourceToDisplayReplyEvent(const ReplyMessage& r, void*) override { replies.push_back("add:" + outcome(r)); }
    void removeSourceFromDisplayReplyEvent(const ReplyMessage& r, void*) override
    {
        replies.push_back("remove:" + outcome(r));
    }
    void registerSourcesForThumbnailsReplyEvent(const ReplyMessage& r, void*) override
    {
        replies.push_back("register:" + outcome(r));
    }
    void unregisterSourcesForThumbnailsReplyEvent(const ReplyMessage& r, void*) override
    {
        replies.push_back("unregister:" + outcome(r));
    }
    void displayNotificationEvent(const DisplayNotificationsParams& p, void*) override { displays.push_back(p); }
    void sourcesNotificationEvent(const std::vector<SourcesNotificationParams>& s) override { sources.push_back(s); }
    void moderationStateNotificationEvent(const ModerationStateNotificationParams& s) override
    {
        states.push_back(s.moderationState);
    }
    // Stores "sourceID=bytes" for each thumbnail. With answer false, the request is kept in held
    // instead of being answered, so a test can reply later, after the module is gone.
    void sendThumbnailRequestEvent(std::shared_ptr<ModerationModuleClient::IncomingSendThumbnail> r, unsigned length,
                                   char* image) override
    {
        thumbnails.push_back(r->params.moderationSourceID + "=" + std::string(image, length));
        if (answer)
            r->sendReply();
        else
            held.push_back(r);
    }
    void wallpaperNotificationEvent(const WallpaperNotificationParams& p, char* image, const unsigned& length) override
    {
        wallpapers.push_back(p.displayID + "=" + std::string(image, length));
    }
    void moduleRemovedEvent() override { }
    // Gives "ok" when the reply carries no error, otherwise "code/message"; a reply with code 1004
    // and message "bad" becomes "1004/bad".
    static std::string outcome(const ReplyMessage& r)
    {
        return r.error ? std::to_string(r.code) + "/" + r.message : "ok";
    }
    bool answer = true;
    std::vector<StartModerationReplyParams> starts;
    std::vector<std::string> replies, thumbnails, wallpapers;
    std::vector<DisplayNotificationsParams> displays;
    std::vector<std::vector<SourcesNotificationParams>> sources;
    std::vector<ModerationState> states;
    std::vector<std::shared_ptr<ModerationModuleClient::IncomingSendThumbnail>> held;
};

// Answers every request at once with success and records it as a string. Start always hands out
// the id "m-1", which the session test stops later.
struct ReceiverEvents : ModerationModuleServer::ModerationModuleServerEventListener
{
    void startModerationRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingStartModeration> r) override
    {
        requests.push_back("start");
        std::string id = "m-1";
        r->sendReply(id);
    }
    void stopModerationRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingStopModeration> r) override
    {
        requests.push_back("stop:" + r->moderationID);
        r->sendReply();
    }
    void addSourceToDisplayRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingAddSourceToDisplay> r) override
    {
        // For example, source s1 on display d1 at positionX -40 with fullscreen set gives
        // "add:s1@d1:-40:full", the exact string the session test expects.
        requests.push_back("add:" + r->params.moderationSourceID + "@" + r->params.displayID + ":" +
                           std::to_string(r->params.positionX) + (r->params.fullscreen ? ":full" : ""));
        r->sendReply();
    }
    void removeSourceFromDisplayRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingRemoveSourceFromDisplay> r) override
    {
        requests.push_back("remove:" + r->params.moderationSourceID);
        r->sendReply();
    }
    void registerSourcesForThumbnailsRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingRegisterSourcesForThumbnails> r) override
    {
        requests.push_back("register:" + std::to_string(r->params.sources.size()));
        // Keeps the last decoded params, so tests can check which member defaults survived
        // decoding.
        registered = r->params;
        r->sendReply();
    }
    void unregisterSourcesForThumbnailsRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingUnregisterSourcesForThumbnails> r) override
    {
        requests.push_back("unregister:" + std::to_string(r->params.sources.size()));
        r->sendReply();
    }
    void moduleRemovedEvent() override { }
    // Echoes the context pointer given to sendThumbnail as an integer after "#"; thumbnail 7, sent
    // with context 7, comes back as "ok#7".
    void sendThumbnailReplyEvent(const ReplyMessage& r, void* context) override
    {
        thumbnailReplies.push_back(ModeratorEvents::outcome(r) + "#" +
                                   std::to_string(reinterpret_cast<intptr_t>(context)));
    }
    std::vector<std::string> requests, thumbnailReplies;
    RegisterSourcesForThumbnailsParams registered;
};

struct ModerationTest : testing::Test
{
    // The modules go while the listeners they report their removal to still exist.
    void TearDown() override
    {
        pair.client.deleteModules();
        pair.server.deleteModules();
    }

    void SetUp() override
    {
        // setUp fills both module pointers; the asserts stop the test before any null module is
        // used.
        pair.setUp(MODULE_MODERATION, moderator, receiver);
        ASSERT_NE(moderator, nullptr);
        ASSERT_NE(receiver, nullptr);
        moderator->setEventListener(&moderatorEvents);
        receiver->setEventListener(&receiverEvents);
    }

    // Sends every id in one sources notification, each named "laptop <id>" and sharing one action,
    // then pumps so the moderator sees it. The receiver's shared-source state, which sendThumbnail
    // depends on, follows these notifications.
    void share(const std::vector<std::string>& ids, ACTION action = ACTION_SHARE)
    {
        std::vector<SourcesNotificationParams> list;
        for (const auto& id : ids)
            list.push_back({id, "laptop " + id, action});
        receiver->sourcesNotifications(list);
        pair.pump();
    }

    ModulePair pair;
    ModerationModuleClient* moderator = nullptr;
    ModerationModuleServer* receiver = nullptr;
    ModeratorEvents moderatorEvents;
    ReceiverEvents receiverEvents;
};

} // namespace

TEST_F(ModerationTest, SessionWithDisplaysSourcesAndTwentyThumbnails)
{
    moderator->startModeration(nullptr);
    pair.pump();
    ASSERT_EQ(moderatorEvents.starts.size(), 1u);
    EXPECT_EQ(moderatorEvents.starts[0].moderationID, "m-1");
    // The pending mark set by startModeration is cleared once the reply arrives.
    EXPECT_FALSE(moderator->isStartPending());

    DisplayNotificationsParams layout;
    DisplayObjectsParams wall;
    wall.displayID = "d1";
    wall.width = 1920;
    SourceObjectsParams placed;
    placed.moderationSourceID = "s0";
    placed.positionX = 0.5;
    wall.sources.push_back(placed);
    DisplayObjectsParams empty;
    empty.displayID = "d2";
    layout.displays = {wall, empty};
    // A notification expects no reply, so the pending count must not change.
    const size_t pendingBefore = pair.server.getPendingRequestCount();
    // Marks the output written so far, so the serverSent call below sees only the display
    // notification.
    pair.markWritten();
    receiver->displayNotifications(layout, nullptr);
    pair.pump();
    EXPECT_EQ(pair.server.getPendingRequestCount(), pendingBefore); // a notification leaves nothing waiting
    const auto sent = pair.serverSent();
    ASSERT_EQ(sent.size(), 1u);
    // A message without "id" is a JSON-RPC notification; display d2 has no sources, so the member
    // is left out rather than sent as an empty array.
    EXPECT_FALSE(sent[0].isMember("id"));
    EXPECT_FALSE(sent[0]["params"]["displays"][1].isMember("sources"));
    ASSERT_EQ(moderatorEvents.displays.size(), 1u);
    ASSERT_EQ(moderatorEvents.displays[0].displays.size(), 2u);
    EXPECT_EQ(moderatorEvents.displays[0].displays[0].width, 1920);
    EXPECT_DOUBLE_EQ(moderatorEvents.displays[0].displays[0].sources.at(0).positionX, 0.5);

    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back("s" + std::to_string(i));
    // All twenty sources arrive in one notification, as one batch of twenty.
    share(ids);
    ASSERT_EQ(moderatorEvents.sources.size(), 1u);
    EXPECT_EQ(moderatorEvents.sources[0].size(), 20u);

    RegisterSourcesForThumbnailsParams wanted;
    for (const auto& id : ids) {
        RegisterSourcesForThumbnailsObjectParams entry;
        entry.moderationSourceID = id;
        wanted.sources.push_back(entry);
    }
    moderator->registerSourcesForThumbnails(wanted, nullptr);
    pair.pump();
    ASSERT_EQ(receiverEvents.registered.sources.size(), 20u);
    // horResolution was never set, so 320 is the default carried across the wire.
    EXPECT_EQ(receiverEvents.registered.sources[3].horResolution, 320);

    // All twenty thumbnails are queued before a single pump. Each one uses its index as context,
    // which lets each reply be matched to its thumbnail.
    for (int i = 0; i < 20; ++i) {
        std::string image = "jpeg-bytes-" + std::to_string(i);
        ModerationSendThumbnailParams header;
        header.moderationSourceID = ids[i];
        receiver->sendThumbnail(header, static_cast<unsigned>(image.size()), &image[0],
                                reinterpret_cast<void*>(intptr_t(i)));
    }
    pair.pump();
    ASSERT_EQ(moderatorEvents.thumbnails.size(), 20u);
    EXPECT_EQ(moderatorEvents.thumbnails[19], "s19=jpeg-bytes-19");
    ASSERT_EQ(receiverEvents.thumbnailReplies.size(), 20u);
    EXPECT_EQ(receiverEvents.thumbnailReplies[7], "ok#7");

    AddSourceToDisplayParams add;
    add.moderationSourceID = "s1";
    add.displayID = "d1";
    add.positionX = -40;
    add.fullscreen = true;
    moderator->addSourceToDisplay(add, nullptr);
    RemoveSourceFromDisplayParams remove;
    remove.moderationSourceID = "s1";
    remove.displayID = "d1";
    moderator->removeSourceFromDisplay(remove, nullptr);
    // Empty params still produce a request, recorded as "unregister:0".
    moderator->unregisterSourcesForThumbnails(UnregisterSourcesForThumbnailsParams(), nullptr);
    receiver->moderationStateNotification(ModerationStateNotificationParams{MODERATION_ENABLED});
    std::string wallpaper = "png";
    // The default params have an empty displayID, so the moderator records "=png".
    receiver->sendWallpaper(WallpaperNotificationParams(), &wallpaper[0], 3);
    pair.pump();
    // An id other than the current "m-1" throws on the moderator side; the requests list below
    // shows nothing was sent for it.
    EXPECT_THROW(moderator->stopModeration("m-2", nullptr), InvalidParameterError);
    moderator->stopModeration("m-1", nullptr);
    pair.pump();
    EXPECT_EQ(receiverEvents.requests,
              (std::vector<std::string>{"start", "register:20", "add:s1@d1:-40:full", "remove:s1", "unregister:0",
                                        "stop:m-1"}));
    EXPECT_EQ(moderatorEvents.replies,
              (std::vector<std::string>{"register:ok", "add:ok", "remove:ok", "unregister:ok", "stop:ok"}));
    EXPECT_EQ(moderatorEvents.states, std::vector<ModerationState>{MODERATION_ENABLED});
    EXPECT_EQ(moderatorEvents.wallpapers, std::vector<std::string>{"=png"});
    // The stored moderation id is cleared once the stop reply arrives.
    EXPECT_EQ(moderator->getModerationId(), "");
}

TEST_F(ModerationTest, ReceiverRefusesMalformedModeratorRequests)
{
    struct Case
    {
        const char* method;
        const char* params;
        const char* message;
    };
    // Each case gives a method, raw params and the expected start of the error message. Some
    // messages end with text from the JSON library's own failure.
    const Case cases[] = {
        {"moderation.stopModeration", "{}", "Invalid parameter received"},
        {"moderation.stopModeration", R"({"moderationID":7})", "Invalid parameter received"},
        {"moderation.addSourceToDisplay", R"({"moderationSourceID":"s","displayID":"d","fullscreen":"yes"})",
         "Invalid parameter receivedValue is not convertible to bool."},
        {"moderation.removeSourceFromDisplay", "{}", "Invalid parameter received"},
        {"moderation.registerSourcesForThumbnails", R"({"sources":[5]})",
         "Invalid parameter receivedin Json::Value::find"},
        {"moderation.addSourceToDisplay", "[]", "Invalid parameter receivedin Json::Value::find"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + c.params);
        pair.markWritten();
        // The request is written straight into the server side, bypassing the client module's own
        // checks.
        pair.toServer(std::string(R"({"jsonrpc":"2.0","id":40,"method":")") + c.method + R"(","params":)" + c.params +
                      "}");
        const auto sent = pair.serverSent();
        ASSERT_EQ(sent.size(), 1u); // one answer, the source id checked first
        EXPECT_EQ(sent[0]["error"]["code"].asInt(), 1004);
        // rfind with position 0 returns 0 only when the message starts with the expected text.
        EXPECT_EQ(sent[0]["error"]["message"].asString().rfind(c.message, 0), 0u) << sent[0]["error"]["message"];
    }
    // No malformed request reaches the listener.
    EXPECT_TRUE(receiverEvents.requests.empty());

    // Lenient members: a bad position keeps its default, a number counts as a flag, an unknown type reads "any".
    pair.toServer(
        R"({"jsonrpc":"2.0","id":41,"method":"moderation.addSourceToDisplay","params":{"moderationSourceID":"s","displayID":"d","positionX":"10","fullscreen":2}})");
    pair.toServer(
        R"({"jsonrpc":"2.0","id":42,"method":"moderation.registerSourcesForThumbnails","params":{"sources":[{"moderationSourceID":"a","horResolution":"big","mimeType":"image/gif"}]}})");
    EXPECT_EQ(receiverEvents.requests, (std::vector<std::string>{"add:s@d:0:full", "register:1"}));
    // "big" cannot be read as a number, so horResolution keeps its default of 320.
    EXPECT_EQ(receiverEvents.registered.sources.at(0).horResolution, 320);
    EXPECT_EQ(receiverEvents.registered.sources.at(0).mimeType, MIME_ANY);

    // With no listener attached, a start request is refused. The test expects two error answers,
    // with codes 1001 and then 1006.
    receiver->setEventListener(nullptr);
    pair.markWritten();
    pair.toServer(R"({"jsonrpc":"2.0","id":43,"method":"moderation.startModeration"})");
    const auto refused = pair.serverSent();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0]["error"]["code"].asInt(), 1001);
    EXPECT_EQ(refused[1]["error"]["code"].asInt(), 1006);
}

TEST_F(ModerationTest, StartPendingMarkEndsWithEveryAnswerAndFailedSend)
{
    // The receiver's answers are injected here.
    pair.server.deleteOptionalModule(MODULE_MODERATION, ROLE_SERVER);
    // A second start while the first is pending throws at once.
    moderator->startModeration(nullptr);
    EXPECT_THROW(moderator->startModeration(nullptr), InvalidOperationError);
    pair.pump();
    const auto first = pair.clientSent();
    ASSERT_FALSE(first.empty());
    // The start request carries no params member.
    EXPECT_FALSE(first.back().isMember("params"));
    // The reply is a plain string instead of an object. The moderator still ends the pending state
    // and reports the start with its error flag set.
    EnginePair::reply(pair.server, JsonRpcID(first.back()["id"].asInt()), "moderation.startModeration",
                      Json::Value("OK"));
    pair.pump();
    EXPECT_FALSE(moderator->isStartPending());
    ASSERT_EQ(moderatorEvents.starts.size(), 1u);
    EXPECT_TRUE(moderatorEvents.starts[0].error);

    // A send the engine refuses leaves no mark behind.
    pair.client.setState(new Disconnecting(&pair.client));
    EXPECT_ANY_THROW(moderator->startModeration(nullptr));
    EXPECT_FALSE(moderator->isStartPending());
}

TEST_F(ModerationTest, NotificationsAreCheckedBeforeAnythingChanges)
{
    // The second entry has an invalid action, so the whole call throws. Nothing is sent, and "a"
    // is not marked shared even though it comes first.
    std::vector<SourcesNotificationParams> mixed = {{"a", "", ACTION_SHARE}, {"b", "", ACTION_INVALID}};
    pair.markWritten();
    EXPECT_THROW(receiver->sourcesNotifications(mixed), ParameterNotConfiguredError);
    pair.pump();
    EXPECT_TRUE(pair.serverSent().empty());
    EXPECT_FALSE(receiver->isSharedSource("a"));

    std::string image = "img";
    ModerationSendThumbnailParams header;
    header.moderationSourceID = "a";
    // A thumbnail for a source that was never shared is refused.
    EXPECT_THROW(receiver->sendThumbnail(header, 3, &image[0], nullptr), InvalidParameterError);
    share({"a"});
    // Zero length and lengths above MAX_IMAGE_SIZE are refused even for a shared source.
    EXPECT_THROW(receiver->sendThumbnail(header, 0, &image[0], nullptr), InvalidParameterError);
    EXPECT_THROW(receiver->sendThumbnail(header, ModerationWire::MAX_IMAGE_SIZE + 1, &image[0], nullptr),
                 InvalidParameterError);
    share({"a"}, ACTION_DISCONNECT);
    // After DISCONNECT the source still accepts thumbnails; only UNSHARE, below, removes it.
    EXPECT_NO_THROW(receiver->sendThumbnail(header, 3, &image[0], nullptr));
    share({"a"}, ACTION_UNSHARE);
    EXPECT_THROW(receiver->sendThumbnail(header, 3, &image[0], nullptr), InvalidParameterError);

    // Thumbnail requests the moderator cannot use get no answer; unreadable params get 1004.
    pair.markWritten();
    // Id 60 carries no image and id 61 has a non-string source id; neither gets an answer. Params
    // given as an array (id 62) get the single 1004 answer.
    pair.toClient(
        R"({"jsonrpc":"2.0","id":60,"method":"moderation.sendThumbnail","params":{"moderationSourceID":"a"}})");
    pair.toClient(R"({"jsonrpc":"2.0","id":61,"method":"moderation.sendThumbnail","params":{"moderationSourceID":5}})",
                  "x");
    pair.toClient(R"({"jsonrpc":"2.0","id":62,"method":"moderation.sendThumbnail","params":[1]})", "x");
    const auto answers = pair.clientSent();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["id"].asInt(), 62);
    EXPECT_EQ(answers[0]["error"]["code"].asInt(), 1004);

    // A thumbnail answered after its module is gone fails cleanly.
    share({"a"});
    moderatorEvents.answer = false;
    receiver->sendThumbnail(header, 3, &image[0], nullptr);
    pair.pump();
    ASSERT_EQ(moderatorEvents.held.size(), 1u);
    pair.client.deleteOptionalModule(MODULE_MODERATION, ROLE_CLIENT);
    // The held request outlives its module, so replying to it throws instead of sending.
    EXPECT_THROW(moderatorEvents.held[0]->sendReply(), InvalidOperationError);

    // Sources entries stand alone: one without an action does not hide the next.
    pair.client.createOptionalModule(MODULE_MODERATION, ROLE_CLIENT);
    auto* fresh = dynamic_cast<ModerationModuleClient*>(pair.client.getOptionalModule(MODULE_MODERATION, ROLE_CLIENT));
    fresh->setEventListener(&moderatorEvents);
    pair.toClient(
        R"({"jsonrpc":"2.0","method":"moderation.sourcesNotification","params":{"sources":[{"moderationSourceID":"x"},{"moderationSourceID":"y","action":"SHARE"}]}})");
    ASSERT_FALSE(moderatorEvents.sources.empty());
    // The entry without an action is dropped on its own, while "y" is still delivered.
    ASSERT_EQ(moderatorEvents.sources.back().size(), 1u);
    EXPECT_EQ(moderatorEvents.sources.back()[0].moderationSourceID, "y");
}
