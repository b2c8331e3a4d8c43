// The compositor client against a scripted receiver: a server engine without a
// compositor module, whose replies, notifications and requests the test writes.
#include "fixtures/EnginePair.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/DependentModuleNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "common/unifiedprotocol/PointerAttachedtoSourceError.h"
#include "common/unifiedprotocol/Version.h"
#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"
#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <functional>

using namespace unifiedprotocol;

namespace
{

// Reads JSON text into a value; the reader's success flag is discarded, so callers pass only text
// they write themselves.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// Records each callback as a short tag in events and keeps the last payload of each kind, so tests
// can check both how often an event fired and what it carried.
class RecordingCompositorListener : public CompositorModuleClientV1_1::CompositorModuleClientEventListenerV1_1
{
public:
    using V10 = CompositorModuleClient;
    using V11 = CompositorModuleClientV1_1;

    // The tags "share" and "share1.1" let a test see which overload the module picked for the
    // negotiated version; under 1.1 only the second fires.
    void shareSourceReplyEvent(const ShareSourceReply& reply, void*) override
    {
        events.push_back("share");
        share = reply;
    }
    void shareSourceReplyEvent(const ShareSourceReplyV1_1& reply, void*) override
    {
        events.push_back("share1.1");
        share11 = reply;
    }
    // Unshare, replace and showResource replies all land in last, so a test reads it right after
    // the reply it triggered.
    void unshareSourceReplyEvent(const ReplyMessage& reply, void*) override
    {
        events.push_back("unshare");
        last = reply;
    }
    void setupSourceReplyEvent(const SetupSourceReply& reply, void*) override
    {
        events.push_back("setup");
        setup = reply;
    }
    void replaceSourceReplyEvent(const ReplyMessage& reply, void*) override
    {
        events.push_back("replace");
        last = reply;
    }
    void showResourceReplyEvent(const ReplyMessage& reply, void*) override
    {
        events.push_back("showResource");
        last = reply;
    }
    void receiverNotificationEvent(const ReceiverCapabilityParams& params) override
    {
        events.push_back("receiver");
        receiver = params;
    }
    void sourcesUnsharedNotificationEvent(const SourcesUnsharedNotificationParams& params) override
    {
        events.push_back("unshared");
        unshared = params;
    }
    // When answer is set, the request is answered at once through its own module; the shared_ptr
    // keeps it alive while its raw pointer is passed.
    void requestSetupSourceEvent(std::shared_ptr<V10::IncomingCompositorRequest<RequestSetupSourceParams>> r) override
    {
        events.push_back("requestSetup");
        if (answer)
            r->getModule()->methodReply(r.get());
    }
    void requestSourceRequestEvent(std::shared_ptr<V10::IncomingCompositorRequest<RequestSourceParams>> r) override
    {
        // The source id goes into the tag so requests for different sources stay apart in events.
        events.push_back("requestSource:" + r->getParams().sourceID);
        if (answer)
            r->getModule()->methodReply(r.get());
    }
    void moduleRemovedEvent() override { events.push_back("removed"); }
    void sourceLayoutNotificationEvent(const SourceLayoutNotificationParams& params) override
    {
        events.push_back("layout");
        layout = params;
    }
    void sourceStateNotificationEvent(const SourceStateNotificationParams& params) override
    {
        events.push_back("state");
        state = params;
    }
    void registerSourceForThumbnailsRequestEvent(
        std::shared_ptr<V11::IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>> r) override
    {
        events.push_back("register");
        // The params are copied before the reply so the test can still inspect them afterwards.
        registration = r->getParams();
        if (answer)
            r->getModule()->methodReply(r.get());
    }
    void unregisterSourceForThumbnailsRequestEvent(
        std::shared_ptr<V11::IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>>) override
    {
        events.push_back("unregister");
    }

    // Counts how many times the given tag was recorded, across the whole session.
    int count(const std::string& event) const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    // Controls whether the request callbacks answer from inside the callback.
    bool answer = true;
    std::vector<std::string> events;
    ShareSourceReply share;
    ShareSourceReplyV1_1 share11;
    ReplyMessage last;
    SetupSourceReply setup;
    ReceiverCapabilityParams receiver;
    SourcesUnsharedNotificationParams unshared;
    SourceLayoutNotificationParams layout;
    SourceStateNotificationParams state;
    RegisterSourceForThumbnailParams registration;
};

// Only the version 1.0 interface.
class PlainListener : public CompositorModuleClient::CompositorModuleClientEventListener
{
public:
    // The empty bodies are enough: this listener is only offered to a 1.1 module, which must
    // refuse it because it lacks the 1.1 callbacks.
    void shareSourceReplyEvent(const ShareSourceReply&, void*) override { }
    void unshareSourceReplyEvent(const ReplyMessage&, void*) override { }
    void setupSourceReplyEvent(const SetupSourceReply&, void*) override { }
    void replaceSourceReplyEvent(const ReplyMessage&, void*) override { }
    void showResourceReplyEvent(const ReplyMessage&, void*) override { }
    void receiverNotificationEvent(const ReceiverCapabilityParams&) override { }
    void sourcesUnsharedNotificationEvent(const SourcesUnsharedNotificationParams&) override { }
    void requestSetupSourceEvent(
        std::shared_ptr<CompositorModuleClient::IncomingCompositorRequest<RequestSetupSourceParams>>) override
    {
    }
    void requestSourceRequestEvent(
        std::shared_ptr<CompositorModuleClient::IncomingCompositorRequest<RequestSourceParams>>) override
    {
    }
    void moduleRemovedEvent() override { }
};

// Key values carried in the receiver notification; one test checks that neither appears in any
// platform log line.
const char* const kEncryptionKey = "c2VjcmV0LWVuY3J5cHRpb24ta2V5LTMyLWJ5dGVzISE=";
const char* const kAuthenticationKey = "YXV0aGVudGljYXRpb24xNg==";

// The baseline receiver capabilities: audio, replacement, two source types, the full and quadrant2
// layouts, fade, one SALSA20 entry with keys and one 1920x1080 display; mediaPort is left out so
// its default of 6545 applies. Tests copy this value and edit one field, and quadrant2 serves as a
// marker that the baseline is still in force.
Json::Value receiverParams()
{
    Json::Value params(Json::objectValue);
    params["canPlayAudio"] = true;
    params["canReplaceSource"] = true;
    params["sourceTypes"].append("audio/video");
    params["sourceTypes"].append("slideShow");
    params["layoutOptions"].append("full");
    params["layoutOptions"].append("quadrant2");
    params["transitions"].append("fade");
    Json::Value salsa(Json::objectValue);
    salsa["type"] = "SALSA20";
    salsa["encryptionKey"] = kEncryptionKey;
    salsa["authenticationKey"] = kAuthenticationKey;
    params["encryptionTypes"].append(salsa);
    Json::Value display(Json::objectValue);
    display["displayID"] = "d1";
    display["width"] = 1920;
    display["height"] = 1080;
    params["displays"].append(display);
    return params;
}

// Drives one client engine against a scripted server: open must run first, since module stays null
// until then; notify, request and reply write the receiver's side, and sent and answersTo read
// back every frame the client wrote.
class CompositorSession : public ::testing::Test
{
protected:
    // Listing a single supported version forces negotiation to that version before the compositor
    // module is created.
    void open(Version version)
    {
        ProductConfig config = pair.client.getProductConfig();
        config.supportedProtocols = {version};
        pair.client.configure(config);
        pair.connect();
        ASSERT_EQ(pair.client.getNegotiatedVersion(), version);
        pair.client.createOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT);
        module = dynamic_cast<CompositorModuleClient*>(pair.client.getOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT));
        ASSERT_TRUE(module);
        // Null under version 1.0, where the created module is not the 1.1 class.
        v11 = dynamic_cast<CompositorModuleClientV1_1*>(module);
        // Attached here so every event from now on is recorded.
        module->setEventListener(&listener);
    }

    // Declares "screen" as audio/video and "slides" with SourceParams defaults; setSources writes
    // a sender notification, and pump delivers it.
    void declare()
    {
        std::vector<SourceParams> sources(2);
        sources[0].id = "screen";
        sources[0].name = "Screen";
        sources[0].type = SOURCE_TYPE_AUDIO_VIDEO;
        sources[1].id = "slides";
        module->setSources(sources);
        pair.pump();
    }

    // Sends a server notification without a callback, then pumps so the client handles it before
    // the helper returns.
    void notify(const std::string& method, const Json::Value& params)
    {
        JsonMessage message;
        message.setMessageType(JSONRPC_NOTIFICATION);
        message.setMethod(method);
        message.setParams(params);
        pair.server.sendResponseMessage(message, nullptr, 0);
        pair.pump();
    }

    // The receiver's request; returns its id as written on the wire.
    Json::Value request(const std::string& method, const Json::Value& params)
    {
        JsonMessage message;
        message.setMessageType(JSONRPC_REQUEST);
        message.setMethod(method);
        message.setParams(params);
        // The server picks the id; pumping lets the client receive the request and write its
        // answer before the id is returned.
        const JsonRpcID id = pair.server.sendRequestMessage(message, nullptr, nullptr, nullptr, 0);
        pair.pump();
        // Builds the id as a JSON value so it can be compared with the id member of the client's
        // parsed frames.
        return id.getType() == JsonRpcID::ID_INT ? Json::Value(id.asInt()) : Json::Value(id.asUint());
    }

    // Every answer the client wrote to the receiver's request with this id.
    std::vector<Json::Value> answersTo(const Json::Value& id)
    {
        // Scans every frame written since the session began, so duplicate answers are counted too;
        // a frame with a method member is the client's own request or notification, not an answer.
        std::vector<Json::Value> answers;
        for (const auto& frame : EnginePair::framesWritten(*pair.clientBytes)) {
            Json::Value value = parse(frame);
            if (value.isObject() && !value.isMember("method") && value["id"] == id)
                answers.push_back(value);
        }
        return answers;
    }

    std::vector<Json::Value> sent(const std::string& method)
    {
        // Every frame carrying this method, in written order, so back() is the most recent one;
        // requests and notifications both match.
        std::vector<Json::Value> found;
        for (const auto& frame : EnginePair::framesWritten(*pair.clientBytes)) {
            Json::Value value = parse(frame);
            if (value.isObject() && value.get("method", "").asString() == method)
                found.push_back(value);
        }
        return found;
    }

    // Answers the client's last request of this method.
    void reply(const std::string& method, const Json::Value& result, bool error = false)
    {
        // Takes the id of the client's latest request of this method; ids are read with asInt, so
        // they must fit an int.
        const auto requests = sent(method);
        ASSERT_FALSE(requests.empty()) << method;
        JsonMessage message;
        // With error set, the given value goes into the error member instead of the result.
        message.setMessageType(error ? JSONRPC_ERROR : JSONRPC_RESULT);
        message.setRequestId(JsonRpcID(requests.back()["id"].asInt()));
        if (error)
            message.setError(result);
        else
            message.setResult(result);
        pair.server.sendResponseMessage(message, nullptr, 0);
        pair.pump();
    }

    // Shares "screen" in the full layout and answers with the given shared id; the receiver
    // notification must come first, since without it the client refuses the layout and source
    // type.
    void shareScreen(const std::string& sharedID)
    {
        module->shareSource({"screen", LAYOUT_FULL}, nullptr);
        pair.pump();
        Json::Value result(Json::objectValue);
        result["sharedSourceID"] = sharedID;
        reply("compositor.shareSource", result);
    }

    RecordingCompositorListener listener; // outlives the engines, whose modules report their removal
    EnginePair pair;
    // Null until open has run; every helper but open dereferences it.
    CompositorModuleClient* module = nullptr;
    CompositorModuleClientV1_1* v11 = nullptr;
};

} // namespace

TEST(CompositorVocabulary, ConversionsRoundTripAndFallBackToTheTableDefault)
{
    // Each loop converts every value in the enum's range to text and back and expects the same
    // value.
    for (int v = 0; v <= 1; ++v)
        EXPECT_EQ(stringToSourceType(sourceTypeToString(SourceType(v))), v);
    for (int v = 0; v <= 2; ++v)
        EXPECT_EQ(stringToSourceState(sourceStateToString(SourceState(v))), v);
    for (int v = 0; v <= 5; ++v)
        EXPECT_EQ(stringToLayoutOption(layoutOptionToString(LayoutOption(v))), v);
    for (int v = 0; v <= 7; ++v)
        EXPECT_EQ(stringToTransitionType(transitionTypeToString(TransitionType(v))), v);
    // The encryption round trip covers only values 1 and 2.
    for (int v = 1; v <= 2; ++v)
        EXPECT_EQ(stringToEncryptionType(encryptionTypeToString(EncryptionType(v))), v);

    // Lookups are exact: an unknown name such as "video" or the wrongly cased "Full" falls back to
    // the table's default, and an out-of-range value converts to an empty string.
    EXPECT_EQ(stringToSourceType("video"), SOURCE_TYPE_SLIDE_SHOW);
    EXPECT_EQ(stringToLayoutOption("Full"), LAYOUT_AUTO);
    EXPECT_EQ(stringToEncryptionType("INVALID"), ENCRYPTION_INVALID);
    EXPECT_EQ(stringToEncryptionType(""), ENCRYPTION_INVALID);
    EXPECT_EQ(transitionTypeToString(TransitionType(8)), "");
    EXPECT_EQ(layoutOptionToString(LayoutOption(6)), "");
    EXPECT_EQ(encryptionTypeToString(ENCRYPTION_NULL), "NULL");

    // Both roles read one set of names.
    EXPECT_EQ(CompositorModuleServer::SHARESOURCE_METHOD, "compositor.shareSource");
    EXPECT_EQ(CompositorModuleServerV1_1::THUMBNAIL_NOTIFICATION_METHOD,
              CompositorModuleClientV1_1::THUMBNAIL_NOTIFICATION_METHOD);
    // Defaults that other tests rely on: mediaPort 6545, a primary and interactive slide-show
    // source, and a JPG thumbnail.
    EXPECT_EQ(ReceiverCapabilityParams().mediaPort, 6545);
    const SourceParams source;
    EXPECT_TRUE(source.primary && source.interactive);
    EXPECT_EQ(source.type, SOURCE_TYPE_SLIDE_SHOW);
    EXPECT_EQ(ThumbnailNotificationParams().mimeType, MIME_IMAGE_JPG);
}

TEST_F(CompositorSession, DeclaresSharesAndSetsUpTheScreenWithTheReceiversKeys)
{
    open(Version(1, 0));
    declare();
    // One sender notification lists both declared sources with their types as text.
    const auto notifications = sent("compositor.senderNotification");
    ASSERT_EQ(notifications.size(), 1u);
    const Json::Value& announced = notifications[0]["params"]["sources"];
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0]["id"], "screen");
    EXPECT_EQ(announced[0]["type"], "audio/video");
    EXPECT_EQ(announced[1]["type"], "slideShow");
    // The slides source keeps its default resolution, as sent in the notification.
    EXPECT_EQ(announced[1]["horResolution"], 1920);

    notify("compositor.receiverNotification", receiverParams());
    ASSERT_EQ(listener.count("receiver"), 1);
    EXPECT_EQ(listener.receiver.mediaPort, 6545);
    ASSERT_EQ(listener.receiver.encryptionTypes.size(), 1u);
    EXPECT_EQ(listener.receiver.encryptionTypes[0].type, ENCRYPTION_SALSA20);
    EXPECT_EQ(listener.receiver.encryptionTypes[0].encryptionKey, kEncryptionKey);
    EXPECT_EQ(listener.receiver.encryptionTypes[0].authenticationKey, kAuthenticationKey);
    ASSERT_EQ(listener.receiver.displays.size(), 1u);
    EXPECT_EQ(listener.receiver.displays[0].width, 1920u);
    // The keys reach the listener intact, yet no platform log line may contain either of them.
    for (const auto& line : pair.platform.lines) {
        EXPECT_EQ(line.find(kEncryptionKey), std::string::npos) << line;
        EXPECT_EQ(line.find(kAuthenticationKey), std::string::npos) << line;
    }

    module->shareSource({"screen", LAYOUT_QUADRANT2}, nullptr);
    pair.pump();
    EXPECT_EQ(sent("compositor.shareSource").back()["params"]["layoutOption"], "quadrant2");
    // The share request stays pending until its reply arrives; the reply clears it and records
    // ss-1 as standing for screen.
    EXPECT_EQ(module->getPendingRequestCount(), 1u);
    reply("compositor.shareSource", parse(R"({"sharedSourceID":"ss-1"})"));
    ASSERT_EQ(listener.count("share"), 1);
    EXPECT_FALSE(listener.share.error);
    EXPECT_EQ(listener.share.sharedSourceID, "ss-1");
    EXPECT_EQ(module->getSharedSources().at("ss-1"), "screen");
    EXPECT_EQ(module->getPendingRequestCount(), 0u);

    SetupSourceParams setup;
    setup.sharedSourceID = "ss-1";
    setup.width = 1920;
    setup.height = 1080;
    setup.encryptionType = ENCRYPTION_SALSA20;
    module->setupSource(setup, nullptr);
    pair.pump();
    // Set up by shared id, so no sourceID is sent, and with no paddings given, no padding members
    // are sent.
    const Json::Value params = sent("compositor.setupSource").back()["params"];
    EXPECT_EQ(params["sharedSourceID"], "ss-1");
    EXPECT_FALSE(params.isMember("sourceID"));
    EXPECT_FALSE(params.isMember("horPadding"));
    EXPECT_EQ(params["encryptionType"], "SALSA20");
    EXPECT_EQ(params["width"], 1920);
    EXPECT_EQ(params["height"], 1080);
    // A height written as text turns the whole reply into an error, while the width that parsed is
    // still reported.
    reply("compositor.setupSource", parse(R"({"width":1920,"height":"1080"})"));
    ASSERT_EQ(listener.count("setup"), 1);
    EXPECT_TRUE(listener.setup.error);
    EXPECT_EQ(listener.setup.width, 1920u);
    EXPECT_EQ(listener.setup.message, " :Invalid height ID");

    module->unshareSource({"ss-1"}, nullptr);
    pair.pump();
    // Only the exact result "OK" counts as success: "ok" comes back as the error "NotOK" and the
    // shared source is kept.
    reply("compositor.unshareSource", Json::Value("ok"));
    EXPECT_TRUE(listener.last.error);
    EXPECT_EQ(listener.last.message, "NotOK");
    EXPECT_EQ(module->getSharedSources().count("ss-1"), 1u);
    module->unshareSource({"ss-1"}, nullptr);
    pair.pump();
    reply("compositor.unshareSource", Json::Value("OK"));
    EXPECT_FALSE(listener.last.error);
    EXPECT_TRUE(module->getSharedSources().empty());
    EXPECT_EQ(module->getPendingRequestCount(), 0u);
}

TEST_F(CompositorSession, RequestsRuledOutByBookkeepingOrCapabilitiesAreRefusedBeforeSending)
{
    open(Version(1, 0));
    declare();
    // Nothing announced yet: no layout and no source type is allowed.
    EXPECT_THROW(module->shareSource({"screen", LAYOUT_FULL}, nullptr), InvalidParameterError);
    SetupSourceParams bySource;
    bySource.sourceID = "screen";
    bySource.width = bySource.height = 10;
    bySource.encryptionType = ENCRYPTION_SALSA20;
    EXPECT_THROW(module->setupSource(bySource, nullptr), InvalidParameterError);

    Json::Value params = receiverParams();
    // An empty encryption list means SALSA20 is not offered, which later makes setup fail as an
    // invalid operation.
    params["encryptionTypes"] = Json::Value(Json::arrayValue);
    notify("compositor.receiverNotification", params);
    // The byte count taken here proves that none of the refusals below writes anything.
    const size_t before = pair.clientBytes->written.size();
    EXPECT_THROW(module->shareSource({"nope", LAYOUT_FULL}, nullptr), InvalidParameterError);
    // Quadrant4 is not in the announced layouts, and "nope" is not a declared source.
    EXPECT_THROW(module->shareSource({"screen", LAYOUT_QUADRANT4}, nullptr), InvalidParameterError);
    EXPECT_THROW(module->setupSource(bySource, nullptr), InvalidOperationError); // SALSA20 not offered
    bySource.encryptionType = ENCRYPTION_INVALID;
    // An encryption type of ENCRYPTION_INVALID counts as not given at all.
    EXPECT_THROW(module->setupSource(bySource, nullptr), ParameterNotConfiguredError);
    SetupSourceParams slides;
    slides.sourceID = "slides";
    slides.horPadding = 8;
    // A slide show without width or height is refused, and the error names height.
    try {
        module->setupSource(slides, nullptr);
        ADD_FAILURE() << "no size accepted";
    } catch (const InvalidParameterError& e) {
        EXPECT_EQ(e.getParameterName(), "height");
    }
    // Neither a source id nor a shared id: refused as not configured.
    EXPECT_THROW(module->setupSource(SetupSourceParams(), nullptr), ParameterNotConfiguredError);
    EXPECT_THROW(module->unshareSource({"unknown"}, nullptr), InvalidParameterError);
    ReplaceSourceParams replace;
    try {
        // A default ReplaceSourceParams is refused, and the error names sourceID.
        module->replaceSource(replace, nullptr);
        ADD_FAILURE();
    } catch (const ParameterNotConfiguredError& e) {
        EXPECT_EQ(e.getParameterName(), "sourceID");
    }
    ShowResourceParams show{"slides", "r1", TRANSITION_FADE};
    // A declared source still fails here with DependentModuleNotConfiguredError, while an
    // undeclared one fails as an invalid parameter.
    EXPECT_THROW(module->showResource(show, nullptr), DependentModuleNotConfiguredError);
    show.sourceID = "undeclared";
    EXPECT_THROW(module->showResource(show, nullptr), InvalidParameterError);
    EXPECT_EQ(pair.clientBytes->written.size(), before);

    // A slide show needs neither encryption nor paddings.
    slides.width = 800;
    // With a size given, the slide-show setup goes out and omits both the encryption type and the
    // paddings.
    slides.height = 600;
    module->setupSource(slides, nullptr);
    pair.pump();
    const Json::Value sentSetup = sent("compositor.setupSource").back()["params"];
    EXPECT_FALSE(sentSetup.isMember("encryptionType"));
    EXPECT_FALSE(sentSetup.isMember("horPadding"));
}

TEST_F(CompositorSession, NewSourceListsKeepSharedSourcesAndLookupsNeverInsert)
{
    open(Version(1, 0));
    declare();
    notify("compositor.receiverNotification", receiverParams());
    shareScreen("ss-1");
    const size_t notifications = sent("compositor.senderNotification").size();

    std::vector<SourceParams> withoutScreen(1);
    withoutScreen[0].id = "slides";
    // A new source list must still contain every shared source; the refused list leaves the old
    // one in place.
    EXPECT_THROW(module->setSources(withoutScreen), InvalidOperationError);
    EXPECT_EQ(module->getSourceList().size(), 2u);

    std::vector<SourceParams> badThird(3);
    badThird[0].id = "screen";
    badThird[1].id = "slides";
    // A third source with no id is refused, yet the list is left empty, and no sender notification
    // is written for it.
    EXPECT_THROW(module->setSources(badThird), ParameterNotConfiguredError);
    EXPECT_TRUE(module->getSourceList().empty());
    pair.pump();
    EXPECT_EQ(sent("compositor.senderNotification").size(), notifications);

    // The shared source now stands for a source that is no longer declared.
    SetupSourceParams setup;
    setup.sharedSourceID = "ss-1";
    setup.width = setup.height = 100;
    setup.encryptionType = ENCRYPTION_SALSA20;
    // ss-1 still maps to "screen", which is no longer declared, so setup by shared id fails, and
    // the failed lookup does not add "screen" back to the list.
    EXPECT_THROW(module->setupSource(setup, nullptr), InvalidParameterError);
    EXPECT_TRUE(module->getSourceList().empty());
}

TEST_F(CompositorSession, ReceiverNotificationFieldsAreCheckedBeforeTheyReplaceTheCapabilities)
{
    open(Version(1, 0));
    struct Case
    {
        const char* name;
        std::function<void(Json::Value&)> change;
        bool accepted;
        std::function<void(const ReceiverCapabilityParams&)> check;
    };
    // Each case edits the baseline and states whether the notification is accepted and, if so,
    // what the stored capabilities must hold.
    const std::vector<Case> cases = {
        {"port wraps to 16 bits", [](Json::Value& p) { p["mediaPort"] = 70000; }, true,
         [](const ReceiverCapabilityParams& r) { EXPECT_EQ(r.mediaPort, 4464); }},
        {"negative port", [](Json::Value& p) { p["mediaPort"] = -1; }, false, nullptr},
        {"port as text", [](Json::Value& p) { p["mediaPort"] = "6545"; }, false, nullptr},
        {"flag as number", [](Json::Value& p) { p["canPlayAudio"] = 1; }, false, nullptr},
        {"no source types", [](Json::Value& p) { p.removeMember("sourceTypes"); }, false, nullptr},
        {"no layouts", [](Json::Value& p) { p["layoutOptions"] = Json::Value(); }, false, nullptr},
        {"single source type", [](Json::Value& p) { p["sourceTypes"] = "audio/video"; }, true,
         [](const ReceiverCapabilityParams& r) {
             // A single string is accepted in place of an array of source types.
             EXPECT_EQ(r.sourceTypes, std::set<SourceType>{SOURCE_TYPE_AUDIO_VIDEO});
         }},
        {"mixed layouts", [](Json::Value& p) { p["layoutOptions"] = parse(R"(["full", 3, "huge"])"); }, true,
         [](const ReceiverCapabilityParams& r) {
             // The set holds only LAYOUT_AUTO and LAYOUT_FULL, so neither the number nor the
             // unknown name adds a layout of its own.
             EXPECT_EQ(r.layoutOptions, (std::set<LayoutOption>{LAYOUT_AUTO, LAYOUT_FULL}));
         }},
        {"no transitions", [](Json::Value& p) { p.removeMember("transitions"); }, true,
         [](const ReceiverCapabilityParams& r) { EXPECT_TRUE(r.transitions.empty()); }},
        {"encryption types as object", [](Json::Value& p) { p["encryptionTypes"] = Json::Value(Json::objectValue); },
         true, [](const ReceiverCapabilityParams& r) { EXPECT_TRUE(r.encryptionTypes.empty()); }},
        {"unknown encryption kept as INVALID",
         [](Json::Value& p) { p["encryptionTypes"] = parse(R"([{"type":"AES","encryptionKey":"k"},{}])"); }, true,
         [](const ReceiverCapabilityParams& r) {
             // Entries with an unknown or missing type are kept as ENCRYPTION_INVALID, and their
             // keys are preserved.
             ASSERT_EQ(r.encryptionTypes.size(), 2u);
             EXPECT_EQ(r.encryptionTypes[0].type, ENCRYPTION_INVALID);
             EXPECT_EQ(r.encryptionTypes[0].encryptionKey, "k");
         }},
        {"display element not an object", [](Json::Value& p) { p["displays"] = parse("[1]"); }, false, nullptr},
        {"params an array", [](Json::Value& p) { p = parse("[1]"); }, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting to the baseline before each case lets a rejected case be detected by quadrant2
        // still being present.
        notify("compositor.receiverNotification", receiverParams()); // a known baseline
        // events grows by one only when the notification is accepted; a rejected one reaches
        // neither the listener nor the stored record.
        const size_t before = listener.events.size();
        Json::Value params = receiverParams();
        c.change(params);
        notify("compositor.receiverNotification", params);
        EXPECT_EQ(listener.events.size(), before + (c.accepted ? 1 : 0));
        if (c.accepted)
            c.check(module->getReceiverCapability());
        else
            EXPECT_EQ(module->getReceiverCapability().layoutOptions.count(LAYOUT_QUADRANT2), 1u);
    }

    // A later notification replaces the record whole.
    Json::Value noDisplays = receiverParams();
    // Accepted notifications replace the record whole, so leaving out displays clears the displays
    // stored by the baseline.
    noDisplays.removeMember("displays");
    notify("compositor.receiverNotification", noDisplays);
    EXPECT_TRUE(module->getReceiverCapability().displays.empty());
}

TEST_F(CompositorSession, MalformedRepliesReachTheListenerAsErrorsAndClearThePendingRequest)
{
    open(Version(1, 0));
    declare();
    notify("compositor.receiverNotification", receiverParams());

    module->shareSource({"screen", LAYOUT_FULL}, nullptr);
    pair.pump();
    // A result that is not an object is reported to the listener as an error with a fixed message,
    // and nothing is recorded as shared.
    reply("compositor.shareSource", Json::Value("OK")); // not an object
    ASSERT_EQ(listener.count("share"), 1);
    EXPECT_TRUE(listener.share.error);
    EXPECT_EQ(listener.share.message, " :Invalid sharedSourceID received");
    EXPECT_EQ(module->getPendingRequestCount(), 0u);
    EXPECT_TRUE(module->getSharedSources().empty());

    module->shareSource({"screen", LAYOUT_FULL}, nullptr);
    pair.pump();
    // The error's message is passed through, and code -32603 arrives as ERROR_INVALID.
    reply("compositor.shareSource", parse(R"({"code":-32603,"message":"busy"})"), true);
    EXPECT_TRUE(listener.share.error);
    EXPECT_EQ(listener.share.code, ERROR_INVALID);
    EXPECT_EQ(listener.share.message, "busy");

    module->shareSource({"screen", LAYOUT_FULL}, nullptr);
    pair.pump();
    // Even an error member that is not an object produces exactly one error event and clears the
    // pending request.
    reply("compositor.shareSource", Json::Value("broken"), true); // error member not an object
    EXPECT_EQ(listener.count("share"), 3);
    EXPECT_TRUE(listener.share.error);
    EXPECT_EQ(module->getPendingRequestCount(), 0u);
}

TEST_F(CompositorSession, EveryReceiverRequestGetsExactlyOneAnswer)
{
    open(Version(1, 0));
    struct Case
    {
        const char* name;
        const char* method;
        const char* params;
        bool withListener;
        int code; // 0: the result "OK"
    };
    // For each receiver request, the expected single answer: "OK", or the code paired with the
    // case named beside it.
    const Case cases[] = {
        {"answered", "compositor.requestSource", R"({"sourceID":"screen"})", true, 0},
        {"setup answered", "compositor.requestSetupSource", R"({"sharedSourceID":"ss"})", true, 0},
        {"no listener", "compositor.requestSource", R"({"sourceID":"screen"})", false, 1001},
        {"missing id", "compositor.requestSource", R"({})", true, 1003},
        {"id not a string", "compositor.requestSetupSource", R"({"sharedSourceID":5})", true, 1003},
        {"params an array", "compositor.requestSource", R"([1])", true, 1004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Detaching the listener shows how the module answers on its own when nobody is there to
        // answer.
        module->setEventListener(c.withListener ? &listener : nullptr);
        const Json::Value id = request(c.method, parse(c.params));
        const auto answers = answersTo(id);
        // Exactly one answer, whether the listener or the module wrote it.
        ASSERT_EQ(answers.size(), 1u);
        if (c.code == 0) {
            EXPECT_EQ(answers[0]["result"], "OK");
        } else {
            EXPECT_EQ(answers[0]["error"]["code"].asInt(), c.code);
        }
    }
    const Json::Value id = request("compositor.requestSource", parse("{}"));
    // The error text for a missing source id.
    EXPECT_EQ(answersTo(id)[0]["error"]["message"].asString(),
              "Required parameter not(/invalid) received:sourceId parameter is invalid");
    // A method the compositor client does not handle gets no answer from it.
    EXPECT_TRUE(answersTo(request("compositor.somethingElse", parse("{}"))).empty());
    // Called with a null request and expected to return normally.
    module->methodReply(static_cast<CompositorModuleClient::IncomingCompositorRequest<RequestSourceParams>*>(nullptr));
}

TEST_F(CompositorSession, PointersFreezeASharedSourceUntilTheLastIsDeleted)
{
    open(Version(1, 0));
    declare();
    notify("compositor.receiverNotification", receiverParams());
    shareScreen("ss-1");
    EXPECT_TRUE(module->doesSharedSourceIDExist("ss-1"));

    // The empty pointer id is accepted here too; after p1 and p2 are deleted, it no longer blocks
    // replacement.
    module->addPointerToSharedSource("ss-1", "p2");
    module->addPointerToSharedSource("ss-1", "p1");
    module->addPointerToSharedSource("ss-1", "");
    try {
        module->unshareSource({"ss-1"}, nullptr);
        ADD_FAILURE();
    } catch (const PointerAttachedtoSourceError& e) {
        // While pointers are attached, both unshare and replace are refused, and the error names a
        // pointer.
        EXPECT_NE(std::string(e.what()).find("Pointer: p1 "), std::string::npos) << e.what();
    }
    EXPECT_THROW(module->replaceSource({"slides", "ss-1"}, nullptr), PointerAttachedtoSourceError);
    // Deleting an unknown pointer changes nothing.
    module->deletePointerOfSharedSource("unknown");
    module->deletePointerOfSharedSource("p1");
    module->deletePointerOfSharedSource("p2");

    module->replaceSource({"slides", "ss-1"}, nullptr);
    pair.pump();
    reply("compositor.replaceSource", Json::Value("OK"));
    EXPECT_FALSE(listener.last.error);
    // The successful replacement remaps ss-1 to slides.
    EXPECT_EQ(module->getSharedSources().at("ss-1"), "slides");
    EXPECT_EQ(module->getPendingRequestCount(), 0u);

    module->unshareSource({"ss-1"}, nullptr);
    pair.pump();
    // The unshare request is sent but left unanswered, so ss-1 stays shared until the receiver's
    // notification below.
    EXPECT_EQ(sent("compositor.unshareSource").size(), 1u);

    // The receiver may end a share on its own.
    notify("compositor.sourcesUnsharedNotification",
           parse(R"({"sharedSourcesID":["ss-1","ss-1","other"],"reason":"x"})"));
    ASSERT_EQ(listener.count("unshared"), 1);
    // Three ids arrive with a duplicate and an unknown one, the listener sees two, and ss-1 is
    // gone afterwards.
    EXPECT_EQ(listener.unshared.sharedSourcesID.size(), 2u);
    EXPECT_FALSE(module->doesSharedSourceIDExist("ss-1"));
}

TEST_F(CompositorSession, Version11ReportsStatesLayoutsAndThumbnailRequests)
{
    open(Version(1, 1));
    ASSERT_TRUE(v11);
    declare();
    notify("compositor.receiverNotification", receiverParams());

    module->shareSource({"screen", LAYOUT_FULL}, nullptr);
    pair.pump();
    // Under 1.1, the reply's source state is parsed, and only the 1.1 share event fires.
    reply("compositor.shareSource", parse(R"({"sharedSourceID":"ss-1","sourceState":"sharing"})"));
    ASSERT_EQ(listener.count("share1.1"), 1);
    EXPECT_EQ(listener.count("share"), 0);
    EXPECT_EQ(listener.share11.sourceState, SOURCE_STATE_SHARING);
    EXPECT_EQ(module->getSharedSources().at("ss-1"), "screen");

    notify("compositor.sourceStateNotification", parse(R"({"sourceID":"screen"})"));
    ASSERT_EQ(listener.count("state"), 1);
    // A state notification without a state reports SOURCE_STATE_CONNECTED.
    EXPECT_EQ(listener.state.sourceState, SOURCE_STATE_CONNECTED);
    notify("compositor.sourceLayoutNotification", parse(R"({"sharedSourceID":"ss-1"})"));
    // A layout notification without sharedLayout is dropped before it reaches the listener.
    EXPECT_EQ(listener.count("layout"), 0);
    notify("compositor.sourceLayoutNotification", parse(R"({"sharedSourceID":"ss-1","sharedLayout":"quadrant1"})"));
    EXPECT_EQ(listener.layout.sharedLayout, LAYOUT_QUADRANT1);

    Json::Value id = request("compositor.registerSourceForThumbnails", parse(R"({"sourceID":"screen"})"));
    ASSERT_EQ(listener.count("register"), 1);
    // Options the request leaves out read as zero and MIME_ANY.
    EXPECT_EQ(listener.registration.horResolution, 0u);
    EXPECT_EQ(listener.registration.timeInterval, 0u);
    EXPECT_EQ(listener.registration.mimeType, MIME_ANY);
    EXPECT_EQ(answersTo(id).at(0)["result"], "OK");
    id = request("compositor.registerSourceForThumbnails", parse(R"({"sourceID":"screen","horResolution":"big"})"));
    // A resolution given as text is refused by the module with code 1004, and a missing source id
    // with 1003, without any answer from the listener.
    EXPECT_EQ(answersTo(id).at(0)["error"]["code"].asInt(), 1004);
    id = request("compositor.unregisterSourceForThumbnails", parse(R"({})"));
    EXPECT_EQ(answersTo(id).at(0)["error"]["code"].asInt(), 1003);
    v11->setEventListener(nullptr);
    id = request("compositor.registerSourceForThumbnails", parse(R"({"sourceID":"screen"})"));
    ASSERT_EQ(answersTo(id).size(), 1u);
    // With no listener, the module itself answers once, with 1001.
    EXPECT_EQ(answersTo(id)[0]["error"]["code"].asInt(), 1001);

    PlainListener plain;
    // A listener lacking the 1.1 callbacks is refused, and the module is left with no listener
    // rather than the refused one.
    EXPECT_THROW(v11->setEventListener(&plain), ListenerNotConfiguredError);
    EXPECT_EQ(v11->getEventListener(), nullptr);
    // The recording listener is reattached for the rest of the session.
    v11->setEventListener(&listener);
}

TEST_F(CompositorSession, ThumbnailsUpToTheControlFrameLimitAreSentAndLargerOnesRefused)
{
    open(Version(1, 1));
    declare();
    ThumbnailNotificationParams params;
    params.sourceID = "screen";
    params.mimeType = MIME_IMAGE_PNG;
    // The JSON text of this header is fixed, so the largest image is the frame limit less it.
    JsonMessage probe;
    probe.setMessageType(JSONRPC_NOTIFICATION);
    probe.setMethod("compositor.thumbnailNotification");
    // The probe must carry exactly the header fields sendThumbnail writes for these params, or
    // largest would be off by the difference.
    probe.setParams(parse(R"({"horResolution":500,"mimeType":"image/png","sourceID":"screen","verResolution":500})"));
    // For example, with a frame limit of 1000 and a 100-byte header, largest is 900, and 901 bytes
    // is refused.
    const unsigned largest = CompositorModuleClientV1_1::MAX_FRAME_PAYLOAD - unsigned(probe.toString().size());

    // One byte larger than allowed, filled with a single value so the last written byte can be
    // matched.
    std::vector<char> image(largest + 1, '\x5a');
    const size_t before = pair.clientBytes->written.size();
    // Too large, empty, null and undeclared-source thumbnails are all refused before any byte is
    // written.
    EXPECT_THROW(v11->sendThumbnail(params, largest + 1, image.data()), InvalidParameterError);
    EXPECT_THROW(v11->sendThumbnail(params, 0, image.data()), InvalidParameterError);
    EXPECT_THROW(v11->sendThumbnail(params, 10, nullptr), InvalidParameterError);
    params.sourceID = "never-declared";
    EXPECT_THROW(v11->sendThumbnail(params, 10, image.data()), InvalidParameterError);
    EXPECT_EQ(pair.clientBytes->written.size(), before);

    params.sourceID = "screen";
    v11->sendThumbnail(params, largest, image.data());
    const auto& w = pair.clientBytes->written;
    // A 16-byte frame header plus a payload of exactly the frame limit, so the largest image fills
    // the frame.
    ASSERT_EQ(w.size(), before + 16 + CompositorModuleClientV1_1::MAX_FRAME_PAYLOAD);
    EXPECT_EQ(w.back(), '\x5a');
    pair.pump();
    // Matching engine states show the receiver accepted the full-size frame and kept the channel
    // open.
    EXPECT_EQ(EnginePair::stateOf(pair.server), EnginePair::stateOf(pair.client)); // the receiver kept the channel
}
