/*
 * Exercises the resource module as an uploader (client role) and a receiver (server role) joined
 * by a ModulePair, which carries frames between them when pumped and supplies a fake clock. The
 * two listener structs only record what the modules report: the uploader side keeps capabilities,
 * removals and replies, and the receiver side rebuilds each resource from its segments and counts
 * segment bytes per clock reading so pacing can be checked. The fixture creates both modules in
 * SetUp and deletes them in TearDown while the listeners still exist. Most tests call announce
 * first, because the uploader refuses additions until it knows the receiver's limits.
 */
#include "fixtures/ModulePair.h"

#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "common/unifiedprotocol/ResourceBufferingParametersError.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"

#include <gtest/gtest.h>

#include <map>

using namespace unifiedprotocol;

namespace
{

// Records every client-side event in arrival order; getSegment serves bytes from source for
// uploads that were added without a buffer.
struct UploaderEvents : ResourceModuleClient::ResourceModuleClientEventListener
{
    void resourcesNotificationEvent(const ResourceBufferingCapability& c) override { capabilities.push_back(c); }
    void resourceRemovedNotificationEvent(const ResourceRemovedNotification& n) override { removals.push_back(n); }
    void getSegment(std::string, char* buffer, unsigned length, unsigned offset, unsigned& filled) override
    {
        filled = 0;
        // Copies at most length bytes from offset and stops at the end of source. For example,
        // source "xyz", offset 1 and length 5 copy "yz" and leave filled at 2. With fill false
        // nothing is copied and filled stays 0, which lets a test simulate a listener that has
        // nothing to give.
        for (unsigned i = 0; i < length && offset + i < source.size() && fill; ++i, ++filled)
            buffer[i] = source[offset + i];
    }
    void resourceAddedEvent(const AddResourceReplyParams& r, void*) override { added.push_back(r); }
    void removeAllResourcesReplyEvent(const ReplyMessage& r, void*) override { removeAllReplies.push_back(r); }
    void removeResourceReplyEvent(const ReplyMessage& r, void*) override { removeReplies.push_back(r); }
    void moduleRemovedEvent() override { }
    std::string source;
    bool fill = true;
    std::vector<ResourceBufferingCapability> capabilities;
    std::vector<ResourceRemovedNotification> removals;
    std::vector<AddResourceReplyParams> added;
    std::vector<ReplyMessage> removeAllReplies, removeReplies;
};

// Receiver-side recorder whose switches (segments, refuse, forgetOnDelivery) let each test choose
// how the listener answers an offered resource.
struct ReceiverEvents : ResourceModuleServer::ResourceModuleServerEventListener
{
    explicit ReceiverEvents(FakePlatform& clock) : platform(clock) { }
    void addResourceEvent(const AddResourceParams& p, unsigned total, bool& accept, bool& segmentDelivery,
                          ErrorCodes& code, std::string& text) override
    {
        // Entries read as id and announced size, e.g. "frame-1/5242880" for the 5 MiB upload.
        offered.push_back(p.resourceID + "/" + std::to_string(total));
        // Starting from an empty string lets a re-offered id be rebuilt from scratch, and the
        // offset check in addSegmentEvent depends on that.
        assembled[p.resourceID].clear();
        segmentDelivery = segments;
        // The code and text set here travel back to the uploader, which reports them in its
        // resourceAddedEvent.
        if (refuse) {
            accept = false;
            code = ERROR_SHARING_NOT_ALLOWED;
            text = "no";
        }
    }
    void addSegmentEvent(const AddResourceParams& p, unsigned, unsigned, unsigned, char* data, unsigned length,
                         unsigned offset) override
    {
        // Each segment must start exactly where the assembled bytes end, so gaps, overlaps and
        // reordering fail the test here.
        ASSERT_EQ(assembled[p.resourceID].size(), offset);
        assembled[p.resourceID].append(data, length);
        // Keying by the fake clock's reading groups the bytes that arrived within one pacing
        // period.
        bytesAt[platform.now] += length;
    }
    void bufferedResourceEvent(const AddResourceParams& p, char* data, unsigned total) override
    {
        assembled[p.resourceID] = std::string(data, total);
        // Announces the resource as gone from inside the delivery callback, so the test can check
        // the receiver copes with a removal during the hand-over.
        if (forgetOnDelivery && module) {
            ResourceRemovedNotification gone;
            gone.resourcesID.insert(p.resourceID);
            module->resourceRemovedNotification(gone);
        }
    }
    void removeAllResourcesRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveAllResourcesRequest> r) override
    {
        // Every remove-all request is answered at once with a success reply.
        r->sendReply();
    }
    void removeResourceRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveResourceRequest> r) override
    {
        removeRequests.push_back(r->resourceID);
        r->sendReply();
    }
    void resourceAdditionFailedEvent(const ResourceRemovedNotification& n) override
    {
        // A set, so an id reported more than once counts once.
        failed.insert(n.resourcesID.begin(), n.resourcesID.end());
    }
    void moduleRemovedEvent() override { }
    FakePlatform& platform;
    // Needed only when forgetOnDelivery is set; the test assigns it before switching that on.
    ResourceModuleServer* module = nullptr;
    bool forgetOnDelivery = false;
    bool segments = true;
    bool refuse = false;
    std::vector<std::string> offered, removeRequests;
    std::map<std::string, std::string> assembled;
    std::map<uint64_t, uint64_t> bytesAt; // segment bytes taken, by clock reading
    std::set<std::string> failed;
};

// Builds deterministic bytes that vary with position, so a segment placed at the wrong offset
// changes the comparison; the mask keeps each value within one byte.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

// Gives addResource a heap buffer made with new[]; the tests never delete these buffers
// themselves.
char* copyOf(const std::string& bytes)
{
    char* data = new char[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    return data;
}

struct ResourceTest : testing::Test
{
    // The modules go while the listeners they report their removal to still exist.
    void TearDown() override
    {
        pair.client.deleteModules();
        pair.server.deleteModules();
    }

    void SetUp() override
    {
        // Fills uploader and receiver; ASSERT_NE ends SetUp early if either role was not created,
        // so no listener is attached to a null module.
        pair.setUp(MODULE_RESOURCE, uploader, receiver);
        ASSERT_NE(uploader, nullptr);
        ASSERT_NE(receiver, nullptr);
        uploader->setEventListener(&uploaderEvents);
        receiver->setEventListener(&receiverEvents);
    }

    // Pumping delivers the capability notification to the uploader, so its limits are known when
    // the call returns. An empty type set is passed on unchanged.
    void announce(uint32_t total, uint32_t segment, std::set<MimeTypes> types = {})
    {
        ResourceBufferingCapability caps;
        caps.maxSizeTotal = total;
        caps.maxSizeSegment = segment;
        caps.supportedMimeTypes = types;
        receiver->setBufferingCapability(caps);
        pair.pump();
    }

    // The default type matches MIME_IMAGE_PNG, which the tests that announce a type list include.
    AddResourceParams params(const std::string& id, const std::string& mime = "image/png")
    {
        AddResourceParams p;
        p.resourceID = id;
        p.mimeType = mime;
        return p;
    }

    // Keeps one frame per segment request the client has sent; tests call markWritten beforehand
    // so only the step under test is counted.
    std::vector<Json::Value> segmentRequests() const
    {
        std::vector<Json::Value> out;
        for (const auto& frame : pair.clientSent())
            if (frame["method"] == "resource.addResource")
                out.push_back(frame);
        return out;
    }

    ModulePair pair;
    ResourceModuleClient* uploader = nullptr;
    ResourceModuleServer* receiver = nullptr;
    UploaderEvents uploaderEvents;
    // Constructed from pair.platform, which works because pair is declared, and thus built, before
    // this member.
    ReceiverEvents receiverEvents{pair.platform};
};

} // namespace

TEST_F(ResourceTest, FiveMebibytesArriveIntactInPacedSegments)
{
    // The receiver accepts up to 8 MiB in total and 1 MiB per segment, so the 5 MiB image needs
    // five segments.
    announce(8u << 20, 1u << 20);
    uploader->setSenderMaxSegmentSize(1u << 20);
    ASSERT_EQ(uploaderEvents.capabilities.size(), 1u);
    const std::string image = pattern(5u << 20);
    const uint64_t start = pair.platform.now;
    uploader->addResource(params("frame-1"), copyOf(image), static_cast<unsigned>(image.size()), nullptr);
    pair.pump();
    EXPECT_EQ(receiverEvents.bytesAt[start], 2u << 20); // the budget of the first period, then wait
    EXPECT_EQ(uploader->uploadsWaiting(), 1u);
    // Advances the clock one period at a time, up to five, until the reply arrives. With 2 MiB
    // allowed per period the image goes out as 2, 2 and 1 MiB, which gives the three clock
    // readings checked below.
    for (int tick = 0; tick < 5 && uploaderEvents.added.empty(); ++tick)
        pair.platform.advance(1000);
    ASSERT_EQ(uploaderEvents.added.size(), 1u);
    EXPECT_FALSE(uploaderEvents.added[0].error);
    EXPECT_EQ(uploaderEvents.added[0].resourceID, "frame-1");
    EXPECT_TRUE(receiverEvents.assembled["frame-1"] == image);
    EXPECT_TRUE(receiver->isReceived("frame-1"));
    EXPECT_TRUE(uploader->doesResourceIDExist("frame-1"));
    EXPECT_EQ(receiverEvents.bytesAt.size(), 3u);
    for (const auto& period : receiverEvents.bytesAt)
        EXPECT_LE(period.second, 2097152u) << "at " << period.first - start;
    // Once nothing is waiting, the pacing timer must stop rather than keep firing.
    EXPECT_FALSE(uploader->isBandwidthTimerRunning());
}

TEST_F(ResourceTest, ResumingWithinACutShortPeriodKeepsItsCount)
{
    announce(8u << 20, 1u << 20);
    uploader->setSenderMaxSegmentSize(1u << 20);
    // Exactly one period's 2 MiB budget, so this upload finishes at once and leaves nothing to
    // send in that period.
    const std::string first = pattern(2u << 20);
    uploader->addResource(params("a"), copyOf(first), static_cast<unsigned>(first.size()), nullptr);
    pair.pump();
    ASSERT_EQ(uploaderEvents.added.size(), 1u);
    EXPECT_FALSE(uploader->isBandwidthTimerRunning()); // idle: the timer stopped

    // Within the same period the budget is spent: nothing more goes out until it ends.
    const std::string second = pattern(100);
    pair.platform.advance(400);
    uploader->addResource(params("b"), copyOf(second), 100, nullptr);
    pair.pump();
    EXPECT_EQ(receiverEvents.assembled.count("b"), 0u);
    // Only after this advance passes the end of the period may "b"'s 100 bytes go out, which shows
    // that restarting the timer kept the bytes already counted.
    pair.platform.advance(1000);
    ASSERT_EQ(uploaderEvents.added.size(), 2u);
    EXPECT_EQ(receiverEvents.assembled["b"], second);
}

TEST_F(ResourceTest, SegmentsCountAndCarryTheirPartOfTheResource)
{
    // The receiver allows 2 bytes per segment and the sender 1024, so the smaller limit applies: 5
    // bytes go out as 2, 2 and 1 in three requests.
    announce(100, 2, {MIME_IMAGE_PNG});
    uploader->setSenderMaxSegmentSize(1024);
    receiverEvents.segments = false; // buffered: one delivery of the whole resource
    pair.markWritten();
    uploader->addResource(params("tiny"), copyOf("ABCDE"), 5, nullptr);
    pair.pump();
    const auto requests = segmentRequests();
    ASSERT_EQ(requests.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        // Segments are numbered from 1, and every request repeats the segment count and the total
        // size.
        EXPECT_EQ(requests[i]["params"]["segment"].asUInt(), i + 1);
        EXPECT_EQ(requests[i]["params"]["nrOfSegments"].asUInt(), 3u);
        EXPECT_EQ(requests[i]["params"]["totalSize"].asUInt(), 5u);
    }
    EXPECT_EQ(receiverEvents.assembled["tiny"], "ABCDE");

    // A listener may forget the resource while it is handed over.
    receiverEvents.module = receiver;
    receiverEvents.forgetOnDelivery = true;
    uploader->addResource(params("brief"), copyOf("ABCDE"), 5, nullptr);
    pair.pump();
    EXPECT_EQ(receiverEvents.assembled["brief"], "ABCDE");
    EXPECT_FALSE(receiver->isReceived("brief"));
    EXPECT_FALSE(receiver->isReceiving("brief"));
    receiverEvents.forgetOnDelivery = false;

    receiverEvents.segments = true;
    // Bytes fetched from the listener; a listener with nothing to give fails the upload, never an empty segment.
    uploaderEvents.source = "xyz";
    // Added without a buffer, so the uploader pulls the bytes through getSegment.
    uploader->addResource(params("pulled"), 3, nullptr);
    pair.pump();
    EXPECT_EQ(receiverEvents.assembled["pulled"], "xyz");
    uploaderEvents.fill = false;
    pair.markWritten();
    // With fill false getSegment yields 0 bytes; the upload fails before any segment request is
    // sent.
    uploader->addResource(params("dry"), 3, nullptr);
    pair.pump();
    EXPECT_TRUE(segmentRequests().empty());
    // The four replies belong to "tiny", "brief", "pulled" and "dry", in that order, so index 3 is
    // the failed one.
    ASSERT_EQ(uploaderEvents.added.size(), 4u);
    EXPECT_TRUE(uploaderEvents.added[3].error);
    EXPECT_FALSE(uploader->isBandwidthTimerRunning());
}

TEST_F(ResourceTest, UploaderChecksLimitsBeforeTakingTheBytes)
{
    uploader->setSenderMaxSegmentSize(1048576);
    try {
        // Before any announcement the receiver's limits read as zero, and the error carries both
        // segment sizes and the allowed total.
        uploader->addResource(params("early"), 5000, nullptr);
        FAIL() << "accepted without the receiver's limits";
    } catch (const ResourceBufferingParametersError& e) {
        EXPECT_EQ(e.getSenderMaxSegmentSize(), 1048576u);
        EXPECT_EQ(e.getReceiverMaxSegmentSize(), 0u);
        EXPECT_EQ(e.getMaxAllowedResourceSize(), 0u);
        EXPECT_NE(std::string(e.what()).find("Maximum Segment size from remote side is not configuredMaximum Allowed "
                                             "resource size from remote side is not configuredresource size exceeds"),
                  std::string::npos);
    }
    announce(5000, 1000, {MIME_IMAGE_PNG});
    // One byte over the announced total of 5000.
    EXPECT_THROW(uploader->addResource(params("big"), 5001, nullptr), ResourceBufferingParametersError);
    // "image/jpg" is not in the announced type set.
    EXPECT_THROW(uploader->addResource(params("jpg", "image/jpg"), 10, nullptr), InvalidParameterError);
    EXPECT_THROW(uploader->addResource(params(""), 10, nullptr), ParameterNotConfiguredError);
    // Refused bytes are freed by the module: the callers cannot tell a refusal
    // from a later failure (the leak check of the ASan build sees a leak).
    EXPECT_THROW(uploader->addResource(params("big"), copyOf(std::string(5001, 'x')), 5001, nullptr),
                 ResourceBufferingParametersError);
    EXPECT_THROW(uploader->addResource(params("jpg", "image/jpg"), copyOf("AB"), 2, nullptr), InvalidParameterError);
    // 1048576 is the largest sender segment size accepted; one byte more is refused.
    EXPECT_THROW(uploader->setSenderMaxSegmentSize(1048577), InvalidParameterError);
    EXPECT_THROW(uploader->setSenderMaxSegmentSize(3000000), InvalidParameterError);
    // Thrown here while the uploader holds no resource.
    EXPECT_THROW(uploader->removeAllResources(nullptr), ParameterNotConfiguredError);
    EXPECT_THROW(uploader->removeResource("never", nullptr), InvalidParameterError);
    EXPECT_FALSE(uploader->isBandwidthTimerRunning());

    // A notification whose type list holds a non-string is ignored whole.
    pair.toClient(
        R"({"jsonrpc":"2.0","method":"resource.resourcesNotification","params":{"maxSizeTotal":9,"maxSizeSegment":9,"supportedMimeTypes":["image/png",7]}})");
    // The malformed notification left the earlier announcement of 5000 in place.
    EXPECT_EQ(uploader->getBufferingCapability().maxSizeTotal, 5000u);
}

TEST_F(ResourceTest, ReceiverRefusesSizesItDidNotAnnounceAndMalformedSegments)
{
    // A total of 1000 and segments of at most 100 bytes; each case below breaks one of these or
    // the segment order.
    announce(1000, 100);
    struct Case
    {
        const char* params;
        size_t binary;
        int code;
        const char* message;
    };
    // In order: total over 1000, binary of 101 over the segment limit, 6 bytes for a total of 5,
    // an empty segment, a transfer starting at segment 2, an id that is not a string, and a total
    // given as a string.
    const Case cases[] = {
        {R"("resourceID":"r","totalSize":4000000000,"segment":1)", 10, 4001, "Resource Addition Failed: totalSize"},
        {R"("resourceID":"r","totalSize":500,"segment":1)", 101, 4001, "Resource Addition Failed: segment larger"},
        {R"("resourceID":"r","totalSize":5,"segment":1)", 6, 4001, "Resource Addition Failed: segment longer"},
        {R"("resourceID":"r","totalSize":50,"segment":1)", 0, 4001, "Resource Addition Failed: empty segment"},
        {R"("resourceID":"r","totalSize":50,"segment":2)", 10, 4001, "Resource Addition Failed"},
        {R"("resourceID":["r"],"totalSize":50)", 10, 1004, "Invalid parameter received"},
        {R"("resourceID":"r","totalSize":"50")", 10, 1004,
         "Invalid parameter received: Invalid parameter receieved in hanle request :totalSize-required type is uint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        pair.markWritten();
        // The second argument travels as the binary part of the request, standing in for the
        // segment bytes.
        pair.toServer(std::string(R"({"jsonrpc":"2.0","id":500,"method":"resource.addResource","params":{)") +
                          c.params + "}}",
                      std::string(c.binary, 'b'));
        const auto sent = pair.serverSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["error"]["code"].asInt(), c.code);
        // rfind with position 0 returns 0 only when the message starts with the expected text, so
        // this checks a prefix.
        EXPECT_EQ(sent[0]["error"]["message"].asString().rfind(c.message, 0), 0u) << sent[0]["error"]["message"];
    }
    // No refused request reached the listener's addResourceEvent.
    EXPECT_TRUE(receiverEvents.offered.empty());

    // A continuation out of order or longer than what is missing ends the transfer.
    const std::string open =
        R"({"jsonrpc":"2.0","id":501,"method":"resource.addResource","params":{"resourceID":"r","totalSize":30,"segment":1}})";
    // Opens "r" with 10 of its 30 bytes.
    pair.toServer(open, std::string(10, 'a'));
    EXPECT_TRUE(receiver->isReceiving("r"));
    pair.markWritten();
    // Jumps from segment 1 to 3, skipping 2.
    pair.toServer(
        R"({"jsonrpc":"2.0","id":502,"method":"resource.addResource","params":{"resourceID":"r","segment":3}})",
        std::string(10, 'c'));
    EXPECT_EQ(pair.serverSent().at(0)["error"]["code"].asInt(), 4001);
    EXPECT_FALSE(receiver->isReceiving("r"));
    pair.toServer(open, std::string(10, 'a'));
    pair.markWritten();
    // 20 bytes are still missing, but 21 are sent.
    pair.toServer(
        R"({"jsonrpc":"2.0","id":503,"method":"resource.addResource","params":{"resourceID":"r","segment":2}})",
        std::string(21, 'c'));
    EXPECT_EQ(pair.serverSent().at(0)["error"]["code"].asInt(), 4001);
    EXPECT_FALSE(receiver->isReceiving("r"));
    EXPECT_EQ(receiverEvents.assembled["r"], std::string(10, 'a')); // the refused bytes were never handed on

    pair.markWritten();
    // A numeric resourceID is refused before it reaches the listener.
    pair.toServer(R"({"jsonrpc":"2.0","id":504,"method":"resource.removeResource","params":{"resourceID":5}})");
    EXPECT_EQ(pair.serverSent().at(0)["error"]["message"].asString(),
              "Invalid parameter receivedinvalid parameter resourceID");
}

TEST_F(ResourceTest, RemovingAResourceInTransferDropsTheUploadOnBothSides)
{
    // Segments of 10 bytes and a budget of 20 per period mean 100 bytes take five periods, so the
    // transfer is still running when it is removed.
    announce(1u << 20, 10);
    uploader->setSenderMaxSegmentSize(10);
    uploader->setBandwidthLimit(20);
    const std::string bytes = pattern(100);
    uploader->addResource(params("slow"), copyOf(bytes), 100, nullptr);
    pair.pump();
    ASSERT_TRUE(receiver->isReceiving("slow"));
    pair.platform.advance(1000);
    uploader->removeResource("slow", nullptr);
    pair.pump();
    EXPECT_EQ(receiverEvents.failed.count("slow"), 1u);
    EXPECT_FALSE(receiver->isReceiving("slow"));
    ASSERT_EQ(uploaderEvents.removeReplies.size(), 1u);
    EXPECT_FALSE(uploaderEvents.removeReplies[0].error);
    ASSERT_EQ(uploaderEvents.removals.size(), 1u);
    // The uploader learns of the abandoned transfer through a removal notification carrying this
    // reason, not through resourceAddedEvent.
    EXPECT_EQ(uploaderEvents.removals[0].reason, "resourceAdditionFailed");
    EXPECT_EQ(uploader->uploadsOnTheWay() + uploader->uploadsWaiting(), 0u);
    EXPECT_TRUE(uploaderEvents.added.empty());
    EXPECT_FALSE(uploader->isBandwidthTimerRunning());

    // Lowering the total below a running transfer gives it up after the new limits.
    uploader->addResource(params("big"), copyOf(bytes), 100, nullptr);
    pair.platform.advance(1000); // this period's budget went to "slow"
    ASSERT_TRUE(receiver->isReceiving("big"));
    pair.markWritten();
    // The new total of 50 is below "big"'s 100 bytes. The receiver sends its new limits first and
    // then the removal of the running transfer.
    announce(50, 10);
    const auto sent = pair.serverSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["method"], "resource.resourcesNotification");
    EXPECT_EQ(sent[1]["method"], "resource.resourceRemovedNotification");
    EXPECT_EQ(sent[1]["params"]["resourcesID"][0], "big");
    EXPECT_EQ(uploader->uploadsOnTheWay() + uploader->uploadsWaiting(), 0u);
}

TEST_F(ResourceTest, RepliesDecideTheOutcomeOfUploadsAndRemovals)
{
    announce(1000, 2, {MIME_IMAGE_PNG});
    uploader->setSenderMaxSegmentSize(2);
    receiverEvents.refuse = true;
    // The refusal is sent back on the first segment; the uploader reports it with the listener's
    // code and text.
    uploader->addResource(params("refused"), copyOf("ABCDE"), 5, nullptr);
    pair.pump();
    ASSERT_EQ(uploaderEvents.added.size(), 1u);
    EXPECT_TRUE(uploaderEvents.added[0].error);
    EXPECT_EQ(uploaderEvents.added[0].code, ERROR_SHARING_NOT_ALLOWED);
    EXPECT_EQ(uploaderEvents.added[0].message, "no");
    // A failed addition comes back without the resource id.
    EXPECT_EQ(uploaderEvents.added[0].resourceID, "");
    EXPECT_FALSE(uploader->doesResourceIDExist("refused"));

    receiverEvents.refuse = false;
    uploader->addResource(params("kept"), copyOf("AB"), 2, nullptr);
    pair.pump();
    ASSERT_TRUE(uploader->doesResourceIDExist("kept"));
    // A removal answered with anything but "OK" fails as "NotOk"; the receiver's answer here is injected.
    pair.client.deleteOptionalModule(MODULE_RESOURCE, ROLE_SERVER); // nothing to remove on the client side
    // With the receiver module gone nothing answers the request, so the test can inject its own
    // reply.
    pair.server.deleteOptionalModule(MODULE_RESOURCE, ROLE_SERVER);
    pair.markWritten();
    uploader->removeResource("kept", nullptr);
    pair.pump();
    const auto request = pair.clientSent().at(0);
    // Lowercase "ok" is not the expected "OK", so the removal fails.
    EnginePair::reply(pair.server, JsonRpcID(request["id"].asInt()), "resource.removeResource", Json::Value("ok"));
    pair.pump();
    ASSERT_EQ(uploaderEvents.removeReplies.size(), 1u);
    EXPECT_TRUE(uploaderEvents.removeReplies[0].error);
    EXPECT_EQ(uploaderEvents.removeReplies[0].message, "NotOk");
    EXPECT_EQ(uploaderEvents.removeReplies[0].code, ERROR_INVALID);

    uploader->removeAllResources(nullptr);
    pair.pump();
    const auto all = pair.clientSent().back();
    // A remove-all request carries no params member.
    EXPECT_FALSE(all.isMember("params"));
    EnginePair::reply(pair.server, JsonRpcID(all["id"].asInt()), "resource.removeAllResources", Json::Value("OK"));
    pair.pump();
    ASSERT_EQ(uploaderEvents.removeAllReplies.size(), 1u);
    // The successful remove-all reply clears the uploader's record of every id.
    EXPECT_FALSE(uploader->doesResourceIDExist("kept"));
}
