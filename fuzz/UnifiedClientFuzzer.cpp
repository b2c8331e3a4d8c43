// Receiver messages into the unified client layer's module handlers (what
// the application's session sees), over a connected engine pair of the
// tests. The first byte picks the handler (low three bits modulo 5: base,
// moderation, resource, whiteboard, compositor) and whether time runs on
// after each message (bit 3); the handlers take their sender-side module as
// the session does and report to delegates that read everything they are
// handed. With bit 4 the handler has first sent its requests, which then wait
// for the input's replies (a moderation is started by a reply of the set-up's
// own). With bit 5 the messages go instead to the sender's login: its
// authentication handler has offered the null and the PIN method on a pair
// that is only started, and is given a PIN once it asks for one. The rest is
// messages to the sender separated by '\n'; in each,
// the bytes after a '\x01' travel as the frame's binary part. Fails on any
// sanitizer report, an exception leaving the engine, or a hang.
#include "fixtures/ModulePair.h"
#include "support/Messages.h"

#include "unifiedclient/AuthenticationProtocolHandler.h"
#include "unifiedclient/BaseProtocolHandler.h"
#include "unifiedclient/CompositorProtocolHandlerV1_1.h"
#include "unifiedclient/ModerationModuleHandler.h"
#include "unifiedclient/ResourceProtocolHandler.h"
#include "unifiedclient/WhiteBoardModuleHandler.h"
#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"
#include "unifiedprotocol/moderation/ModerationModuleServer.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace unifiedprotocol;

namespace
{

volatile unsigned sink = 0;

// Runs a call the way the session does: a refusal comes back as an exception.
template <class F>
void quietly(F&& f)
{
    try {
        f();
    } catch (const std::exception&) {
    }
}

unsigned touch(const char* data, unsigned length)
{
    unsigned sum = 0;
    for (unsigned i = 0; data && i < length; ++i)
        sum += static_cast<unsigned char>(data[i]);
    return sum;
}

struct Delegates : BaseProtocolHandler::Delegate,
                   ModerationModuleHandler::Delegate,
                   ResourceProtocolHandler::Delegate,
                   WhiteBoardModuleHandler::Delegate,
                   CompositorProtocolHandlerV1_1::DelegateV1_1
{
    // Base.
    void onCompositorModuleAvailable(const SupportedRoleTypes&) override { }
    void onResourceModuleAvailable(const SupportedRoleTypes&) override { }
    void onModerationModuleAvailable(const SupportedRoleTypes&) override { }
    void onPointerModuleAvailable(const SupportedRoleTypes&) override { }
    void onWhiteBoardModuleAvailable(const SupportedRoleTypes&) override { }
    ExtensionModule* onOrventoModuleAvailable(Version) override { return nullptr; }
    void onConfigureModulesDone() override { }
    // Moderation.
    void onModerationControlStateChanged(bool) override { }
    void onModerationControl(bool, ErrorCodes) override { }
    void onModerationDisplayList(const std::vector<DisplayObjectsParams>& displays) override
    {
        sink += displays.size();
    }
    void onModerationSourceList(const std::vector<SourcesNotificationParams>& sources) override
    {
        sink += sources.size();
    }
    void onModerationThumbnailReceived(ModerationSendThumbnailParams, unsigned int length, char* image) override
    {
        sink += touch(image, length);
    }
    void onModerationAddToDisplay(ErrorCodes) override { }
    void onModerationRemoveFromDisplay(ErrorCodes) override { }
    void onModerationWallpaperReceived(const WallpaperNotificationParams&, char* image,
                                       const unsigned int& length) override
    {
        sink += touch(image, length);
    }
    // Resource.
    void onResourceModuleReadyToSend() override { }
    void onResourceModuleReadyToShow(std::string id) override { sink += id.size(); }
    void onResourceReceived(const AddResourceParams&, char* data, unsigned int size) override
    {
        sink += touch(data, size);
    }
    // Whiteboard.
    void onStartSendingFileReplyEvent(const StartSendingFileReplyParams&, void*) override { }
    void onFileAvailableNotificationEvent(const FileAvailableNotificationParams&) override { }
    void onFileRemovedNotificationEvent(const FileRemovedNotificationParams&) override { }
    // Compositor.
    void onIsSharing(bool, ErrorCodes) override { }
    void onResolutionChanged(CompositorProtocolHandler::ComposeParams) override { }
    void onKeysReceived(std::string encryption, std::string authentication) override
    {
        sink += encryption.size() + authentication.size();
    }
    void onSourceStateChanged(SourceType, SourceState, ErrorCodes) override { }
    void onThumbnailRegistery(bool, RegisterSourceForThumbnailParams) override { }
};

// The application's side of a login: a PIN once the receiver asks for one.
struct Login : AuthenticationProtocolHandler::Delegate
{
    void onAuthenticationSucceeded(AuthenticationType) override { }
    void onAuthenticationFailed(AuthenticationType, const ErrorCodes&) override { }
    void onPasscodeRequested(unsigned char, PincodeType) override { asked = true; }
    bool asked = false;
};

// The receiver's end of the resource module, which takes uploads and answers nothing itself.
struct ResourceReceiver : ResourceModuleServer::ResourceModuleServerEventListener
{
    void addResourceEvent(const AddResourceParams&, unsigned, bool&, bool&, ErrorCodes&, std::string&) override { }
    void addSegmentEvent(const AddResourceParams&, unsigned, unsigned, unsigned, char*, unsigned, unsigned) override { }
    void bufferedResourceEvent(const AddResourceParams&, char*, unsigned) override { }
    void removeAllResourcesRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveAllResourcesRequest>) override { }
    void removeResourceRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveResourceRequest>) override { }
    void resourceAdditionFailedEvent(const ResourceRemovedNotification&) override { }
    void moduleRemovedEvent() override { }
};

// Answers the sender's last request as the receiver would, so that requests
// needing its result can follow.
void answerLast(ModulePair& pair, const std::string& result)
{
    const auto sent = pair.clientSent();
    if (sent.empty() || !sent.back().isMember("id"))
        return;
    pair.toClient("{\"jsonrpc\":\"2.0\",\"id\":" + sent.back()["id"].toStyledString() + ",\"result\":" + result + "}");
}

// The handler of the chosen kind on the sender's module, as the session makes it.
struct Handlers
{
    std::unique_ptr<BaseProtocolHandler> base;
    std::unique_ptr<ModerationModuleHandler> moderation;
    std::unique_ptr<ResourceProtocolHandler> resource;
    std::unique_ptr<WhiteBoardModuleHandler> whiteBoard;
    std::unique_ptr<CompositorProtocolHandlerV1_1> compositor;
};

bool prepare(ModulePair& pair, int kind, bool waiting, Handlers& h, Delegates& d)
{
    Platform* platform = &pair.platform;
    switch (kind) {
    case 0:
        pair.connect();
        if (!pair.clientEvents.baseModule)
            return false;
        h.base = std::make_unique<BaseProtocolHandler>(&pair.client, platform, pair.clientEvents.baseModule);
        h.base->setDelegate(&d);
        if (waiting)
            h.base->setProtocolCapabilityWithVersion();
        return true;
    case 1: {
        ModerationModuleClient* client = nullptr;
        ModerationModuleServer* server = nullptr;
        pair.setUp(MODULE_MODERATION, client, server);
        if (!client)
            return false;
        h.moderation = std::make_unique<ModerationModuleHandler>(platform, client);
        h.moderation->setDelegate(&d);
        if (waiting) {
            pair.markWritten();
            h.moderation->startModerationControl(true);
            answerLast(pair, "{\"moderationID\":\"m\"}");
            AddSourceToDisplayParams add;
            add.moderationSourceID = "s1";
            add.displayID = "d1";
            quietly([&] { h.moderation->addSourceToDisplay(add, nullptr); });
            RemoveSourceFromDisplayParams remove;
            remove.moderationSourceID = "s1";
            remove.displayID = "d1";
            quietly([&] { h.moderation->removeSourceFromDisplay(remove, nullptr); });
            RegisterSourcesForThumbnailsParams thumbnails;
            thumbnails.sources.resize(1);
            thumbnails.sources[0].moderationSourceID = "s1";
            quietly([&] { h.moderation->registerSourcesForThumbnails(thumbnails, nullptr); });
            UnregisterSourcesForThumbnailsParams noThumbnails;
            noThumbnails.sources.resize(1);
            noThumbnails.sources[0].moderationSourceID = "s1";
            quietly([&] { h.moderation->unregisterSourcesForThumbnails(noThumbnails, nullptr); });
            h.moderation->startModerationControl(false);
        }
        return true;
    }
    case 2: {
        ResourceModuleClient* client = nullptr;
        ResourceModuleServer* server = nullptr;
        pair.setUp(MODULE_RESOURCE, client, server);
        if (!client)
            return false;
        h.resource = std::make_unique<ResourceProtocolHandler>(platform, client, nullptr);
        h.resource->setDelegate(&d);
        if (waiting) {
            // The receiver's limits make the handler ready to send.
            ResourceBufferingCapability caps;
            caps.maxSizeTotal = ResourceProtocolHandler::RECEIVE_CAPACITY;
            caps.maxSizeSegment = ResourceProtocolHandler::SEGMENT_SIZE;
            caps.supportedMimeTypes = {MIME_ANY};
            static ResourceReceiver receiver;
            server->setEventListener(&receiver);
            quietly([&] { server->setBufferingCapability(caps); });
            pair.pump();
            static const char picture[300] = {};
            h.resource->beginUpload(picture, sizeof picture, "image/png");
        }
        return true;
    }
    case 3: {
        WhiteBoardModuleClient* client = nullptr;
        WhiteBoardModuleServer* server = nullptr;
        pair.setUp(MODULE_WHITEBOARD, client, server);
        if (!client)
            return false;
        h.whiteBoard = std::make_unique<WhiteBoardModuleHandler>(platform, client);
        h.whiteBoard->setDelegate(&d);
        if (waiting)
            h.whiteBoard->startSendingFile(StartSendingFileParams{"f"}, nullptr);
        return true;
    }
    default: {
        CompositorModuleClientV1_1* client = nullptr;
        CompositorModuleServerV1_1* server = nullptr;
        pair.setUp(MODULE_COMPOSITOR, client, server);
        if (!client)
            return false;
        h.compositor = std::make_unique<CompositorProtocolHandlerV1_1>(platform, client);
        // As the session wires it: the handler does not register itself.
        static_cast<CompositorModuleClient*>(client)->setEventListener(h.compositor.get());
        h.compositor->setDelegate(&d);
        pair.pump();
        if (waiting) {
            ReceiverCapabilityParams caps;
            caps.canReplaceSource = true;
            caps.sourceTypes = {SOURCE_TYPE_AUDIO_VIDEO, SOURCE_TYPE_SLIDE_SHOW};
            caps.layoutOptions = {LAYOUT_AUTO, LAYOUT_FULL};
            quietly([&] { server->setReceiverCapability(caps); });
            pair.pump();
            h.compositor->setupClientSources();
            pair.pump();
            h.compositor->addToDisplay(false);
        }
        return true;
    }
    }
}

} // namespace

// Every input makes and frees an engine pair: with ASan's default 256 MB
// quarantine nearly every allocation lands on a fresh page. A small one still
// catches a use after free within an input.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int kind = (data[0] & 7) % 5;
    const bool runClock = data[0] & 0x08;
    const bool waiting = data[0] & 0x10;
    const std::string messages(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 0x20) {
        ModulePair pair;
        pair.platform.keepLines = false;
        pair.start();
        Login login;
        AuthenticationProtocolHandler handler(&pair.platform, pair.client.getAuthenticationModule());
        handler.setDelegate(&login);
        // The input is the receiver: what the sender writes is read by nobody.
        auto senderReads = [&] {
            for (int guard = 0; guard < 100000 && pair.clientBytes->pumpOnce(); ++guard) { }
            pair.serverBytes->inbox.clear();
        };
        handler.startAuthentication();
        senderReads();
        forEachMessage(messages, [&](const std::string& json, const std::string& binary) {
            ModulePair::injectWithBinary(*pair.clientBytes, json, binary);
            senderReads();
            if (login.asked) {
                login.asked = false;
                // No channel: the transcript the PIN proof covers is empty here.
                handler.setPasscodeForChannel("1234", nullptr);
                senderReads();
            }
            if (runClock) {
                pair.platform.advance(1000);
                senderReads();
            }
        });
        return 0;
    }
    Delegates delegates;
    Handlers handlers;
    {
        ModulePair pair;
        pair.platform.keepLines = false;
        if (prepare(pair, kind, waiting, handlers, delegates)) {
            forEachMessage(messages, [&](const std::string& json, const std::string& binary) {
                pair.toClient(json, binary);
                if (runClock)
                    pair.platform.advance(1000);
            });
        }
        // The modules go while the handlers they report to still exist.
        pair.client.deleteModules();
        pair.server.deleteModules();
    }
    return 0;
}
