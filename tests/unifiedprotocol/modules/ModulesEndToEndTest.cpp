// The optional modules' sender roles on a client engine against their
// receiver roles on a server engine, over a loopback TLS connection. The
// server engine runs on the test server's own thread; everything the test
// does on that end runs there, posted through call(). Both ends read the
// connection through OpenSSL directly, so that frames arriving back to back
// are all taken in by polling.

#include "fixtures/EnginePair.h"
#include "fixtures/FakePlatform.h"
#include "fixtures/TestPki.h"
#include "fixtures/TlsTestServer.h"

#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/core/DefaultPacketChannel.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/moderation/ModerationModuleClient.h"
#include "unifiedprotocol/moderation/ModerationModuleServer.h"
#include "unifiedprotocol/pointer/PointerModuleClient.h"
#include "unifiedprotocol/pointer/PointerModuleServer.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleClient.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace unifiedprotocol;

namespace
{

// The accepted TLS connection as the server engine's byte stream.
class SslChannel : public Channel
{
public:
    SslChannel(SSL* ssl, int fd, bool client = false) : _ssl(ssl), _fd(fd), _client(client)
    {
        // Switches the socket to non-blocking, so SSL_read in pump() returns WANT_READ once the
        // socket is drained instead of stalling the polling loop, and SSL_write reports WANT_WRITE
        // instead of blocking. The client's TLS handshake has already completed on the blocking
        // socket before this channel is built.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // The TLS connection already exists when this channel is created, so connecting only tells the
    // listener, if one is set, that the stream is up.
    void connect() override
    {
        if (_listener)
            _listener->connectedEvent();
    }
    // Only marks the channel closed, which stops the writeData loop and makes pump() return false.
    // The SSL object and socket stay with whoever created them.
    void disconnect() override { closed = true; }
    bool isClient() override { return _client; }
    // Keeps calling SSL_write until every byte is taken. Whenever OpenSSL says it must wait, it
    // polls up to 50 ms for writability. Any other error returns -1; a close part-way returns the
    // count written so far.
    int writeData(const char* data, int length) override
    {
        int done = 0;
        while (done < length && !closed) {
            const int n = SSL_write(_ssl, data + done, length - done);
            if (n > 0) {
                done += n;
                continue;
            }
            const int error = SSL_get_error(_ssl, n);
            // WANT_READ is tolerated as well as WANT_WRITE, because a TLS write can need data from
            // the peer before it can proceed.
            if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                return -1;
            pollfd p{_fd, POLLOUT, 0};
            poll(&p, 1, 50);
        }
        return done;
    }
    // Counts only bytes that pump() has already decrypted into the inbox, not bytes still waiting
    // in the socket or inside OpenSSL.
    int getBytesAvailable() const override { return static_cast<int>(_inbox.size()); }
    // Copies up to length bytes from the front of the inbox and removes them, returning 0 when it
    // is empty. For example, with 10 bytes held and length 4, it returns 4 and 6 remain.
    int read(char* buffer, int length) override
    {
        const int n = std::min<int>(length, static_cast<int>(_inbox.size()));
        std::copy(_inbox.begin(), _inbox.begin() + n, buffer);
        _inbox.erase(_inbox.begin(), _inbox.begin() + n);
        return n;
    }
    // Takes what the socket holds and hands it to the framing; false once the peer is gone.
    bool pump()
    {
        char chunk[65536];
        // Drains everything OpenSSL can deliver right now, 64 KiB at a time, so several records
        // that arrived back to back all land in the inbox in one call.
        for (;;) {
            const int n = SSL_read(_ssl, chunk, sizeof chunk);
            if (n > 0) {
                _inbox.insert(_inbox.end(), chunk, chunk + n);
                continue;
            }
            // WANT_READ or WANT_WRITE only means there is nothing more for now. Any other outcome,
            // including the peer's clean TLS shutdown, marks the channel closed.
            const int error = SSL_get_error(_ssl, n);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                closed = true;
            // Empties OpenSSL's per-thread error queue, so an error left by this read cannot
            // surface in a later SSL_get_error call.
            ERR_clear_error();
            break;
        }
        // One readyReadEvent may take only part of the inbox, so the framing is called again while
        // bytes remain. The loop stops when a call consumes nothing (a partial frame waiting for
        // more bytes), when no listener is set, or after 1000 rounds.
        for (int guard = 0; guard < 1000 && !_inbox.empty() && _listener; ++guard) {
            const size_t before = _inbox.size();
            _listener->readyReadEvent();
            if (_inbox.size() == before)
                break;
        }
        // False once closed has been set, either by a failed read above or by disconnect().
        return !closed;
    }
    // Public so the owner can see the state; written by disconnect() and pump(), and read by
    // writeData().
    bool closed = false;

private:
    SSL* _ssl;
    int _fd;
    bool _client;
    // Decrypted bytes not yet taken by the framing. It grows at the back in pump() and shrinks
    // from the front in read().
    std::deque<char> _inbox;
};

// The client's end of the loopback TLS connection, verifying the receiver's certificate.
class TlsClientConnection
{
public:
    // A plain TCP connect, then a TLS handshake that verifies the peer against caFile. connected
    // is true only when SSL_connect succeeds.
    TlsClientConnection(const std::string& address, int port, const std::string& caFile)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        // On a failed TCP connect the SSL object is never made, so ssl() returns nullptr and
        // connected stays false. The socket is still closed by the destructor.
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return;
        _ctx.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_load_verify_locations(_ctx.get(), caFile.c_str(), nullptr);
        // With SSL_VERIFY_PEER and only the test CA loaded, the handshake fails unless the
        // receiver's certificate chains to that CA.
        SSL_CTX_set_verify(_ctx.get(), SSL_VERIFY_PEER, nullptr);
        _ssl.reset(SSL_new(_ctx.get()));
        SSL_set_fd(_ssl.get(), _fd);
        connected = SSL_connect(_ssl.get()) == 1;
    }
    // Sends a TLS close_notify when a session exists and frees the SSL object before closing the
    // socket it uses.
    ~TlsClientConnection()
    {
        if (_ssl)
            SSL_shutdown(_ssl.get());
        _ssl.reset();
        if (_fd >= 0)
            ::close(_fd);
    }
    SSL* ssl() const { return _ssl.get(); }
    int fd() const { return _fd; }
    bool connected = false;

private:
    // Deleters, so the unique_ptrs release OpenSSL objects with OpenSSL's own free functions.
    struct SslFree
    {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    struct CtxFree
    {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    int _fd = -1;
    std::unique_ptr<SSL_CTX, CtxFree> _ctx;
    // Declared after _ctx, so even without the explicit reset the SSL object would be destroyed
    // before the context it was created from.
    std::unique_ptr<SSL, SslFree> _ssl;
};

// Answers the null authentication exchange as a receiver application would.
class NullBoxReceiver : public PassiveAuthenticationListener
{
public:
    // Does not answer from inside the event. It queues a reply naming the null box type, which
    // ServerEnd::run sends after pump() returns.
    void authenticationNegotiateRequestEvent(std::shared_ptr<Module::IncomingNegotiateRequest> r) override
    {
        Json::Value box(Json::objectValue);
        box["boxType"] = "null";
        due.push_back({r->getId(), AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD, box});
    }
    // The verify request is answered with an empty object, queued in the same way.
    void authenticationVerifyRequestEvent(std::shared_ptr<Module::IncomingVerifyRequest> r) override
    {
        due.push_back({r->getId(), AuthenticationModule::AUTHENTICATION_VERIFY_METHOD, Json::Value(Json::objectValue)});
    }
    struct Reply
    {
        JsonRpcID id;
        std::string method;
        Json::Value result;
    };
    // Filled while pump() runs; drained and cleared by ServerEnd::run once per loop pass.
    std::vector<Reply> due;
};

// Receiver-role listeners, all living on the server thread.
struct Receiver : PointerModuleServer::PointerModuleServerEventListener,
                  ResourceModuleServer::ResourceModuleServerEventListener,
                  ModerationModuleServer::ModerationModuleServerEventListener,
                  WhiteBoardModuleServer::WhiteBoardModuleServerEventListener,
                  ResourceModuleClient::ResourceModuleClientEventListener
{
    // pointer
    void pointerCoordinatesEvent(const PointerCoordinatesParams& p) override { positions.push_back(p.x); }
    // Stores the colour component as text, using its declared size. An absent component becomes an
    // empty string.
    void pointerNotificationEvent(const PointerNotificationParams& p) override
    {
        shapes.push_back(p.colorComponent ? std::string(p.colorComponent, p.sizeColorComponent) : "");
    }
    void startPointerRequestEvent(std::shared_ptr<PointerModuleServer::IncomingStartPointer> r) override
    {
        // Every start request is granted the fixed identifier the sender side waits for.
        std::string id = "ptr";
        r->sendReply(id);
    }
    void stopPointerRequestEvent(std::shared_ptr<PointerModuleServer::IncomingStopPointer> r) override
    {
        r->sendReply();
    }
    // resource intake
    void addResourceEvent(const AddResourceParams&, unsigned, bool&, bool& segments, ErrorCodes&, std::string&) override
    {
        // Only the segments out-parameter is set to true; the other out-parameters are left as
        // passed in.
        segments = true;
    }
    void addSegmentEvent(const AddResourceParams& p, unsigned, unsigned, unsigned, char* data, unsigned length,
                         unsigned offset) override
    {
        // A segment is appended only when its offset equals the bytes already held, so a repeated
        // or out-of-order segment is ignored. For example, with 1 MiB held, a segment at offset
        // 1048576 is appended, while a second one at offset 0 is not.
        if (received[p.resourceID].size() == offset)
            received[p.resourceID].append(data, length);
    }
    void bufferedResourceEvent(const AddResourceParams& p, char* data, unsigned total) override
    {
        // A buffered delivery replaces whatever segments were assembled for the same identifier.
        received[p.resourceID] = std::string(data, total);
    }
    void removeAllResourcesRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveAllResourcesRequest> r) override
    {
        r->sendReply();
    }
    void removeResourceRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveResourceRequest> r) override
    {
        r->sendReply();
    }
    void resourceAdditionFailedEvent(const ResourceRemovedNotification&) override { }
    // moderation
    void startModerationRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingStartModeration> r) override
    {
        std::string id = "session-1";
        r->sendReply(id);
    }
    void stopModerationRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingStopModeration> r) override
    {
        r->sendReply();
    }
    void addSourceToDisplayRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingAddSourceToDisplay> r) override
    {
        r->sendReply();
    }
    void removeSourceFromDisplayRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingRemoveSourceFromDisplay> r) override
    {
        r->sendReply();
    }
    void registerSourcesForThumbnailsRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingRegisterSourcesForThumbnails> r) override
    {
        // Remembers the registered source identifiers in request order. The test later sends one
        // thumbnail for each of them from the server thread.
        for (const auto& source : r->params.sources)
            thumbnailSources.push_back(source.moderationSourceID);
        r->sendReply();
    }
    void unregisterSourcesForThumbnailsRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingUnregisterSourcesForThumbnails> r) override
    {
        r->sendReply();
    }
    // Counts the sender's answers that carry no error.
    void sendThumbnailReplyEvent(const ReplyMessage& r, void*) override { thumbnailAnswers += r.error ? 0 : 1; }
    // whiteboard, and the upload of the requested file
    void startSendingFileRequestEvent(std::shared_ptr<WhiteBoardModuleServer::IncomingStartSendingFile> r) override
    {
        // Replies with an identifier built from the file identifier ("board" gives "file-board"),
        // then uploads fileContent under that identifier through uploader. uploader must therefore
        // be set before such a request arrives.
        std::string resourceID = "file-" + r->params.fileID;
        r->sendReply(resourceID);
        AddResourceParams params;
        params.resourceID = resourceID;
        char* bytes = new char[fileContent.size()];
        std::copy(fileContent.begin(), fileContent.end(), bytes);
        uploader->addResource(params, bytes, static_cast<unsigned>(fileContent.size()), nullptr);
    }
    void resourcesNotificationEvent(const ResourceBufferingCapability&) override { }
    void resourceRemovedNotificationEvent(const ResourceRemovedNotification&) override { }
    void getSegment(std::string, char*, unsigned, unsigned, unsigned&) override { }
    // Set when the sender side's answer to the upload carries no error.
    void resourceAddedEvent(const AddResourceReplyParams& r, void*) override { fileUploaded = !r.error; }
    void removeAllResourcesReplyEvent(const ReplyMessage&, void*) override { }
    void removeResourceReplyEvent(const ReplyMessage&, void*) override { }
    void moduleRemovedEvent() override { }

    // Everything recorded here is written and read on the server thread; the test reads it through
    // onServer.
    std::vector<int> positions;
    std::vector<std::string> shapes;
    std::map<std::string, std::string> received;
    std::vector<std::string> thumbnailSources;
    int thumbnailAnswers = 0;
    // Set by the test, inside call(), before the whiteboard request is made.
    ResourceModuleClient* uploader = nullptr;
    // 300000 copies of 'f' plus '!' is 300001 bytes. At 65536-byte segments that makes 5 segments,
    // so the final '!' checks that the last, partial segment arrives.
    std::string fileContent = std::string(300000, 'f') + "!";
    bool fileUploaded = false;
};

// Sender-role listeners, on the test thread.
struct Sender : PointerModuleClient::PointerModuleClientEventListener,
                ResourceModuleClient::ResourceModuleClientEventListener,
                ModerationModuleClient::ModerationModuleClientEventListener,
                WhiteBoardModuleClient::WhiteBoardModuleClientEventListener,
                ResourceModuleServer::ResourceModuleServerEventListener
{
    void pointerRemovedNotificationEvent(const PointerRemovedNotificationParams&) override { }
    // The granted identifier, which waitFor polls for.
    void startPointerReplyEvent(const StartPointerReplyParams& r, void*) override { pointerID = r.pointerID; }
    void stopPointerReplyEvent(const ReplyMessage& r, void*) override { pointerStopped = !r.error; }
    // Set when the receiver's buffering-limits notification arrives; the test waits for it before
    // uploading.
    void resourcesNotificationEvent(const ResourceBufferingCapability&) override { limitsKnown = true; }
    void resourceRemovedNotificationEvent(const ResourceRemovedNotification&) override { }
    void getSegment(std::string, char*, unsigned, unsigned, unsigned&) override { }
    // Collects every upload answer. The test expects exactly one, for "img".
    void resourceAddedEvent(const AddResourceReplyParams& r, void*) override { added.push_back(r); }
    void removeAllResourcesReplyEvent(const ReplyMessage&, void*) override { }
    void removeResourceReplyEvent(const ReplyMessage&, void*) override { }
    void startModerationReplyEvent(const StartModerationReplyParams& r, void*) override
    {
        moderationID = r.moderationID;
    }
    void stopModerationReplyEvent(const ReplyMessage&, void*) override { }
    void addSourceToDisplayReplyEvent(const ReplyMessage&, void*) override { }
    void removeSourceFromDisplayReplyEvent(const ReplyMessage&, void*) override { }
    void registerSourcesForThumbnailsReplyEvent(const ReplyMessage& r, void*) override { registered = !r.error; }
    void unregisterSourcesForThumbnailsReplyEvent(const ReplyMessage&, void*) override { }
    void displayNotificationEvent(const DisplayNotificationsParams&, void*) override { }
    // Keeps only the size of the latest sources notification.
    void sourcesNotificationEvent(const std::vector<SourcesNotificationParams>& s) override { sources = s.size(); }
    void moderationStateNotificationEvent(const ModerationStateNotificationParams&) override { }
    void sendThumbnailRequestEvent(std::shared_ptr<ModerationModuleClient::IncomingSendThumbnail> r, unsigned length,
                                   char* image) override
    {
        // Records each thumbnail as "sourceID=payload" and answers it, and that answer is counted
        // in the receiver's thumbnailAnswers.
        thumbnails.push_back(r->params.moderationSourceID + "=" + std::string(image, length));
        r->sendReply();
    }
    void wallpaperNotificationEvent(const WallpaperNotificationParams&, char*, const unsigned&) override { }
    void startSendingFileReplyEvent(const StartSendingFileReplyParams& r, void*) override
    {
        fileResource = r.resourceID;
    }
    void fileAvailableNotificationEvent(const FileAvailableNotificationParams& p) override { offered = p.fileID; }
    void fileRemovedNotificationEvent(const FileRemovedNotificationParams&) override { }
    void addResourceEvent(const AddResourceParams&, unsigned, bool&, bool&, ErrorCodes&, std::string&) override { }
    void addSegmentEvent(const AddResourceParams&, unsigned, unsigned, unsigned, char*, unsigned, unsigned) override { }
    // Whole files delivered to the client's resource intake during the whiteboard transfer, keyed
    // by resource identifier.
    void bufferedResourceEvent(const AddResourceParams& p, char* data, unsigned total) override
    {
        files[p.resourceID] = std::string(data, total);
    }
    void removeAllResourcesRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveAllResourcesRequest>) override { }
    void removeResourceRequestEvent(std::shared_ptr<ResourceModuleServer::RemoveResourceRequest>) override { }
    void resourceAdditionFailedEvent(const ResourceRemovedNotification&) override { }
    void moduleRemovedEvent() override { }

    std::string pointerID;
    bool pointerStopped = false;
    bool limitsKnown = false;
    std::vector<AddResourceReplyParams> added;
    std::string moderationID;
    bool registered = false;
    size_t sources = 0;
    std::vector<std::string> thumbnails;
    std::string offered, fileResource;
    std::map<std::string, std::string> files;
};

// The server engine and its loop, on the test server's thread.
class ServerEnd
{
public:
    // Builds the receiver engine on the stack and loops until stop is set, the peer closes, or 60
    // seconds pass. Each pass runs the tasks posted through call(), pumps incoming bytes, then
    // sends the authentication replies that pumping queued.
    void run(SSL* ssl, int fd)
    {
        SslChannel* bytes = new SslChannel(ssl, fd);
        DefaultPacketChannel channel(&platform, bytes);
        Protocol engine(&platform, false);
        ProductConfig config;
        config.vendor = "Receiver";
        config.productName = "box";
        config.supportedProtocols = engine.getSupportedVersions();
        engine.configure(config);
        RecordingProtocolListener events;
        engine.setEventListener(&events);
        engine.start(&channel);
        engine.getAuthenticationModule()->setEventListener(&auth);
        // Published only after configuration, start and the authentication listener are in place.
        // The test polls for it to know the server end is ready. It points at a stack object and
        // is cleared before run returns.
        this->engine = &engine;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop && std::chrono::steady_clock::now() < until) {
            runTasks();
            const bool open = bytes->pump();
            for (const auto& reply : auth.due)
                EnginePair::reply(engine, reply.id, reply.method, reply.result);
            auth.due.clear();
            // The authentication replies are still sent on the pass that detects the close.
            if (!open)
                break;
            // Waits at most 1 ms for input, so tasks posted through call() run promptly even when
            // no bytes arrive.
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 1);
        }
        // A final runTasks, so a task posted as the loop ends, such as the one setting stop, still
        // runs and releases its caller in call().
        runTasks();
        // The listener and the published pointer are cleared before the stack objects they refer
        // to are destroyed.
        engine.setEventListener(nullptr);
        this->engine = nullptr;
    }

    // Runs f on the server thread and waits for it (5 s at most).
    bool call(std::function<void()> f)
    {
        // The flag is shared, so the task can still write it after the caller has timed out and
        // returned.
        auto done = std::make_shared<bool>(false);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _tasks.push_back([f, done, this] {
                f();
                // Setting the flag under the mutex means the waiting predicate cannot miss the
                // notification between its check and its wait.
                std::lock_guard<std::mutex> inner(_mutex);
                *done = true;
                _done.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(_mutex);
        // Returns false on timeout. f may still run later on the server thread.
        return _done.wait_for(lock, std::chrono::seconds(5), [&] { return *done; });
    }

    FakePlatform platform;
    NullBoxReceiver auth;
    Receiver receiver;
    Protocol* engine = nullptr;
    std::atomic<bool> stop{false};

private:
    // Swaps the queue out under the lock and runs the tasks without holding it, because each task
    // locks _mutex to report completion. Tasks posted meanwhile wait for the next pass.
    void runTasks()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            tasks.swap(_tasks);
        }
        for (auto& task : tasks)
            task();
    }
    std::mutex _mutex;
    std::condition_variable _done;
    std::deque<std::function<void()>> _tasks;
};

struct ModulesEndToEndTest : testing::Test
{
    void SetUp() override
    {
        // The client trusts the CA's certificate file, and the TLS server presents the "receiver"
        // leaf issued by that CA.
        ca = pki.createCa("Test Receiver CA");
        receiverId = pki.createLeaf(ca, "receiver");
    }

    // Pumps the client end until ready() holds (10 s at most).
    bool waitFor(const std::function<bool()>& ready)
    {
        // Pumps only the client channel; the server end is pumped by its own loop. Returns false
        // after 10 seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            channel->pump();
            if (ready())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // A value read on the server thread.
    template <class T>
    T onServer(const std::function<T()>& read)
    {
        // Value-initialised, so a call() that times out yields T{}: 0, false or an empty string.
        T value{};
        server.call([&] { value = read(); });
        return value;
    }

    // Starts a TLS server whose accepted connection runs ServerEnd::run, connects and
    // authenticates a client engine with the null box, connects it, and creates the four optional
    // modules on both ends. It then runs body and stops the server loop. The client engine and its
    // channels live only for this call.
    void connectAndSetUp(const char* address, const std::function<void()>& body)
    {
        TlsTestServer tls({address, receiverId.certPath, receiverId.keyPath},
                          [this](SSL* ssl, int fd) { server.run(ssl, fd); });
        TlsClientConnection connection(address, tls.port(), ca.certPath);
        // ASSERT_TRUE in a void function returns from this function only, so body is skipped on
        // failure.
        ASSERT_TRUE(connection.connected);
        channel = new SslChannel(connection.ssl(), connection.fd(), true);
        DefaultPacketChannel packets(&platform, channel);
        Protocol engine(&platform, true);
        ProductConfig config;
        config.vendor = "Veylis";
        config.productName = "sender";
        config.supportedProtocols = engine.getSupportedVersions();
        engine.configure(config);
        RecordingProtocolListener events;
        engine.setEventListener(&events);
        client = &engine;
        engine.start(&packets);
        // Each poll pumps the client and asks the server thread whether its engine has been
        // published.
        ASSERT_TRUE(waitFor([&] { return onServer<bool>([&] { return server.engine != nullptr; }); }));

        JsonMessage negotiate;
        negotiate.setMessageType(JSONRPC_REQUEST);
        negotiate.setMethod(AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD);
        Json::Value params(Json::objectValue);
        params["boxTypes"].append("null");
        negotiate.setParams(params);
        // The negotiate request offers only the null box type, which NullBoxReceiver answers.
        engine.sendRequestMessage(negotiate, nullptr, nullptr, nullptr, 0);
        // Verification is sent only after the client has left the negotiating state.
        ASSERT_TRUE(waitFor([&] { return EnginePair::stateOf(engine) != std::string("AUTHENTICATION_NEGOTIATING"); }));
        JsonMessage verify;
        verify.setMessageType(JSONRPC_REQUEST);
        verify.setMethod(AuthenticationModule::AUTHENTICATION_VERIFY_METHOD);
        verify.setParams(Json::Value(Json::objectValue));
        engine.sendRequestMessage(verify, nullptr, nullptr, nullptr, 0);
        ASSERT_TRUE(waitFor([&] { return EnginePair::stateOf(engine) == std::string("AUTHENTICATION_VERIFIED"); }));
        engine.connect(false, nullptr);
        ASSERT_TRUE(waitFor([&] { return events.saw("connected"); }));

        // Each module is created in the client role here and in the server role on the server
        // thread; each call() must finish within 5 seconds.
        for (ProtocolModule kind : {MODULE_POINTER, MODULE_RESOURCE, MODULE_MODERATION, MODULE_WHITEBOARD}) {
            engine.createOptionalModule(kind, ROLE_CLIENT);
            ASSERT_TRUE(server.call([&] { server.engine->createOptionalModule(kind, ROLE_SERVER); }));
        }
        body();
        // Stop is set on the server thread, so the loop leaves at its next check.
        server.call([&] { server.stop = true; });
        engine.setEventListener(nullptr);
        client = nullptr;
    }

    template <class M>
    M* clientModule(ProtocolModule kind, SupportedRoleTypes role = ROLE_CLIENT)
    {
        // dynamic_cast yields nullptr when the module is absent or of another type; the test
        // asserts against that.
        return dynamic_cast<M*>(client->getOptionalModule(kind, role));
    }
    template <class M>
    M* serverModule(ProtocolModule kind, SupportedRoleTypes role = ROLE_SERVER)
    {
        // Reads server.engine, so it must be called inside server.call().
        return dynamic_cast<M*>(server.engine->getOptionalModule(kind, role));
    }

    TestPki pki;
    TestPki::Identity ca;
    TestPki::Identity receiverId;
    FakePlatform platform;
    SslChannel* channel = nullptr; // owned by the packet channel
    Protocol* client = nullptr;
    ServerEnd server;
    Sender sender;
};

} // namespace

TEST_F(ModulesEndToEndTest, ModulesWorkEndToEndOverLoopbackTls)
{
    connectAndSetUp("127.0.3.170", [this] {
        // Pointer: granted, a shape and a position delivered, then stopped.
        auto* pointer = clientModule<PointerModuleClient>(MODULE_POINTER);
        ASSERT_NE(pointer, nullptr);
        pointer->setEventListener(&sender);
        // The receiver's listener is attached on the server thread, where that module lives.
        server.call([&] { serverModule<PointerModuleServer>(MODULE_POINTER)->setEventListener(&server.receiver); });
        pointer->startPointer(StartPointerParams(), nullptr);
        ASSERT_TRUE(waitFor([&] { return sender.pointerID == "ptr"; }));
        const std::string color = "rgba", andMask = "a", xorMask = "x";
        PointerNotificationParams shape;
        shape.pointerID = "ptr";
        shape.handle = 1;
        shape.containsCursorDescription = true;
        shape.sizeColorComponent = 4;
        shape.sizeANDComponent = 1;
        shape.sizeXORComponent = 1;
        shape.colorComponent = color.data();
        shape.andComponent = andMask.data();
        shape.xorComponent = xorMask.data();
        // The shape goes first; its colour is read on the server after the position has been seen.
        pointer->setPointer(shape);
        PointerCoordinatesParams position;
        position.pointerID = "ptr";
        position.x = 321;
        pointer->setPointerCoordinates(position);
        ASSERT_TRUE(waitFor([&] { return onServer<size_t>([&] { return server.receiver.positions.size(); }) == 1; }));
        EXPECT_EQ(onServer<std::string>([&] { return server.receiver.shapes.at(0); }), "rgba");
        EXPECT_EQ(onServer<int>([&] { return server.receiver.positions.at(0); }), 321);
        pointer->stopPointer("ptr", nullptr);
        ASSERT_TRUE(waitFor([&] { return sender.pointerStopped; }));

        // Moderation: a session with 20 thumbnails, each answered.
        auto* moderator = clientModule<ModerationModuleClient>(MODULE_MODERATION);
        ASSERT_NE(moderator, nullptr);
        moderator->setEventListener(&sender);
        server.call(
            [&] { serverModule<ModerationModuleServer>(MODULE_MODERATION)->setEventListener(&server.receiver); });
        moderator->startModeration(nullptr);
        ASSERT_TRUE(waitFor([&] { return sender.moderationID == "session-1"; }));
        std::vector<SourcesNotificationParams> shared;
        RegisterSourcesForThumbnailsParams wanted;
        // Sources "src0" to "src19", each shared from "laptop" and each also registered for
        // thumbnails.
        for (int i = 0; i < 20; ++i) {
            shared.push_back({"src" + std::to_string(i), "laptop", ACTION_SHARE});
            RegisterSourcesForThumbnailsObjectParams entry;
            entry.moderationSourceID = shared.back().moderationSourceID;
            wanted.sources.push_back(entry);
        }
        server.call([&] { serverModule<ModerationModuleServer>(MODULE_MODERATION)->sourcesNotifications(shared); });
        ASSERT_TRUE(waitFor([&] { return sender.sources == 20; }));
        moderator->registerSourcesForThumbnails(wanted, nullptr);
        ASSERT_TRUE(waitFor([&] { return sender.registered; }));
        server.call([&] {
            auto* receiver = serverModule<ModerationModuleServer>(MODULE_MODERATION);
            for (const auto& source : server.receiver.thumbnailSources) {
                // Each image is 2048 copies of a letter chosen by the identifier's length,
                // followed by the identifier. "src5" (length 4) gets 'E' and "src13" (length 5)
                // gets 'F'. The last five characters therefore name the source for two-digit
                // identifiers.
                std::string image(2048, char('A' + source.size()));
                image += source;
                ModerationSendThumbnailParams header;
                header.moderationSourceID = source;
                receiver->sendThumbnail(header, static_cast<unsigned>(image.size()), &image[0], nullptr);
            }
        });
        ASSERT_TRUE(waitFor([&] { return sender.thumbnails.size() == 20; }));
        // Entry 13 is "src13" only when thumbnails arrive in the order they were sent.
        EXPECT_EQ(sender.thumbnails[13].substr(sender.thumbnails[13].size() - 5), "src13");
        ASSERT_TRUE(waitFor([&] { return onServer<int>([&] { return server.receiver.thumbnailAnswers; }) == 20; }));
        moderator->stopModeration("session-1", nullptr);

        // Resource: 5 MiB in paced segments, received intact; an oversize announcement refused.
        auto* uploader = clientModule<ResourceModuleClient>(MODULE_RESOURCE);
        ASSERT_NE(uploader, nullptr);
        uploader->setEventListener(&sender);
        // The sender's 1 MiB segment size matches the receiver's maxSizeSegment below.
        uploader->setSenderMaxSegmentSize(1u << 20);
        server.call([&] {
            auto* intake = serverModule<ResourceModuleServer>(MODULE_RESOURCE);
            intake->setEventListener(&server.receiver);
            ResourceBufferingCapability caps;
            // The 8 MiB total admits the 5 MiB image.
            caps.maxSizeTotal = 8u << 20;
            caps.maxSizeSegment = 1u << 20;
            intake->setBufferingCapability(caps);
        });
        ASSERT_TRUE(waitFor([&] { return sender.limitsKnown; }));
        // 5 MiB of bytes that vary with position (i*7 + i/4096, cut to char), so a misplaced or
        // repeated segment would make the final comparison fail.
        std::string image(5u << 20, '\0');
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + i / 4096);
        char* bytes = new char[image.size()];
        std::copy(image.begin(), image.end(), bytes);
        uploader->addResource(AddResourceParams{"img", "", "image/jpg"}, bytes, static_cast<unsigned>(image.size()),
                              nullptr);
        // Within the first period only its budget arrives.
        ASSERT_TRUE(waitFor([&] { return uploader->uploadsWaiting() == 1; }));
        // Before the fake clock moves, exactly 2 MiB, two 1 MiB segments, has reached the
        // receiver.
        EXPECT_EQ(onServer<size_t>([&] { return server.receiver.received["img"].size(); }), 2u << 20);
        // Each advance of the fake clock by 1000 lets the upload continue. Four periods are
        // allowed for the remaining 3 MiB, and the loop ends as soon as the answer arrives.
        for (int period = 0; period < 4 && sender.added.empty(); ++period) {
            platform.advance(1000);
            waitFor([&] { return uploader->uploadsWaiting() == 1 || !sender.added.empty(); });
        }
        ASSERT_EQ(sender.added.size(), 1u);
        EXPECT_FALSE(sender.added[0].error);
        EXPECT_TRUE(onServer<bool>([&] { return server.receiver.received["img"] == image; }));

        JsonMessage oversize;
        oversize.setMessageType(JSONRPC_REQUEST);
        oversize.setMethod("resource.addResource");
        Json::Value header(Json::objectValue);
        header["resourceID"] = "huge";
        // 4000000000 fits in an unsigned 32-bit value but is far above the 8 MiB maxSizeTotal.
        header["totalSize"] = 4000000000u;
        header["segment"] = 1;
        oversize.setParams(header);
        char tiny[4] = {1, 2, 3, 4};
        // The uploader is passed as the request's owner, so the receiver's answer is routed to it,
        // and it logs that no such upload is queued.
        client->sendRequestMessage(oversize, uploader, nullptr, tiny, 4);
        // Its answer reaches the uploader, which has no such upload on the way.
        ASSERT_TRUE(waitFor([&] { return platform.logged("Resource is not present in _addResourceQueue"); }));
        // No segment of the refused announcement was recorded.
        EXPECT_EQ(onServer<size_t>([&] { return server.receiver.received.count("huge"); }), 0u);

        // Whiteboard: a file offered, requested and transferred as a resource the other way round.
        auto* whiteboard = clientModule<WhiteBoardModuleClient>(MODULE_WHITEBOARD);
        ASSERT_NE(whiteboard, nullptr);
        whiteboard->setEventListener(&sender);
        // For the file to travel back, the client also needs the resource receiver role and the
        // server the resource sender role.
        client->createOptionalModule(MODULE_RESOURCE, ROLE_SERVER);
        auto* intake = clientModule<ResourceModuleServer>(MODULE_RESOURCE, ROLE_SERVER);
        intake->setEventListener(&sender);
        server.call([&] {
            server.engine->createOptionalModule(MODULE_RESOURCE, ROLE_CLIENT);
            server.receiver.uploader = serverModule<ResourceModuleClient>(MODULE_RESOURCE, ROLE_CLIENT);
            server.receiver.uploader->setEventListener(&server.receiver);
            // 65536 matches the client intake's maxSizeSegment set below.
            server.receiver.uploader->setSenderMaxSegmentSize(65536);
            serverModule<WhiteBoardModuleServer>(MODULE_WHITEBOARD)->setEventListener(&server.receiver);
        });
        ResourceBufferingCapability caps;
        // The 1 MiB total is above the 300001-byte file.
        caps.maxSizeTotal = 1u << 20;
        caps.maxSizeSegment = 65536;
        intake->setBufferingCapability(caps);
        server.call([&] {
            FileAvailableNotificationParams offer;
            offer.fileID = "board";
            serverModule<WhiteBoardModuleServer>(MODULE_WHITEBOARD)->sendFileAvailableNotification(offer);
        });
        ASSERT_TRUE(waitFor([&] { return sender.offered == "board"; }));
        // The request reaches startSendingFileRequestEvent on the server, which replies and starts
        // the upload.
        whiteboard->startSendingFile(StartSendingFileParams{"board"}, nullptr);
        ASSERT_TRUE(waitFor([&] { return sender.files.count("file-board") == 1; }));
        EXPECT_EQ(sender.fileResource, "file-board");
        // fileContent is read on the server thread, like every other receiver field.
        EXPECT_TRUE(sender.files["file-board"] == onServer<std::string>([&] { return server.receiver.fileContent; }));
        EXPECT_TRUE(waitFor([&] { return onServer<bool>([&] { return server.receiver.fileUploaded; }); }));
    });
}
