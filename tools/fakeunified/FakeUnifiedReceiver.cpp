/*
 * Runs a scripted receiver for the unified protocol on two listening sockets: a TLS control port
 * whose connections are served one at a time on a single thread, and a plain media port with a
 * thread per connection. Each control connection gets a Session that wraps its bytes in a
 * ByteChannel and drives the protocol engine from a poll loop. The Session accepts the connect,
 * answers authentication by hand according to the configured mode, advertises modules and answers
 * their requests. Each media connection reads a path preamble and then runs the data plane's
 * server side in a Media object. Both report what they see through the Record methods into lists
 * guarded by one mutex, which the getters copy out for tests, and Stop joins every thread before
 * closing the listeners.
 */
#include "FakeUnifiedReceiver.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedclient/BaseProtocolHandler.h"
#include "unifiedclient/OrventoModuleServer.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/PinAuthenticationBox.h"
#include "unifiedprotocol/compositor/CompositorModuleServerV1_1.h"
#include "unifiedprotocol/core/BaseModule.h"
#include "unifiedprotocol/core/CBasePlatform.h"
#include "unifiedprotocol/core/Channel.h"
#include "unifiedprotocol/core/ChannelEventListener.h"
#include "unifiedprotocol/core/DefaultPacketChannel.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/dataplane/DataPacketStreamServerSide.h"
#include "unifiedprotocol/moderation/ModerationModuleServer.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>

using namespace unifiedprotocol;

namespace fakeunified
{

namespace
{

// A write to a sender that has gone (the closing notice after its logout)
// fails with EPIPE instead of ending the test program. Blocked on the fake's
// own threads only, so the sender's writes are still checked.
void BlockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Standard base64 without line breaks. The buffer holds 4 characters per started 3-byte group plus
// the NUL that EVP_EncodeBlock writes; for example, 5 bytes give 8 characters in a 9-byte buffer.
// The NUL is left out by using the returned length.
std::string Base64(const std::string& raw)
{
    std::vector<unsigned char> out(4 * ((raw.size() + 2) / 3) + 1);
    const int n =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// EVP_DecodeBlock counts padding as decoded bytes, so one byte is taken off per trailing '='. For
// example, "YQ==" decodes to 3 bytes, minus 2, leaving 1. Text that EVP_DecodeBlock rejects gives
// an empty string.
std::string Unbase64(const std::string& text)
{
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::string();
    if (!text.empty() && text.back() == '=')
        --n;
    if (text.size() > 1 && text[text.size() - 2] == '=')
        --n;
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// The raw 32-byte SHA-256 digest, not encoded. It is used as the PIN key and, applied twice, as
// the session key.
std::string Sha256(const std::string& bytes)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// HMAC-SHA-256 of data under key, returned base64-encoded, the form in which the authentication
// answers carry their proofs.
std::string Mac(const std::string& key, const std::string& data)
{
    unsigned char mac[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &length);
    return Base64(std::string(reinterpret_cast<char*>(mac), length));
}

// n bytes from OpenSSL's random generator, used for the PIN challenge and the stream keys.
std::string RandomBytes(size_t n)
{
    std::string bytes(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(n));
    return bytes;
}

// Binds an IPv4 listening socket with a backlog of 8. The address must be a numeric IPv4 literal,
// and any failure closes the socket and returns -1. SO_REUSEADDR lets the port be bound again
// while earlier connections on it linger.
int Listen(const std::string& address, unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for a connection while the stop flag is clear.
int AcceptUntil(int listenFd, const std::atomic<bool>& stop)
{
    while (!stop.load()) {
        pollfd p{listenFd, POLLIN, 0};
        // The 50 ms poll bounds how long Stop waits for this loop to see the flag. EINTR just
        // polls again; other errors and a set flag give -1, which both callers skip.
        const int ready = ::poll(&p, 1, 50);
        if (ready > 0)
            return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (ready < 0 && errno != EINTR)
            return -1;
    }
    return -1;
}

// The plain bytes of one connection (TLS when ssl is set) as an engine's channel.
class ByteChannel : public Channel
{
public:
    // The socket is made non-blocking so pump can drain it and return. With TLS, SSL_read and
    // SSL_write then report WANT_READ or WANT_WRITE instead of blocking.
    ByteChannel(SSL* ssl, int fd) : m_ssl(ssl), m_fd(fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
    // Only relays the connected event; the socket is already connected when the channel is made.
    void connect() override
    {
        if (_listener)
            _listener->connectedEvent();
    }
    // Only marks the channel closed; the serve loops see that through pump and close the socket
    // themselves.
    void disconnect() override { closed = true; }
    bool isClient() override { return false; }
    // Writes all length bytes unless the channel closes, waiting up to 50 ms for writability
    // whenever the socket would block. Returns the bytes written, or -1 on a hard error. Every
    // byte written is appended to sent, which the PIN verification uses as its transcript.
    int writeData(const char* data, int length) override
    {
        int done = 0;
        while (done < length && !closed) {
            const int n = m_ssl
                ? SSL_write(m_ssl, data + done, length - done)
                : static_cast<int>(::send(m_fd, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL));
            if (n > 0) {
                sent.append(data + done, static_cast<size_t>(n));
                done += n;
                continue;
            }
            if (m_ssl) {
                const int error = SSL_get_error(m_ssl, n);
                if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                    return -1;
            } else if (errno != EAGAIN && errno != EINTR) {
                return -1;
            }
            pollfd p{m_fd, POLLOUT, 0};
            poll(&p, 1, 50);
        }
        return done;
    }
    int getBytesAvailable() const override { return static_cast<int>(m_inbox.size()); }
    // Hands out and removes up to length bytes from the front of the inbox; gives 0 when it is
    // empty.
    int read(char* buffer, int length) override
    {
        const int n = std::min<int>(length, static_cast<int>(m_inbox.size()));
        std::copy(m_inbox.begin(), m_inbox.begin() + n, buffer);
        m_inbox.erase(m_inbox.begin(), m_inbox.begin() + n);
        return n;
    }
    // Takes what arrived and hands it on; false once the peer is gone.
    bool pump()
    {
        // First drains the socket until it would block, marking the channel closed on end of
        // stream or a hard error. ERR_clear_error keeps a stale TLS error from reaching the next
        // call on this thread.
        char chunk[65536];
        for (;;) {
            int n;
            if (m_ssl) {
                n = SSL_read(m_ssl, chunk, sizeof chunk);
                if (n <= 0) {
                    const int error = SSL_get_error(m_ssl, n);
                    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                        closed = true;
                    ERR_clear_error();
                    break;
                }
            } else {
                n = static_cast<int>(::recv(m_fd, chunk, sizeof chunk, 0));
                if (n <= 0) {
                    if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        closed = true;
                    break;
                }
            }
            m_inbox.insert(m_inbox.end(), chunk, chunk + n);
        }
        // Then lets the listener consume the inbox again and again. It stops when a call takes
        // nothing (a partial packet waits for more bytes), when the inbox is empty, or after 1000
        // rounds.
        for (int guard = 0; guard < 1000 && !m_inbox.empty() && _listener; ++guard) {
            const size_t before = m_inbox.size();
            _listener->readyReadEvent();
            if (m_inbox.size() == before)
                break;
        }
        return !closed;
    }
    // Set by disconnect, by the engine's close events and by pump. Once set, writeData stops
    // writing and pump returns false.
    bool closed = false;
    // Every byte ever written on this channel, kept for the authentication transcript; it only
    // grows.
    std::string sent;

private:
    SSL* m_ssl;
    int m_fd;
    std::deque<char> m_inbox;
};

} // namespace

// Everything of one sender's control connection; lives on the control thread.
struct FakeUnifiedReceiver::Session : Protocol::ProtocolEventListener,
                                      AuthenticationModule::AuthenticationModuleEventListener,
                                      BaseModule::BaseModuleEventListener,
                                      CompositorModuleServerV1_1::CompositorModuleServerEventListenerV1_1,
                                      ResourceModuleServer::ResourceModuleServerEventListener,
                                      ResourceModuleClient::ResourceModuleClientEventListener,
                                      ModerationModuleServer::ModerationModuleServerEventListener,
                                      WhiteBoardModuleServer::WhiteBoardModuleServerEventListener,
                                      OrventoServerEventListener
{
    // Members are built in declaration order, so platform is ready before bytes, packets and
    // engine use it, and orvento is built after the engine it is given. The config names the fake
    // and lists every protocol version the engine supports.
    Session(FakeUnifiedReceiver& owner, ByteChannel* bytes)
        : owner(owner), bytes(bytes), packets(&platform, bytes), engine(&platform, false),
          orvento(&platform, &engine, Version(1, 1))
    {
        ProductConfig config;
        config.vendor = "Fake";
        config.productRange = "Receiver";
        config.productName = "Fake Unified Receiver";
        config.productVersion = "2.4.6.8";
        config.os = "Linux";
        config.guid = "fake-receiver";
        config.supportedProtocols = engine.getSupportedVersions();
        engine.configure(config);
        engine.setEventListener(this);
        orvento.setEventListener(this);
    }
    // Detaches this session from the engine and its authentication module, and removes the product
    // extension module, before the members go. Because orvento is declared after engine, it is
    // destroyed before engine.
    ~Session() override
    {
        engine.setEventListener(nullptr);
        if (engine.getAuthenticationModule())
            engine.getAuthenticationModule()->setEventListener(nullptr);
        engine.removeExtensionModule(BaseProtocolHandler::ORVENTO_MODULE_NAME, ROLE_SERVER);
    }

    // The authentication module is looked up only after engine.start, and the session becomes its
    // listener then.
    void start()
    {
        engine.start(&packets);
        if (AuthenticationModule* module = engine.getAuthenticationModule())
            module->setEventListener(this);
    }

    // Marks the owner's authentication as failed and lets the module send the failure, dropping
    // any exception it throws. It then sets closeAt 200 ms ahead; the control loop ends the
    // session once that time has passed, so the failure can still be written first.
    void fail(ErrorCodes code)
    {
        owner.SetAuthFailed();
        if (AuthenticationModule* module = engine.getAuthenticationModule()) {
            try {
                module->authenticationFailed(code);
            } catch (const std::exception&) {
            }
        }
        closeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    }

    // --- protocol ---
    void channelOpenedEvent() override { }
    void channelClosedEvent() override { bytes->closed = true; }
    // Accepts every connect and records the user name from the request's config. The session ID is
    // recorded only after accept.
    void connectRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest> request) override
    {
        owner.Record("protocol.connect");
        owner.RecordUser(request->getParams().config.userName);
        request->accept();
        owner.RecordSession(engine.getSessionId());
    }
    void resumeSessionRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>, PacketChannel*) override { }
    void resumeSessionStartedEvent(PacketChannel*) override { }
    void resumeSessionClosedEvent() override { }
    void connectedEvent(const ConnectReplyParams&, void*) override { }
    // On becoming the base module's listener, the session advertises compositor, moderation,
    // whiteboard and pointer in the server role. It offers resource in both server and client
    // roles, and the product extension module in versions 1.0 and 1.1 as server.
    void baseModuleAddedEvent(BaseModule* module) override
    {
        base = module;
        module->setEventListener(this);
        Capability caps;
        for (ProtocolModule kind : {MODULE_COMPOSITOR, MODULE_MODERATION, MODULE_WHITEBOARD, MODULE_POINTER}) {
            OptionalModuleCapability entry;
            entry.module = kind;
            entry.supportedRoleTypes = {ROLE_SERVER};
            caps.optionalModules.push_back(entry);
        }
        OptionalModuleCapability resource;
        resource.module = MODULE_RESOURCE;
        resource.supportedRoleTypes = {ROLE_SERVER, ROLE_CLIENT};
        caps.optionalModules.push_back(resource);
        ExtensionModuleCapability product;
        product.name = BaseProtocolHandler::ORVENTO_MODULE_NAME;
        product.supportedRoleTypes = {ROLE_SERVER};
        product.versions = {Version(1, 0), Version(1, 1)};
        caps.extensionModules.push_back(product);
        module->setCapability(caps);
    }
    void disconnectedEvent() override { bytes->closed = true; }
    void detachMediaChannelRequestEvent(std::shared_ptr<Protocol::IncomingConnectRequest>, PacketChannel*) override { }
    void detachedMediaChannelEvent(const ConnectParams&, PacketChannel*) override { }

    // --- authentication, answered by hand ---
    void authenticationNegotiateReplyEvent(const AuthNegotiateReplyParam&, void*) override { }
    void authenticationPerformReplyEvent(const AuthPerformReplyParam&, void*) override { }
    void authenticationVerifyReplyEvent(const AuthVerifyReplyParam&, void*) override { }
    // Always recorded first. Silent never answers, so the sender is left waiting. With
    // answerDelayMs set, the first call only stores a task that calls this method again with the
    // same request, and the control loop runs it once deferredAt has passed. The delayed flag
    // makes that second call go on to answer.
    void authenticationNegotiateRequestEvent(std::shared_ptr<AuthenticationModule::IncomingNegotiateRequest> r) override
    {
        owner.Record(AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD);
        const Options::Auth mode = owner.options().auth;
        if (mode == Options::Silent)
            return;
        if (owner.options().answerDelayMs > 0 && !delayed) {
            delayed = true;
            deferredAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(owner.options().answerDelayMs);
            deferred = [this, r] { authenticationNegotiateRequestEvent(r); };
            return;
        }
        // NoCommonBox fails with that error, and NullBox answers with the null box. Every other
        // mode offers the PIN box with a fresh 32-byte challenge, kept raw for the perform step,
        // and the PIN's length as a numeric PIN.
        if (mode == Options::NoCommonBox)
            return fail(ERROR_NO_COMMON_AUTHENTICATION_BOX_TYPE);
        AuthNegotiateReplyParam reply;
        if (mode == Options::NullBox) {
            reply.type = AUTH_TYPE_NULL;
        } else {
            serverChallenge = RandomBytes(32);
            reply.type = AUTH_TYPE_PA;
            reply.serverChallenge = Base64(serverChallenge);
            reply.pinType = PINCODE_NUMERIC;
            // The length is cast to one byte, so a PIN longer than 255 characters wraps.
            reply.pinLength = static_cast<std::uint8_t>(owner.options().pin.size());
        }
        r->getModule()->sendAuthReply(r.get(), reply);
    }
    // The PIN key is the raw SHA-256 of the PIN. The sender must send HMAC(key, server challenge +
    // client challenge); a mismatch fails the session. Otherwise the answer proves the same key
    // with the two challenges in the opposite order.
    void authenticationPerformRequestEvent(std::shared_ptr<AuthenticationModule::IncomingPerformRequest> r) override
    {
        owner.Record(AuthenticationModule::AUTHENTICATION_PERFORM_METHOD);
        const std::string pinKey = Sha256(owner.options().pin);
        const std::string clientChallenge = Unbase64(r->getParams().clientChallenge);
        if (r->getParams().messageAuth != Mac(pinKey, serverChallenge + clientChallenge))
            return fail(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
        AuthPerformReplyParam reply;
        reply.messageAuth = Mac(pinKey, clientChallenge + serverChallenge);
        r->getModule()->sendAuthReply(r.get(), reply);
    }
    // In PinBox mode the proof is an HMAC under SHA-256 applied twice to the PIN. It covers the
    // part of everything sent so far that PinAuthenticationBox::transcriptUpToSecondLineFeed
    // returns. badServerProof swaps in a MAC over other text, and every other mode answers with an
    // empty proof.
    void authenticationVerifyRequestEvent(std::shared_ptr<AuthenticationModule::IncomingVerifyRequest> r) override
    {
        owner.Record(AuthenticationModule::AUTHENTICATION_VERIFY_METHOD);
        AuthVerifyReplyParam reply;
        if (owner.options().auth == Options::PinBox) {
            const std::string sessionKey = Sha256(Sha256(owner.options().pin));
            reply.serverAuthVerify = Mac(sessionKey, PinAuthenticationBox::transcriptUpToSecondLineFeed(bytes->sent));
            if (owner.options().badServerProof)
                reply.serverAuthVerify = Mac(sessionKey, "not the transcript");
        }
        r->getModule()->sendAuthReply(r.get(), reply);
    }
    void authenticationFailedEvent(const ReplyMessage&) override { owner.SetAuthFailed(); }

    // --- base ---
    void showMessageRequestEvent(std::shared_ptr<BaseModule::IncomingShowMessage> r) override { r->sendReply(); }
    void showMessageReplyEvent(const ReplyMessage&, void*) override { }
    void capsNotificationEvent(const Capability&) override { }
    // A request for optional modules alone gets a plain reply. Each requested extension module is
    // given the one product server, whose version is set to the requested one; with several
    // requests the last version stays.
    void setupModulesRequestEvent(std::shared_ptr<BaseModule::IncomingSetupModules> r) override
    {
        owner.Record(BaseModule::SETUP_MODULES_METHOD);
        if (r->getParam().extensionModules.empty()) {
            r->sendReply();
            return;
        }
        std::vector<ExtensionModulesSetupParams> modules;
        for (const auto& requested : r->getParam().extensionModules) {
            ExtensionModulesSetupParams given = requested;
            orvento.version = requested.version;
            given.module = &orvento;
            modules.push_back(given);
        }
        r->sendReply(modules);
    }
    void setupModulesReplyEvent(const ReplyMessage&, void*) override { }
    // Called once per role the modules were set up in. In the client role, the resource module
    // becomes the uploader for whiteboard files, with segments of at most 128 KiB. Only
    // server-role modules get listeners and capabilities in the switch below.
    void modulesConfiguredEvent(std::vector<OptionalModulesConfigParam> modules,
                                const SupportedRoleTypes& role) override
    {
        for (const auto& entry : modules) {
            if (role == ROLE_CLIENT && entry.module == MODULE_RESOURCE) {
                uploader = dynamic_cast<ResourceModuleClient*>(entry.object);
                if (uploader) {
                    uploader->setEventListener(this);
                    uploader->setSenderMaxSegmentSize(128 * 1024);
                }
                continue;
            }
            if (role != ROLE_SERVER)
                continue;
            switch (entry.module) {
            case MODULE_COMPOSITOR: {
                compositor = dynamic_cast<CompositorModuleServer*>(entry.object);
                compositor->setEventListener(this);
                // Offers one display sized from the options, the media port for the data plane,
                // and Salsa20 with the keys made in the constructor. These are the same keys every
                // media stream is given.
                ReceiverCapabilityParams caps;
                caps.canPlayAudio = true;
                caps.maximumFPS = 30;
                caps.mediaPort = owner.options().mediaPort;
                caps.sourceTypes = {SOURCE_TYPE_AUDIO_VIDEO, SOURCE_TYPE_SLIDE_SHOW};
                caps.layoutOptions = {LAYOUT_AUTO, LAYOUT_FULL};
                caps.transitions = {TRANSITION_AUTO};
                DisplaysParams display;
                display.displayID = "display-1";
                display.name = "Main";
                display.width = owner.options().width;
                display.height = owner.options().height;
                caps.displays.push_back(display);
                EncryptionTypeParams salsa;
                salsa.type = ENCRYPTION_SALSA20;
                salsa.encryptionKey = owner.encryptionKey();
                salsa.authenticationKey = owner.authenticationKey();
                caps.encryptionTypes.push_back(salsa);
                compositor->setReceiverCapability(caps);
                break;
            }
            case MODULE_RESOURCE: {
                auto* server = dynamic_cast<ResourceModuleServer*>(entry.object);
                server->setEventListener(this);
                // Resources from the sender may total 8 MiB, with segments of at most 256 KiB, and
                // must be JPEG or PNG.
                ResourceBufferingCapability capability;
                capability.maxSizeTotal = 8 * 1024 * 1024;
                capability.maxSizeSegment = 256 * 1024;
                capability.supportedMimeTypes = {MIME_IMAGE_JPG, MIME_IMAGE_PNG};
                server->setBufferingCapability(capability);
                break;
            }
            case MODULE_MODERATION:
                moderation = dynamic_cast<ModerationModuleServer*>(entry.object);
                moderation->setEventListener(this);
                break;
            case MODULE_WHITEBOARD:
                whiteboard = dynamic_cast<WhiteBoardModuleServer*>(entry.object);
                whiteboard->setEventListener(this);
                break;
            default:
                break;
            }
        }
        // The notifications and the request below are sent only after the server-role set-up,
        // never for the client role.
        if (role != ROLE_SERVER)
            return;
        // The product module's notification, then our own resource client
        // for whiteboard files, then the moderation state and sources.
        BaseUnitNotificationParams unit;
        unit.baseUnitVersion = "2.4.6";
        unit.roomName = "Fake Room";
        orvento.sendBaseUnitNotification(unit);
        SetupModulesParam ours;
        ours.optionalModules = {MODULE_RESOURCE};
        try {
            // Asks the sender to set up a resource module in which this side is the client. A
            // refusal thrown here is logged and the session goes on.
            base->setupModules(ours, nullptr);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "fakeunified: resource set-up refused: %s\n", error.what());
        }
        // Moderation is announced as enabled only when the options ask for it and the sender set
        // up moderation.
        if (moderation && owner.options().moderated) {
            ModerationStateNotificationParams state;
            state.moderationState = MODERATION_ENABLED;
            moderation->moderationStateNotification(state);
        }
        // Each configured file is offered by ID, title and description. Its content goes out only
        // when the sender asks for it in startSendingFileRequestEvent.
        if (whiteboard) {
            for (const auto& file : owner.options().files) {
                FileAvailableNotificationParams offer;
                offer.fileID = file.id;
                offer.fileTitle = file.title;
                offer.fileDescription = file.description;
                whiteboard->sendFileAvailableNotification(offer);
            }
        }
    }
    void modulesClosedEvent(const ClosedModulesParam&, bool) override { }

    // --- compositor ---
    void shareSourceRequestEvent(std::shared_ptr<CompositorModuleServer::ShareRequest> r) override
    {
        // Every share is accepted. The shared ID is the source ID with "shared-" in front, so
        // "cam" becomes "shared-cam".
        ShareSourceReply reply;
        reply.error = false;
        reply.sharedSourceID = "shared-" + r->params.sourceID;
        owner.RecordShare(r->params.sourceID);
        r->module()->methodReply(r.get(), reply);
    }
    // The version 1.1 share also reports the source as visible, both in the reply and in a source
    // state notification sent right after it.
    void shareSourceRequestEvent(std::shared_ptr<CompositorModuleServerV1_1::ShareRequestV1_1> r) override
    {
        ShareSourceReplyV1_1 reply;
        reply.error = false;
        reply.sharedSourceID = "shared-" + r->params.sourceID;
        reply.sourceState = SOURCE_STATE_VISIBLE;
        owner.RecordShare(r->params.sourceID);
        // module() is cast to the 1.1 server to reach its 1.1 reply and notification.
        auto* v11 = dynamic_cast<CompositorModuleServerV1_1*>(r->module());
        v11->methodReply(r.get(), reply);
        SourceStateNotificationParams state;
        state.sourceID = r->params.sourceID;
        state.sourceState = SOURCE_STATE_VISIBLE;
        v11->sourceStateNotification(state);
    }
    void unshareSourceRequestEvent(
        std::shared_ptr<CompositorModuleServer::IncomingCompositorRequest<UnshareSourceParams>> r) override
    {
        owner.RecordUnshare();
        r->module()->methodReply(r.get());
    }
    // Every source is set up at the display size given in the options.
    void setupSourceRequestEvent(std::shared_ptr<CompositorModuleServer::SetupRequest> r) override
    {
        SetupSourceReply reply;
        reply.error = false;
        reply.width = owner.options().width;
        reply.height = owner.options().height;
        r->module()->methodReply(r.get(), reply);
    }
    void requestSetupSourceReplyEvent(const ReplyMessage&, void*) override { }
    void senderNotificationEvent(const std::vector<SourceParams>&) override { }
    void replaceSourceRequestEvent(
        std::shared_ptr<CompositorModuleServer::IncomingCompositorRequest<ReplaceSourceParams>> r) override
    {
        r->module()->methodReply(r.get());
    }
    void requestSourceReplyEvent(const ReplyMessage&, void*) override { }
    void showResourceRequestEvent(
        std::shared_ptr<CompositorModuleServer::IncomingCompositorRequest<ShowResourceParams>> r) override
    {
        owner.RecordShown(r->params.resourceID);
        r->module()->methodReply(r.get());
    }
    void thumbnailNotificationEvent(const ThumbnailNotificationParams&, unsigned, char*) override { }
    void registerSourceForThumbnailsReplyEvent(const ReplyMessage&, void*) override { }
    void unregisterSourceForThumbnailsReplyEvent(const ReplyMessage&, void*) override { }
    void moduleRemovedEvent() override { }

    // --- resources from the sender ---
    void addResourceEvent(const AddResourceParams&, unsigned, bool& accept, bool& segments, ErrorCodes&,
                          std::string&) override
    {
        // Accepting the whole resource without segments means the complete bytes arrive in one
        // bufferedResourceEvent.
        accept = true;
        segments = false;
    }
    void addSegmentEvent(const AddResourceParams&, unsigned, unsigned, unsigned, char*, unsigned, unsigned) override { }
    // Recorded by resource ID; a later resource with the same ID replaces the earlier bytes.
    void bufferedResourceEvent(const AddResourceParams& p, char* data, unsigned total) override
    {
        owner.RecordResource(p.resourceID, std::string(data, total));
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
    // --- our uploads to the sender ---
    void resourcesNotificationEvent(const ResourceBufferingCapability&) override { }
    void resourceRemovedNotificationEvent(const ResourceRemovedNotification&) override { }
    // This side serves no segments on request: filled is always 0.
    void getSegment(std::string, char*, unsigned, unsigned, unsigned& filled) override { filled = 0; }
    void resourceAddedEvent(const AddResourceReplyParams&, void*) override { }
    void removeAllResourcesReplyEvent(const ReplyMessage&, void*) override { }
    void removeResourceReplyEvent(const ReplyMessage&, void*) override { }

    // --- moderation ---
    void startModerationRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingStartModeration> r) override
    {
        // Replies with the configured moderation ID, then announces one source named "Room PC",
        // under the configured source ID, with the share action.
        owner.Record("moderation.startModeration");
        std::string id = owner.options().moderationId;
        r->sendReply(id);
        SourcesNotificationParams source;
        source.moderationSourceID = owner.options().moderationSource;
        source.name = "Room PC";
        source.action = ACTION_SHARE;
        if (moderation)
            moderation->sourcesNotifications({source});
    }
    void stopModerationRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingStopModeration> r) override
    {
        owner.Record("moderation.stopModeration");
        r->sendReply();
    }
    void addSourceToDisplayRequestEvent(std::shared_ptr<ModerationModuleServer::IncomingAddSourceToDisplay> r) override
    {
        owner.Record("moderation.addSourceToDisplay");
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
        owner.Record("moderation.registerSourcesForThumbnails");
        r->sendReply();
    }
    void unregisterSourcesForThumbnailsRequestEvent(
        std::shared_ptr<ModerationModuleServer::IncomingUnregisterSourcesForThumbnails> r) override
    {
        r->sendReply();
    }
    void sendThumbnailReplyEvent(const ReplyMessage&, void*) override { }

    // --- whiteboard ---
    void startSendingFileRequestEvent(std::shared_ptr<WhiteBoardModuleServer::IncomingStartSendingFile> r) override
    {
        // The last configured file with the requested ID is used. The reply carries "wb-" plus the
        // file ID, or an empty ID when no file matches. The content is uploaded only when a file
        // matched, its content is not empty and the resource client exists.
        owner.Record("whiteboard.startSendingFile");
        const Options::File* file = nullptr;
        for (const auto& f : owner.options().files)
            if (f.id == r->params.fileID)
                file = &f;
        std::string resourceID = file ? "wb-" + file->id : std::string();
        r->sendReply(resourceID);
        if (!file || !uploader || file->content.empty()) {
            std::fprintf(stderr, "fakeunified: file %s not sent (%s)\n", r->params.fileID.c_str(),
                         uploader ? "no such file" : "no resource client");
            return;
        }
        AddResourceParams params;
        params.resourceID = resourceID;
        params.mimeType = "application/pdf";
        // The content is copied into a new buffer and handed to addResource as a PDF under the
        // same resource ID; an exception from it is logged.
        char* data = new char[file->content.size()];
        std::memcpy(data, file->content.data(), file->content.size());
        try {
            uploader->addResource(params, data, static_cast<unsigned>(file->content.size()), nullptr);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "fakeunified: file %s not sent: %s\n", file->id.c_str(), error.what());
        }
    }

    void clientNotificationEvent(const ClientNotificationParams&) override { }

    FakeUnifiedReceiver& owner;
    CBasePlatform platform;
    ByteChannel* bytes;
    DefaultPacketChannel packets;
    Protocol engine;
    OrventoModuleServer orvento;
    // Set when the base module is added; used for the resource set-up request.
    BaseModule* base = nullptr;
    CompositorModuleServer* compositor = nullptr;
    ModerationModuleServer* moderation = nullptr;
    WhiteBoardModuleServer* whiteboard = nullptr;
    // The resource client from the client-role set-up. It stays null until then, and while it is
    // null no file is uploaded.
    ResourceModuleClient* uploader = nullptr;
    // The raw challenge sent in the negotiate answer; the perform step builds and checks both MACs
    // with it.
    std::string serverChallenge;
    // When the control loop ends the session. The maximum value means never, until fail sets it.
    std::chrono::steady_clock::time_point closeAt = std::chrono::steady_clock::time_point::max();
    // Keeps the delayed negotiate answer from being delayed a second time.
    bool delayed = false;
    // Work that the control loop runs once deferredAt has passed and then clears.
    std::function<void()> deferred;
    std::chrono::steady_clock::time_point deferredAt;
};

// One media channel: the path text, then the data plane's server side.
struct FakeUnifiedReceiver::Media : unifiedprotocoldataplane::DataPacketStream::EventListener
{
    // stream runs on this object's own platform, whose timers RunMedia fires; platform is declared
    // before stream, so it is built first.
    Media(FakeUnifiedReceiver& owner, ByteChannel* bytes) : owner(owner), bytes(bytes), stream(&platform) { }
    void encryptionActiveEvent() override { }
    void disconnectedEvent(std::string) override { bytes->closed = true; }
    // Records each frame's header fields and bytes, acks the frame when ackVideo is set, and
    // counts it. Once closeNow or stalled is set, it stays set, and a limit of 0 turns it off. For
    // example, with closeVideoAfter at 3, the third frame sets closeNow and RunMedia shuts the
    // socket down.
    void videoPacketEvent(unifiedprotocoldataplane::VideoFrameHeader* header, unsigned char const* data,
                          unsigned int length) override
    {
        VideoSeen frame;
        frame.formatCode = header->formatCode;
        frame.frameType = header->frameType;
        frame.width = header->width;
        frame.height = header->height;
        frame.frameNumber = header->frameNumber;
        frame.timestamp = header->timestamp;
        frame.data.assign(reinterpret_cast<const char*>(data), length);
        owner.RecordVideo(std::move(frame));
        if (owner.options().ackVideo) {
            unifiedprotocoldataplane::VideoAckHeader ack;
            stream.sendVideoAckPacket(&ack);
        }
        ++frames;
        const Options& o = owner.options();
        closeNow = closeNow || (o.closeVideoAfter > 0 && frames >= o.closeVideoAfter);
        stalled = stalled || (o.stallVideoAfter > 0 && frames >= o.stallVideoAfter);
    }
    void videoAckEvent(unifiedprotocoldataplane::VideoAckHeader*) override { }
    void firEvent(unifiedprotocoldataplane::VideoFirHeader*) override { }
    void rembEvent(unifiedprotocoldataplane::VideoREMBHeader*) override { }
    // The trailer field is taken from the header's reserved4, and headerValue from its timestamp.
    void audioPacketEvent(unifiedprotocoldataplane::AudioFrameHeader* header, unsigned char const* data,
                          unsigned int length) override
    {
        AudioSeen block;
        block.sampleRate = header->sampleRate;
        block.channels = header->channels;
        block.bits = header->bitsPerSample;
        block.trailer = header->reserved4;
        block.headerValue = header->timestamp;
        block.data.assign(reinterpret_cast<const char*>(data), length);
        owner.RecordAudio(std::move(block));
    }
    void statisticsEvent(unsigned long long, unifiedprotocoldataplane::DataPacketStream::Statistics*) override { }

    FakeUnifiedReceiver& owner;
    CBasePlatform platform;
    ByteChannel* bytes;
    unifiedprotocoldataplane::DataPacketStreamServerSide stream;
    // Counts frames on this media connection only; each connection starts from zero.
    int frames = 0;
    bool closeNow = false;
    bool stalled = false;
};

// The keys are random per instance: 32 bytes for encryption and 16 for authentication,
// base64-encoded. They stay the same for every control and media connection of this instance.
FakeUnifiedReceiver::FakeUnifiedReceiver(Options options) : m_options(std::move(options))
{
    m_encryptionKey = Base64(RandomBytes(32));
    m_authenticationKey = Base64(RandomBytes(16));
}

FakeUnifiedReceiver::~FakeUnifiedReceiver()
{
    Stop();
}

// Both ports must bind. When one fails, false is returned, and a listener that did bind stays open
// until Stop closes it.
bool FakeUnifiedReceiver::Start()
{
    m_controlListen = Listen(m_options.address, m_options.controlPort);
    m_mediaListen = Listen(m_options.address, m_options.mediaPort);
    if (m_controlListen < 0 || m_mediaListen < 0)
        return false;
    // Cleared before the threads start, so a receiver stopped earlier can serve again.
    m_stop = false;
    m_controlThread = std::thread([this] { ServeControl(); });
    m_mediaThread = std::thread([this] { ServeMedia(); });
    return true;
}

// Both accept loops see the flag within one 50 ms poll. The media connection threads are swapped
// out under the lock only after the media accept thread has ended, so none is added while they are
// joined. A second Stop, as from the destructor, finds nothing to join and no socket to close.
void FakeUnifiedReceiver::Stop()
{
    m_stop = true;
    if (m_controlThread.joinable())
        m_controlThread.join();
    if (m_mediaThread.joinable())
        m_mediaThread.join();
    std::vector<std::thread> media;
    {
        std::lock_guard<std::mutex> lock(m_mediaThreadsLock);
        media.swap(m_mediaThreads);
    }
    for (auto& thread : media)
        thread.join();
    for (int* fd : {&m_controlListen, &m_mediaListen}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Only shuts the active control socket down in both directions. The control loop then sees the end
// in pump, ends the session and closes the socket itself; -1 means there is no connection.
void FakeUnifiedReceiver::CloseControl()
{
    const int fd = m_activeFd.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void FakeUnifiedReceiver::ServeControl()
{
    pthread_setname_np(pthread_self(), "fakeup-ctl");
    BlockBrokenPipeSignal();
    // Allows TLS up to 1.2 with a single ECDHE-ECDSA suite, so the certificate and key must be
    // ECDSA. If either file fails to load, the control thread returns and no control connection is
    // served.
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx.get(), "ECDHE-ECDSA-AES256-GCM-SHA384");
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), m_options.certPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), m_options.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    // Control connections are served one at a time: the next accept waits until the current
    // session has ended.
    while (!m_stop.load()) {
        const int fd = AcceptUntil(m_controlListen, m_stop);
        if (fd < 0)
            continue;
        // Counted for every accepted socket, including those whose handshake then fails.
        ++m_connections;
        std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        // The 5 s receive limit bounds the blocking handshake, so a peer that connects and sends
        // nothing cannot hold the loop for ever. ByteChannel makes the socket non-blocking
        // afterwards.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            ::close(fd);
            continue;
        }
        m_activeFd = fd;
        m_connected = true;
        auto* bytes = new ByteChannel(ssl.get(), fd);
        {
            // The session lives in this block, so it is destroyed before the TLS shutdown and
            // close below.
            Session session(*this, bytes);
            session.start();
            // Each round fires due timers, then reads and dispatches input. It ends the session
            // when the peer is gone or closeAt has passed, runs a deferred answer when it is due,
            // and waits up to 5 ms for input.
            while (!m_stop.load()) {
                session.platform.checkTimerElapsed();
                if (!bytes->pump())
                    break;
                if (std::chrono::steady_clock::now() > session.closeAt)
                    break;
                if (session.deferred && std::chrono::steady_clock::now() >= session.deferredAt) {
                    // The task is moved out and the slot cleared before it runs, so a task that
                    // stores a new deferred call keeps it.
                    auto task = std::move(session.deferred);
                    session.deferred = nullptr;
                    task();
                }
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 5);
            }
        }
        m_connected = false;
        m_activeFd = -1;
        ++m_disconnects;
        SSL_shutdown(ssl.get());
        ::close(fd);
    }
}

// Each media connection gets its own thread, kept so Stop can join it. Unlike control connections,
// several media connections run at once.
void FakeUnifiedReceiver::ServeMedia()
{
    pthread_setname_np(pthread_self(), "fakeup-media");
    BlockBrokenPipeSignal();
    while (!m_stop.load()) {
        const int fd = AcceptUntil(m_mediaListen, m_stop);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mediaThreadsLock);
        m_mediaThreads.emplace_back([this, fd] { RunMedia(fd); });
    }
}

void FakeUnifiedReceiver::RunMedia(int fd)
{
    pthread_setname_np(pthread_self(), "fakeup-stream");
    BlockBrokenPipeSignal();
    // The path text: a zero byte, its length, the path.
    unsigned char head[2];
    std::string path;
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Both reads wait for the full count within the 5 s limit; for example, the bytes 0, 5 and
    // "/main" give the path "/main". A first byte other than 0, a zero length or a short read
    // leaves the path empty, and the connection is closed without being recorded.
    if (::recv(fd, head, 2, MSG_WAITALL) == 2 && head[0] == 0 && head[1] > 0) {
        path.resize(head[1]);
        if (::recv(fd, &path[0], head[1], MSG_WAITALL) != head[1])
            path.clear();
    }
    if (path.empty()) {
        ::close(fd);
        return;
    }
    RecordPath(path);
    auto* bytes = new ByteChannel(nullptr, fd);
    {
        Media media(*this, bytes);
        media.stream.setEventListener(&media);
        // The same keys that the control session offers in the compositor capability.
        media.stream.setKeys(m_encryptionKey, m_authenticationKey);
        media.stream.setNonceRange(1ull << 40, 1ull << 32);
        media.stream.start(bytes, true);
        auto nextAlive = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            // Once closeNow is set, the socket is shut down and the loop ends, dropping the stream
            // from this side.
            if (media.closeNow) {
                ::shutdown(fd, SHUT_RDWR);
                break;
            }
            if (media.stalled) {
                // Reads nothing: the sender's frames pile up in the socket.
                // Alive messages by hand, as the stream's own timers would
                // also check (and end) the connection.
                if (std::chrono::steady_clock::now() >= nextAlive) {
                    media.stream.sendAliveMessage();
                    nextAlive = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // Otherwise as on the control side: fire due timers, read and dispatch, end when the
            // peer is gone, then wait up to 5 ms for input.
            media.platform.checkTimerElapsed();
            if (!bytes->pump())
                break;
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 5);
        }
        // The stream is stopped before the Media object and its platform are destroyed at the end
        // of the block.
        media.stream.stop();
    }
    ::close(fd);
}

// Every Record method and getter takes the same m_lock, since control, media and test threads
// reach these members at once; each getter returns a copy.
void FakeUnifiedReceiver::Record(const std::string& method)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_methods.push_back(method);
}

void FakeUnifiedReceiver::RecordVideo(VideoSeen frame)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_video.push_back(std::move(frame));
}

void FakeUnifiedReceiver::RecordAudio(AudioSeen block)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_audio.push_back(std::move(block));
}

void FakeUnifiedReceiver::RecordResource(const std::string& id, std::string bytes)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_resources[id] = std::move(bytes);
}

void FakeUnifiedReceiver::RecordShown(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_shown.push_back(id);
}

void FakeUnifiedReceiver::RecordShare(const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_shares.push_back(source);
}

// Only the latest user name is kept; each accepted connect overwrites it.
void FakeUnifiedReceiver::RecordUser(const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_userName = user;
}

void FakeUnifiedReceiver::RecordPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_paths.push_back(path);
}

std::vector<std::string> FakeUnifiedReceiver::Methods() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_methods;
}

std::string FakeUnifiedReceiver::UserName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_userName;
}

// Only the latest session ID is kept; each accepted connect overwrites it.
void FakeUnifiedReceiver::RecordSession(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessionId = id;
}

std::string FakeUnifiedReceiver::SessionId() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sessionId;
}

std::vector<std::string> FakeUnifiedReceiver::MediaPaths() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths;
}

std::vector<VideoSeen> FakeUnifiedReceiver::Video() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_video;
}

std::vector<AudioSeen> FakeUnifiedReceiver::Audio() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_audio;
}

std::map<std::string, std::string> FakeUnifiedReceiver::Resources() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_resources;
}

std::vector<std::string> FakeUnifiedReceiver::Shown() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shown;
}

std::vector<std::string> FakeUnifiedReceiver::Shares() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shares;
}

} // namespace fakeunified
