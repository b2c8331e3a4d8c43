// Peer messages into the optional modules of the unified protocol, one engine
// pair per input. The first byte picks the module kind (low three bits modulo 5: pointer, resource, moderation,
// whiteboard, compositor), which
// end receives (bit 3: the sender's roles, else the receiver's), whether time
// runs on after each message (bit 4), whether the listeners answer the
// requests they are handed (bit 5) and whether the set-up leaves the module's
// other requests waiting for the input's replies (bit 6). The rest is messages
// separated by '\n';
// in each, the bytes after a '\x01' travel as the frame's binary part.
// Nothing a peer sends may crash, leak or escape the engine.
#include "fixtures/ModulePair.h"
#include "support/Messages.h"

#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"
#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"
#include "unifiedprotocol/moderation/ModerationModuleClient.h"
#include "unifiedprotocol/moderation/ModerationModuleServer.h"
#include "unifiedprotocol/pointer/PointerModuleClient.h"
#include "unifiedprotocol/pointer/PointerModuleServer.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleClient.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace unifiedprotocol;

namespace
{

// Set from bit 5 of each input's first byte and read by the receiving listeners to decide whether
// they reply. The pointer and compositor set-ups in prepare force it true for one exchange, so
// that state is reached whatever the input asks, and then put the input's value back.
bool answer = false;
// The requests the set-up leaves waiting, so that what the input sends can be
// their replies: the pair's own peer answers them only when the listeners answer.
bool waiting = false;

// Runs an answer the way an application would: refusals come back as exceptions.
template <class F>
void quietly(F&& f)
{
    // Only exceptions derived from std::exception are caught and dropped here. Any other thrown
    // type leaves quietly and reaches the fuzzer entry point.
    try {
        f();
    } catch (const std::exception&) {
    }
}

// Reads every byte of what a listener is handed, so the sanitizers see any bad range.
unsigned touch(const char* data, unsigned length)
{
    unsigned sum = 0;
    // A null pointer ends the loop before any byte is read, so a missing buffer adds 0 whatever
    // length is passed. The unsigned sum simply wraps on overflow.
    for (unsigned i = 0; data && i < length; ++i)
        sum += static_cast<unsigned char>(data[i]);
    return sum;
}

// Every sum is added into a volatile, so the compiler cannot treat the reads in touch as unused
// and drop them.
volatile unsigned sink = 0;

// Every method has an empty body, so pointer traffic the input sends to the sender end tests only
// the module's own parsing and state.
struct PointerSender : PointerModuleClient::PointerModuleClientEventListener
{
    void pointerRemovedNotificationEvent(const PointerRemovedNotificationParams&) override { }
    void startPointerReplyEvent(const StartPointerReplyParams&, void*) override { }
    void stopPointerReplyEvent(const ReplyMessage&, void*) override { }
    void moduleRemovedEvent() override { }
};

struct PointerReceiver : PointerModuleServer::PointerModuleServerEventListener
{
    void pointerCoordinatesEvent(const PointerCoordinatesParams&) override { }
    void pointerNotificationEvent(const PointerNotificationParams& p) override
    {
        // Each of the three image parts is read only when its pointer is set, using its own size
        // field. For example, a 16-byte colour part with no AND or XOR part reads 16 bytes, and
        // the two missing parts add 0.
        sink += touch(p.colorComponent, p.colorComponent ? p.sizeColorComponent : 0) +
            touch(p.andComponent, p.andComponent ? p.sizeANDComponent : 0) +
            touch(p.xorComponent, p.xorComponent ? p.sizeXORComponent : 0);
    }
    void startPointerRequestEvent(std::shared_ptr<PointerModuleServer::IncomingStartPointer> r) override
    {
        // The id "p1" must match the id that prepare passes to stopPointer, so the stop request
        // names the pointer this reply granted.
        std::string id = "p1";
        if (answer)
            quietly([&] { r->sendReply(id); });
    }
    void stopPointerRequestEvent(std::shared_ptr<PointerModuleServer::IncomingStopPointer> r) override
    {
        if (answer)
            quietly([&] { r->sendReply(); });
    }
    void moduleRemovedEvent() override { }
};

struct ResourceSender : ResourceModuleClient::ResourceModuleClientEventListener
{
    void resourcesNotificationEvent(const ResourceBufferingCapability&) override { }
    void resourceRemovedNotificationEvent(const ResourceRemovedNotification&) override { }
    // Whatever length is asked for is filled with 'g' and reported as filled. The module therefore
    // always gets a full segment from the sender side.
    void getSegment(std::string, char* buffer, unsigned length, unsigned, unsigned& filled) override
    {
        std::memset(buffer, 'g', length);
        filled = length;
    }
    void resourceAddedEvent(const AddResourceReplyParams&, void*) override { }
    void removeAllResourcesReplyEvent(const ReplyMessage&, void*) override { }
    void removeResourceReplyEvent(const ReplyMessage&, void*) override { }
    void moduleRemovedEvent() override { }
};

struct ResourceReceiver : ResourceModuleServer::ResourceModuleServerEventListener
{
    void addResourceEvent(const AddResourceParams&, unsigned total, bool&, bool& segments, ErrorCodes&,
                          std::string&) override
    {
        // Sets the segments out-parameter from the parity of the announced total. The 300 bytes
        // prepare announces is even and gives true, while an input announcing 301 gives false, so
        // both paths can be reached from peer bytes.
        segments = total % 2 == 0;
    }
    void addSegmentEvent(const AddResourceParams&, unsigned, unsigned, unsigned, char* data, unsigned length,
                         unsigned) override
    {
        // Every byte of each segment the receiver hands over is read.
        sink += touch(data, length);
    }
    void bufferedResourceEvent(const AddResourceParams&, char* data, unsigned total) override
    {
        sink += touch(data, total);
    }
    void removeAllResourcesRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveAllResourcesRequest> r) override
    {
        if (answer)
            quietly([&] { r->sendReply(); });
    }
    void removeResourceRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveResourceRequest> r) override
    {
        if (answer)
            quietly([&] { r->sendReply(); });
    }
    void resourceAdditionFailedEvent(const ResourceRemovedNotification&) override { }
    void moduleRemovedEvent() override { }
};

// Listener on the moderating end. Of its handlers, only the thumbnail request and the wallpaper
// notification touch their image bytes, and the thumbnail request is answered only when answer is
// set.
struct Moderator : ModerationModuleClient::ModerationModuleClientEventListener
{
    void startModerationReplyEvent(const StartModerationReplyParams&, void*) override { }
    void stopModerationReplyEvent(const ReplyMessage&, void*) override { }
    void addSourceToDisplayReplyEvent(const ReplyMessage&, void*) override { }
    void removeSourceFromDisplayReplyEvent(const ReplyMessage&, void*) override { }
    void registerSourcesForThumbnailsReplyEvent(const ReplyMessage&, void*) override { }
    void unregisterSourcesForThumbnailsReplyEvent(const ReplyMessage&, void*) override { }
    void displayNotificationEvent(const DisplayNotificationsParams&, void*) override { }
    void sourcesNotificationEvent(const std::vector<SourcesNotificationParams>&) override { }
    void moderationStateNotificationEvent(const ModerationStateNotificationParams&) override { }
    void sendThumbnailRequestEvent(std::shared_ptr<ModerationModuleClient::IncomingSendThumbnail> r, unsigned length,
                                   char* image) override
    {
        sink += touch(image, length);
        if (answer)
            quietly([&] { r->sendReply(); });
    }
    void wallpaperNotificationEvent(const WallpaperNotificationParams&, char* image, const unsigned& length) override
    {
        sink += touch(image, length);
    }
    void moduleRemovedEvent() override { }
};

struct ModerationReceiver : ModerationModuleServer::ModerationModuleServerEventListener
{
    // When answer is off, this sends ERROR_INVALID_STATE_OPERATION rather than staying silent, so
    // both the reply and the error paths of the module run.
    template <class R>
    void reply(R& r)
    {
        if (answer)
            quietly([&] { r->sendReply(); });
        else
            quietly([&] { r->sendError(ERROR_INVALID_STATE_OPERATION); });
    }
    void startModerationRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingStartModeration> r) override
    {
        // Start is always granted with id "m", whatever answer holds. This lets prepare's later
        // moderation requests in waiting mode follow a started moderation.
        std::string id = "m";
        quietly([&] { r->sendReply(id); });
    }
    void stopModerationRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingStopModeration> r) override
    {
        reply(r);
    }
    void addSourceToDisplayRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingAddSourceToDisplay> r) override
    {
        reply(r);
    }
    void removeSourceFromDisplayRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingRemoveSourceFromDisplay> r) override
    {
        reply(r);
    }
    void registerSourcesForThumbnailsRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingRegisterSourcesForThumbnails> r) override
    {
        reply(r);
    }
    void unregisterSourcesForThumbnailsRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingUnregisterSourcesForThumbnails> r) override
    {
        reply(r);
    }
    void moduleRemovedEvent() override { }
    void sendThumbnailReplyEvent(const ReplyMessage&, void*) override { }
};

struct WhiteBoardSender : WhiteBoardModuleClient::WhiteBoardModuleClientEventListener
{
    void startSendingFileReplyEvent(const StartSendingFileReplyParams&, void*) override { }
    void moduleRemovedEvent() override { }
    void fileAvailableNotificationEvent(const FileAvailableNotificationParams&) override { }
    void fileRemovedNotificationEvent(const FileRemovedNotificationParams&) override { }
};

struct WhiteBoardReceiver : WhiteBoardModuleServer::WhiteBoardModuleServerEventListener
{
    void startSendingFileRequestEvent(std::shared_ptr<WhiteBoardModuleServer::IncomingStartSendingFile> r) override
    {
        // The reply echoes the file id from the request itself, which is "f" for the file prepare
        // starts.
        std::string id = r->params.fileID;
        if (answer)
            quietly([&] { r->sendReply(id); });
    }
    void moduleRemovedEvent() override { }
};

struct CompositorSender : CompositorModuleClientV1_1::CompositorModuleClientEventListenerV1_1
{
    void shareSourceReplyEvent(const ShareSourceReply&, void*) override { }
    void shareSourceReplyEvent(const ShareSourceReplyV1_1&, void*) override { }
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
    void sourceLayoutNotificationEvent(const SourceLayoutNotificationParams&) override { }
    void sourceStateNotificationEvent(const SourceStateNotificationParams&) override { }
    void registerSourceForThumbnailsRequestEvent(
        std::shared_ptr<CompositorModuleClientV1_1::IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>>)
        override
    {
    }
    void unregisterSourceForThumbnailsRequestEvent(
        std::shared_ptr<CompositorModuleClientV1_1::IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>>)
        override
    {
    }
    void moduleRemovedEvent() override { }
};

struct CompositorReceiver : CompositorModuleServerV1_1::CompositorModuleServerEventListenerV1_1
{
    using Server = CompositorModuleServer;
    // Sends a reply with no result, and only when answer is set and the request still returns a
    // module.
    template <class R>
    void reply(R& r)
    {
        if (answer && r->module())
            quietly([&] { r->module()->methodReply(r.get()); });
    }
    void shareSourceRequestEvent(std::shared_ptr<Server::ShareRequest>) override { }
    // The V1_1 share reply names the shared source "shared-" plus the source id, so "screen"
    // becomes "shared-screen". That is the name prepare uses for setup, replace and unshare.
    void shareSourceRequestEvent(std::shared_ptr<CompositorModuleServerV1_1::ShareRequestV1_1> r) override
    {
        // The dynamic_cast yields null when the request's module is not a
        // CompositorModuleServerV1_1. In that case no reply is sent.
        auto* module = dynamic_cast<CompositorModuleServerV1_1*>(r->module());
        ShareSourceReplyV1_1 result;
        result.sharedSourceID = "shared-" + r->params.sourceID;
        if (answer && module)
            quietly([&] { module->methodReply(r.get(), result); });
    }
    void unshareSourceRequestEvent(std::shared_ptr<Server::IncomingCompositorRequest<UnshareSourceParams>> r) override
    {
        reply(r);
    }
    // Replies with the width and height the request asked for, so prepare's 1280 by 720 set-up
    // comes back as 1280 by 720.
    void setupSourceRequestEvent(std::shared_ptr<Server::SetupRequest> r) override
    {
        SetupSourceReply size;
        size.width = r->params.width;
        size.height = r->params.height;
        if (answer && r->module())
            quietly([&] { r->module()->methodReply(r.get(), size); });
    }
    void requestSetupSourceReplyEvent(const ReplyMessage&, void*) override { }
    void senderNotificationEvent(const std::vector<SourceParams>&) override { }
    void replaceSourceRequestEvent(std::shared_ptr<Server::IncomingCompositorRequest<ReplaceSourceParams>> r) override
    {
        reply(r);
    }
    void requestSourceReplyEvent(const ReplyMessage&, void*) override { }
    void showResourceRequestEvent(std::shared_ptr<Server::IncomingCompositorRequest<ShowResourceParams>> r) override
    {
        reply(r);
    }
    void thumbnailNotificationEvent(const ThumbnailNotificationParams&, unsigned length, char* data) override
    {
        sink += touch(data, length);
    }
    void registerSourceForThumbnailsReplyEvent(const ReplyMessage&, void*) override { }
    void unregisterSourceForThumbnailsReplyEvent(const ReplyMessage&, void*) override { }
    void moduleRemovedEvent() override { }
};

// One listener of each kind is made per input. In LLVMFuzzerTestOneInput it is declared before the
// pair, so it is destroyed after the pair.
struct Listeners
{
    CompositorSender compositorSender;
    CompositorReceiver compositorReceiver;
    PointerSender pointerSender;
    PointerReceiver pointerReceiver;
    ResourceSender resourceSender;
    ResourceReceiver resourceReceiver;
    Moderator moderator;
    ModerationReceiver moderationReceiver;
    WhiteBoardSender whiteBoardSender;
    WhiteBoardReceiver whiteBoardReceiver;
};

// Sets the module kind up on both ends with listeners and a little state
// (a granted pointer, announced limits, an upload on the way).
void prepare(ModulePair& pair, ProtocolModule kind, Listeners& l)
{
    switch (kind) {
    case MODULE_POINTER: {
        PointerModuleClient* sender = nullptr;
        PointerModuleServer* receiver = nullptr;
        pair.setUp(kind, sender, receiver);
        sender->setEventListener(&l.pointerSender);
        receiver->setEventListener(&l.pointerReceiver);
        // answer is forced true so the pointer start is granted during set-up. The pump delivers
        // the request and its reply, and then the input's value is restored.
        const bool was = answer;
        answer = true;
        StartPointerParams start;
        quietly([&] { sender->startPointer(start, nullptr); });
        pair.pump();
        answer = was;
        // In waiting mode a stop for "p1" is sent but not pumped. It stays outstanding, and the
        // input's bytes can act as its reply.
        if (waiting)
            quietly([&] { sender->stopPointer("p1", nullptr); });
        break;
    }
    case MODULE_RESOURCE: {
        ResourceModuleClient* sender = nullptr;
        ResourceModuleServer* receiver = nullptr;
        pair.setUp(kind, sender, receiver);
        sender->setEventListener(&l.resourceSender);
        receiver->setEventListener(&l.resourceReceiver);
        ResourceBufferingCapability caps;
        // A 4096-byte total with 64-byte segments means the 300-byte resource added below cannot
        // travel in one segment.
        caps.maxSizeTotal = 4096;
        caps.maxSizeSegment = 64;
        quietly([&] { receiver->setBufferingCapability(caps); });
        pair.pump();
        quietly([&] { sender->setSenderMaxSegmentSize(64); });
        AddResourceParams params;
        params.resourceID = "r1";
        // This add is not pumped unless waiting is set, so the upload is still on its way when the
        // input's messages arrive.
        quietly([&] { sender->addResource(params, 300, nullptr); });
        if (waiting) {
            // r1 arrives whole first: only an added resource can be removed.
            pair.pump();
            AddResourceParams second;
            second.resourceID = "r2";
            // Passes 200 zero-filled bytes, matching the length argument.
            quietly([&] { sender->addResource(second, new char[200](), 200, nullptr); });
            // r1 is removed first and then all resources. Neither request is pumped, so both wait
            // for replies from the input.
            quietly([&] { sender->removeResource("r1", nullptr); });
            quietly([&] { sender->removeAllResources(nullptr); });
        }
        break;
    }
    case MODULE_MODERATION: {
        ModerationModuleClient* moderator = nullptr;
        ModerationModuleServer* receiver = nullptr;
        pair.setUp(kind, moderator, receiver);
        moderator->setEventListener(&l.moderator);
        receiver->setEventListener(&l.moderationReceiver);
        // The receiver always grants the start, with id "m".
        quietly([&] { moderator->startModeration(nullptr); });
        if (waiting) {
            // The moderator's other requests need a started moderation.
            pair.pump();
            quietly([&] { moderator->addSourceToDisplay({{}, "s1", "d1"}, nullptr); });
            quietly([&] { moderator->removeSourceFromDisplay({{}, "s1", "d1"}, nullptr); });
            RegisterSourcesForThumbnailsParams thumbnails;
            thumbnails.sources.resize(1);
            thumbnails.sources[0].moderationSourceID = "s1";
            quietly([&] { moderator->registerSourcesForThumbnails(thumbnails, nullptr); });
            UnregisterSourcesForThumbnailsParams noThumbnails;
            noThumbnails.sources.resize(1);
            noThumbnails.sources[0].moderationSourceID = "s1";
            quietly([&] { moderator->unregisterSourcesForThumbnails(noThumbnails, nullptr); });
            // The stop uses whatever id the moderator reports from getModerationId after the start
            // was pumped.
            quietly([&] { moderator->stopModeration(moderator->getModerationId(), nullptr); });
        }
        // These run whatever the waiting bit holds. The receiver announces source s1 and sends the
        // 5-byte thumbnail "thumb", and the length 5 equals the string's size.
        quietly([&] { receiver->sourcesNotifications({{"s1", "one", ACTION_SHARE}}); });
        std::string image = "thumb";
        ModerationSendThumbnailParams header;
        header.moderationSourceID = "s1";
        quietly([&] { receiver->sendThumbnail(header, 5, &image[0], nullptr); });
        break;
    }
    case MODULE_WHITEBOARD: {
        WhiteBoardModuleClient* sender = nullptr;
        WhiteBoardModuleServer* receiver = nullptr;
        pair.setUp(kind, sender, receiver);
        sender->setEventListener(&l.whiteBoardSender);
        receiver->setEventListener(&l.whiteBoardReceiver);
        quietly([&] { sender->startSendingFile(StartSendingFileParams{"f"}, nullptr); });
        break;
    }
    case MODULE_COMPOSITOR: {
        CompositorModuleClientV1_1* sender = nullptr;
        CompositorModuleServerV1_1* receiver = nullptr;
        pair.setUp(kind, sender, receiver);
        // If setUp leaves either compositor pointer null, nothing is prepared. The module check in
        // LLVMFuzzerTestOneInput then decides whether the input runs.
        if (!sender || !receiver)
            break;
        sender->setEventListener(&l.compositorSender);
        receiver->setEventListener(&l.compositorReceiver);
        ReceiverCapabilityParams caps;
        caps.canReplaceSource = true;
        caps.sourceTypes = {SOURCE_TYPE_AUDIO_VIDEO, SOURCE_TYPE_SLIDE_SHOW};
        caps.layoutOptions = {LAYOUT_AUTO, LAYOUT_FULL};
        quietly([&] { receiver->setReceiverCapability(caps); });
        pair.pump();
        std::vector<SourceParams> sources(1);
        sources[0].id = "screen";
        // The sender announces "screen" so that the share below names a source it has declared.
        quietly([&] { sender->setSources(sources); });
        pair.pump();
        // answer is forced true so the share is granted and "shared-screen" exists on the
        // receiver. The input's value is restored afterwards.
        const bool was = answer;
        answer = true;
        ShareSourceParams share;
        share.sourceID = "screen";
        quietly([&] { sender->shareSource(share, nullptr); });
        pair.pump();
        answer = was;
        // This request is not pumped, so it is still open when the input's messages arrive.
        quietly([&] { receiver->requestSource(RequestSourceParams{"screen"}, nullptr); });
        if (waiting) {
            // This must equal the name CompositorReceiver builds, "shared-" plus "screen", for the
            // following requests to refer to the shared source.
            const std::string shared = "shared-screen";
            SetupSourceParams setup;
            setup.sharedSourceID = shared;
            setup.width = 1280;
            setup.height = 720;
            quietly([&] { sender->setupSource(setup, nullptr); });
            quietly([&] { sender->replaceSource(ReplaceSourceParams{"screen", shared}, nullptr); });
            quietly([&] { sender->unshareSource(UnshareSourceParams{shared}, nullptr); });
            quietly([&] { receiver->requestSetupSource(RequestSetupSourceParams{shared}, nullptr); });
            RegisterSourceForThumbnailParams thumbnail;
            thumbnail.sourceID = "screen";
            quietly([&] { receiver->registerSourceForThumbnails(thumbnail, nullptr); });
            quietly([&] {
                receiver->unregisterSourceForThumbnails(UnRegisterSourceForThumbnailParams{"screen"}, nullptr);
            });
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// Every input makes and frees an engine pair: with ASan's default 256 MB quarantine
// nearly every allocation lands on a fresh page. A small one still catches a
// use after free within an input.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    static const ProtocolModule kinds[] = {MODULE_POINTER, MODULE_RESOURCE, MODULE_MODERATION, MODULE_WHITEBOARD,
                                           MODULE_COMPOSITOR};
    // The three low bits take values 0 to 7, which map to 0, 1, 2, 3, 4, 0, 1, 2. Pointer,
    // resource and moderation each have two selector values, while whiteboard and compositor have
    // one. For example, 0x06 gives 6 % 5 = 1, which is resource.
    const ProtocolModule kind = kinds[(selector & 7) % 5];
    // Bit 3 sends the input to the client end through toClient. Otherwise it goes to the server
    // end.
    const bool toSender = selector & 0x08;
    const bool runClock = selector & 0x10;
    // Both globals are reassigned on every input, so no setting carries over from an earlier one.
    answer = selector & 0x20;
    waiting = selector & 0x40;

    Listeners listeners;
    ModulePair pair;
    prepare(pair, kind, listeners);
    // If the client end has no module of the chosen kind, both ends' modules are deleted and the
    // input is skipped.
    if (!pair.client.getOptionalModule(kind, ROLE_CLIENT)) {
        pair.client.deleteModules();
        pair.server.deleteModules();
        return 0;
    }

    // forEachMessage splits the rest of the input into messages, and each is delivered to one end.
    // With bit 4 set, the clock moves on 1000 after each message.
    forEachMessage(std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                   [&](const std::string& json, const std::string& binary) {
                       if (toSender)
                           pair.toClient(json, binary);
                       else
                           pair.toServer(json, binary);
                       if (runClock)
                           pair.platform.advance(1000);
                   });
    // The modules go while the listeners they report to still exist.
    pair.client.deleteModules();
    pair.server.deleteModules();
    return 0;
}
