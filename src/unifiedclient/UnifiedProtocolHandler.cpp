/*
 * Wraps the protocol engine of one sender session behind one object. It owns the platform,
 * protocol and control channel, and builds an adaptor for each module the engine announces, acting
 * as delegate to all of them. Their callbacks become connection and share state changes and
 * listener events, passed on synchronously on the calling thread. The recursive _clientLock guards
 * the engine objects, _infoLock the device info and session ID, and _waitLock the answer counters,
 * file tables and received file. The Sync calls and GetAttachedFile send a request, then block on
 * _answered until a callback records the answer, the session goes idle or _syncWaitMs passes.
 */
#include "unifiedclient/UnifiedProtocolHandler.h"

#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedclient/ClientLog.h"
#include "unifiedprotocol/compositor/CompositorModuleClientV1_1.h"
#include "unifiedprotocol/core/BaseModule.h"
#include "unifiedprotocol/core/CBasePlatform.h"
#include "unifiedprotocol/core/DefaultPacketChannel.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/moderation/ModerationModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleClient.h"
#include "unifiedprotocol/resource/ResourceModuleServer.h"
#include "unifiedprotocol/transport/NetworkedChannel.h"
#include "unifiedprotocol/whiteboard/WhiteBoardModuleClient.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace unifiedprotocol
{

namespace
{
// Sent as the MIME type of every image upload in sendImageFrame.
constexpr const char* kImageMime = "image/jpg";
} // namespace

UnifiedProtocolHandler::UnifiedProtocolHandler(EventListener* listener) : _listener(listener)
{
    initialize();
}

UnifiedProtocolHandler::~UnifiedProtocolHandler()
{
    destroy();
}

// Text longer than the 1024-byte buffer is truncated by vsnprintf, and nothing is logged while no
// platform exists, for instance after destroy. Passing the finished text through "%s" keeps any
// percent sign in it from being read as a format a second time.
void UnifiedProtocolHandler::log(int level, const char* format, ...)
{
    if (!_platform)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    _platform->log(static_cast<Platform::PLATFORM_LOGLEVEL>(level), "%s", text);
}

void UnifiedProtocolHandler::listenerMissing(const char* operation)
{
    log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] Event listener not set", __LINE__,
        operation);
}

// Runs under the engine lock, both from the constructor and when a second start rebuilds the
// session. The protocol handler gets this object as delegate, so its session events arrive here.
void UnifiedProtocolHandler::initialize()
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    _platform = new CBasePlatform();
    _protocol = new Protocol(_platform, true);
    _protocolHandler = new ProtocolHandler(_platform, _protocol);
    _protocolHandler->setDelegate(this);
    // The default format has no source ID; each registration copies it and fills in the ID of its
    // source.
    _thumbnailFormat = RegisterSourcesForThumbnailsObjectParams();
    _thumbnailFormat.moderationSourceID.clear();
    _thumbnailFormat.horResolution = 640;
    _thumbnailFormat.verResolution = 360;
    _thumbnailFormat.timeInterval = 500;
    _thumbnailFormat.mimeType = MIME_IMAGE_JPG;
    _displayListSerial = 0;
    // -1 stands for not yet known; onConfigureModulesDone sets 1 or 0, and CheckModerationMode
    // reports the three cases.
    _moderationAvailable = -1;
    _readyToMirror = false;
    std::lock_guard<std::mutex> wait(_waitLock);
    // File numbers restart at 1 for each engine.
    _fileCounter = 1;
    _moderationResult = UP_NO_ERROR;
    _attachedFileArray.reset();
    _awaitedResourceId.clear();
}

void UnifiedProtocolHandler::destroy()
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    // The adaptors let go of their modules before the engine deletes them.
    delete _videoStream;
    _videoStream = nullptr;
    delete _audioStream;
    _audioStream = nullptr;
    // The orvento extension is removed from the protocol while both still exist, before its
    // handler is deleted.
    if (_orvento && _protocol)
        _protocol->removeExtensionModule(BaseProtocolHandler::ORVENTO_MODULE_NAME, ROLE_CLIENT);
    delete _orvento;
    _orvento = nullptr;
    delete _moderation;
    _moderation = nullptr;
    delete _whiteboard;
    _whiteboard = nullptr;
    delete _resource;
    _resource = nullptr;
    delete _compositor;
    _compositor = nullptr;
    delete _authHandler;
    _authHandler = nullptr;
    delete _baseHandler;
    _baseHandler = nullptr;
    delete _protocolHandler;
    _protocolHandler = nullptr;
    delete _protocol;
    _protocol = nullptr;
    // The packet channel goes after the engine that used it; it owns the
    // control channel.
    delete _packetChannel;
    _packetChannel = nullptr;
    // Only nulled: the packet channel deleted above owns it.
    _controlChannel = nullptr;
    // The platform goes last because the objects above were built on it; after this, log does
    // nothing.
    delete _platform;
    _platform = nullptr;
    std::lock_guard<std::mutex> wait(_waitLock);
    // Resetting the array invalidates any pointer GetAttachedFileList handed out.
    _attachedFileArray.reset();
    _moderationSources.clear();
}

void UnifiedProtocolHandler::setIdentitySettings(const UPIdentitySettings& settings)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    _identity = settings;
}

void UnifiedProtocolHandler::configureClientProperty(const char* userName)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (!_protocol) {
        UPC_LOG(LogError, "[UP] >>> (%04d) [%s::%s] protocol is not yet initialized.", __LINE__,
                "UnifiedProtocolHandler", "configureClientProperty");
        return;
    }
    ProductConfig config;
    config.vendor = _identity.vendor;
    config.productRange = _identity.productRange;
    config.productName = _identity.productName;
    config.guid = _identity.guid;
    config.os = _platform->getOS();
    // A null user name falls back to the identity's default name.
    config.userName = userName ? userName : _identity.defaultUserName;
    config.supportedProtocols = _protocol->getSupportedVersions();
    {
        // The config is stored before configure runs, so getDeviceInfo and a later restart, which
        // reuses its user name, see it even if configure throws; a ModuleError is only logged.
        std::lock_guard<std::mutex> info(_infoLock);
        _info.config = config;
    }
    try {
        _protocol->configure(config);
    } catch (const ModuleError& error) {
        UPC_LOG(LogError, "[UP] >>> (%04d) [%s::%s] %s", __LINE__, "UnifiedProtocolHandler", "configureClientProperty",
                error.what());
    }
}

void UnifiedProtocolHandler::startWithPeerAddress(std::string& peerAddress, unsigned int port, int timeoutSeconds)
{
    // An empty address returns before any lock or state change; one longer than MAX_PEER_ADDRESS
    // is refused with a log.
    if (peerAddress.empty())
        return;
    if (peerAddress.size() > MAX_PEER_ADDRESS) {
        log(Platform::PLATFORM_LOG_ERROR,
            "(%04d) [UnifiedProtocolHandler::%s] address longer than %d characters refused", __LINE__,
            "startWithPeerAddress", static_cast<int>(MAX_PEER_ADDRESS));
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    // Either channel marks an earlier session. The listener first sees the share reset and the
    // connection go idle; then the engine is rebuilt and reconfigured with the saved identity and
    // user name.
    if (_controlChannel || _packetChannel) {
        // A second start: the first session goes completely, identity kept.
        const ProductConfig config = getDeviceInfo().config;
        const UPIdentitySettings identity = _identity;
        triggerShareStateChanged(SOURCE_STATE_CONNECTED, UP_NO_ERROR);
        triggerConnectionStateChanged(CONNECTION_IDLE);
        destroy();
        initialize();
        _identity = identity;
        configureClientProperty(config.userName.c_str());
    }
    {
        std::lock_guard<std::mutex> info(_infoLock);
        _info.peerAddress = peerAddress;
        _info.pinType = PINCODE_NONE;
        _info.pinLength = 0;
        _sessionId.clear(); // until this connection's connect reply
    }
    _readyToMirror = false;
    _lastAuthError = UP_NO_ERROR;
    // Channel number 0 is the control channel; the media channels built in onKeysReceived use 1
    // for video and 2 for audio.
    _controlChannel = new NetworkedChannel(_platform, 0, true);
    _controlChannel->setTargetHost(peerAddress, static_cast<int>(port));
    // A timeout of zero or less keeps the channel's own default.
    if (timeoutSeconds > 0)
        _controlChannel->setConnectionTimeout(static_cast<unsigned>(timeoutSeconds));
    triggerConnectionStateChanged(CONNECTION_CONNECTING);
    // The recorded traffic is stopped and cleared in stopRecording once authentication succeeds or
    // fails.
    _controlChannel->startRecordingIncomingData();
    _controlChannel->startRecordingOutgoingData();
    auto* packets = new DefaultPacketChannel(_platform, _controlChannel);
    _packetChannel = packets;
    try {
        // A ModuleError is only logged, so the reported state stays CONNECTING.
        _protocol->start(packets);
    } catch (const ModuleError& error) {
        UPC_LOG(LogError, "[UP] >>> (%04d) [%s::%s] %s", __LINE__, "UnifiedProtocolHandler", "startWithPeerAddress",
                error.what());
    }
}

std::string UnifiedProtocolHandler::getCertificateRefusal() const
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    // Empty when no control channel exists.
    return _controlChannel ? _controlChannel->certificateRefusal() : std::string();
}

void UnifiedProtocolHandler::requestLogin(const char* pin)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    // A null pin is sent as an empty passcode; before the channel opens there is no authentication
    // handler, and the call does nothing.
    if (_authHandler)
        _authHandler->setPasscodeForChannel(pin ? std::string(pin) : std::string(), _controlChannel);
}

int UnifiedProtocolHandler::logout()
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    // The listener hears idle before the disconnect, so later closed or disconnected callbacks
    // repeat the same state and raise no second event. Always returns 0.
    triggerConnectionStateChanged(CONNECTION_IDLE);
    triggerShareStateChanged(SOURCE_STATE_CONNECTED, UP_NO_ERROR);
    if (_controlChannel)
        _controlChannel->disconnect();
    return 0;
}

bool UnifiedProtocolHandler::canSendFrame()
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    // Frames need a connected session, a share state other than SOURCE_STATE_CONNECTED, a video
    // stream and its buffer acknowledgement. Audio below needs exactly SOURCE_STATE_VISIBLE, and
    // thumbnails any state but SOURCE_STATE_CONNECTED.
    return _state.load() == CONNECTION_CONNECTED && _shareState.load() != SOURCE_STATE_CONNECTED && _videoStream &&
        _videoStream->isBufferAckReceived();
}

bool UnifiedProtocolHandler::canSendAudioSample() const
{
    return _state.load() == CONNECTION_CONNECTED && _shareState.load() == SOURCE_STATE_VISIBLE;
}

bool UnifiedProtocolHandler::canSendThumbnail() const
{
    return _state.load() == CONNECTION_CONNECTED && _shareState.load() != SOURCE_STATE_CONNECTED;
}

bool UnifiedProtocolHandler::canStopMirroring() const
{
    return canSendThumbnail();
}

UPDeviceInfo UnifiedProtocolHandler::getDeviceInfo() const
{
    std::lock_guard<std::mutex> info(_infoLock);
    return _info;
}

ProductConfig UnifiedProtocolHandler::GetProductConfig() const
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    return _protocolHandler ? *_protocolHandler->GetProductConfig() : ProductConfig();
}

std::string UnifiedProtocolHandler::getSessionId() const
{
    std::lock_guard<std::mutex> info(_infoLock);
    return _sessionId;
}

int UnifiedProtocolHandler::CheckModerationMode() const
{
    // Example: with moderation configured and remote control on, available is 1 and the result 1;
    // configured without moderation, the result is -2; before configuration, or after an idle or
    // connecting reset, it is -1.
    const int available = _moderationAvailable.load();
    if (available > 0)
        return _moderationMode.load() ? 1 : 0;
    return available == 0 ? -2 : -1;
}

void UnifiedProtocolHandler::triggerConnectionStateChanged(CONNECTION_STATE state)
{
    // The availability resets on idle or connecting even when the state is unchanged, so
    // CheckModerationMode reports -1 until modules are configured again.
    if (state == CONNECTION_IDLE || state == CONNECTION_CONNECTING)
        _moderationAvailable = -1;
    const CONNECTION_STATE current = _state.load();
    if (state == current)
        return;
    log(Platform::PLATFORM_LOG_DEBUG, "%s state:%d (was:%d)", "triggerConnectionStateChanged", static_cast<int>(state),
        static_cast<int>(current));
    _lastState = current;
    _state = state;
    // The listener runs synchronously on the thread that caused the change.
    if (_listener)
        _listener->onConnectionStateChanged(state);
    else
        listenerMissing("triggerConnectionStateChanged");
}

void UnifiedProtocolHandler::triggerShareStateChanged(SourceState state, ErrorCodes code)
{
    // The same state is skipped only when there is no error, so every error reaches the listener
    // and updates the flags. Example: ERROR_SCREEN_IS_FULL sets _compositionFull, and the next
    // call that gets past this check with another code clears it.
    if (code == UP_NO_ERROR && state == _shareState.load())
        return;
    _compositionFull = code == ERROR_SCREEN_IS_FULL;
    _firmwareUpgrading = code == ERROR_UPDATE_IN_PROGRESS;
    _shareState = state;
    if (_listener)
        _listener->onShareStateChanged(state);
    else
        listenerMissing("triggerShareStateChanged");
}

// --- session callbacks (engine thread) ---

void UnifiedProtocolHandler::onChannelOpened()
{
    triggerConnectionStateChanged(CONNECTION_CHANNEL_OPEN);
    // A reopened channel gets a fresh authentication handler bound to the current authentication
    // module.
    delete _authHandler;
    _authHandler = new AuthenticationProtocolHandler(_platform, _protocol->getAuthenticationModule());
    _authHandler->setDelegate(this);
    _authHandler->startAuthentication();
}

void UnifiedProtocolHandler::onPasscodeRequested(unsigned char pinLength, PincodeType type)
{
    {
        std::lock_guard<std::mutex> info(_infoLock);
        _info.pinType = type;
        _info.pinLength = pinLength;
    }
    // Passcode-requested is always reported first; with PINCODE_NONE, the state moves on to
    // connected at once. Pin type and length are stored before, so the listener can read them
    // through getDeviceInfo.
    triggerConnectionStateChanged(CONNECTION_PASSCODE_REQUESTED);
    if (type == PINCODE_NONE)
        triggerConnectionStateChanged(CONNECTION_CONNECTED);
}

void UnifiedProtocolHandler::stopRecording()
{
    if (!_controlChannel)
        return;
    _controlChannel->stopRecordingIncomingData();
    _controlChannel->stopRecordingOutgoingData();
    _controlChannel->clearRecordedIncomingData();
    _controlChannel->clearRecordedOutgoingData();
}

void UnifiedProtocolHandler::onAuthenticationSucceeded(AuthenticationType)
{
    stopRecording();
    try {
        // Successful authentication leads straight to the connect request, whose answer arrives in
        // onConnected.
        _protocol->connect(false, nullptr);
    } catch (const ModuleError& error) {
        UPC_LOG(LogError, ">>> UP::handleRaisedException: %s", error.what());
    }
}

void UnifiedProtocolHandler::onAuthenticationFailed(AuthenticationType, const ErrorCodes& code)
{
    stopRecording();
    // The code is kept for later reads before the state turns to AUTHENTICATION_FAILED.
    _lastAuthError = code;
    triggerConnectionStateChanged(CONNECTION_AUTHENTICATION_FAILED);
}

void UnifiedProtocolHandler::onConnected(std::string sessionID, std::string userName)
{
    {
        std::lock_guard<std::mutex> info(_infoLock);
        // Stored before the state change, so the listener can read the session ID along with it.
        _sessionId = sessionID;
        _userName = userName;
    }
    triggerConnectionStateChanged(CONNECTION_CONNECTED);
}

void UnifiedProtocolHandler::onChannelClosed()
{
    // After a failed authentication, the closed channel keeps that state instead of turning it
    // into idle, so the listener's last state names the failure. Waiters are woken either way, but
    // a wait ends early only on idle.
    if (_state.load() != CONNECTION_AUTHENTICATION_FAILED)
        triggerConnectionStateChanged(CONNECTION_IDLE);
    notifyWaiters();
}

void UnifiedProtocolHandler::onDisconnected()
{
    triggerConnectionStateChanged(CONNECTION_IDLE);
    notifyWaiters();
}

void UnifiedProtocolHandler::onBaseModuleAdded()
{
    delete _baseHandler;
    _baseHandler = new BaseProtocolHandler(_protocol, _platform, _protocol->getBaseModule());
    _baseHandler->setDelegate(this);
    _baseHandler->setProtocolCapabilityWithVersion();
}

// --- modules ---

void UnifiedProtocolHandler::onCompositorModuleAvailable(const SupportedRoleTypes& role)
{
    if (role != ROLE_CLIENT) {
        log(Platform::PLATFORM_LOG_ERROR, "Unsupported role: %d", static_cast<int>(role));
        return;
    }
    // The previous compositor adaptor goes even when the new module is of neither kind.
    Module* module = _protocol->getOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT);
    delete _compositor;
    _compositor = nullptr;
    // A 1.1 client gets the 1.1 adaptor. Any other module gets the 1.0 adaptor, whose module
    // pointer is null when the cast fails.
    if (auto* v11 = dynamic_cast<CompositorModuleClientV1_1*>(module)) {
        log(Platform::PLATFORM_LOG_DEBUG, "(%04d) [UnifiedProtocolHandler::%s] Compositor 1.1", __LINE__,
            "onCompositorModuleAvailable");
        _compositor = new CompositorProtocolHandlerV1_1(_platform, v11);
    } else {
        log(Platform::PLATFORM_LOG_DEBUG, "(%04d) [UnifiedProtocolHandler::%s] Compositor 1.0", __LINE__,
            "onCompositorModuleAvailable");
        _compositor = new CompositorProtocolHandler(_platform, dynamic_cast<CompositorModuleClient*>(module));
    }
    // Only a module that is a CompositorModuleClient gets the adaptor as listener; a ModuleError
    // there is logged and setup goes on.
    if (auto* client = dynamic_cast<CompositorModuleClient*>(module)) {
        try {
            client->setEventListener(_compositor);
        } catch (const ModuleError& error) {
            log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] %s", __LINE__,
                "onCompositorModuleAvailable", error.what());
        }
    }
    _compositor->setDelegate(this);
    // The adaptor takes over the source type of the last share or frame.
    _compositor->setSourceType(_sourceType.load());
    _compositor->setupClientSources();
}

void UnifiedProtocolHandler::onResourceModuleAvailable(const SupportedRoleTypes& role)
{
    if (role != ROLE_CLIENT && role != ROLE_SERVER) {
        log(Platform::PLATFORM_LOG_ERROR, "Unsupported role: %d", static_cast<int>(role));
        return;
    }
    Module* module = _protocol->getOptionalModule(MODULE_RESOURCE, role);
    auto* client = role == ROLE_CLIENT ? dynamic_cast<ResourceModuleClient*>(module) : nullptr;
    auto* server = role == ROLE_SERVER ? dynamic_cast<ResourceModuleServer*>(module) : nullptr;
    // One adaptor serves both roles: the first announcement creates it, and a later one adds the
    // module of its own role. The delegate is set each time.
    if (!_resource) {
        _resource = new ResourceProtocolHandler(_platform, client, server);
    } else if (client) {
        _resource->setClientModule(client);
    } else if (server) {
        _resource->setServerModule(server);
    }
    _resource->setDelegate(this);
    if (role == ROLE_SERVER && !server)
        UPC_LOG(LogError, "Resource module server is not available!");
}

void UnifiedProtocolHandler::onModerationModuleAvailable(const SupportedRoleTypes& role)
{
    if (role != ROLE_CLIENT) {
        log(Platform::PLATFORM_LOG_ERROR, "Unsupported role: %d", static_cast<int>(role));
        return;
    }
    delete _moderation;
    // Any earlier handler is replaced; dynamic_cast yields null when the module is not a
    // ModerationModuleClient.
    _moderation = new ModerationModuleHandler(
        _platform, dynamic_cast<ModerationModuleClient*>(_protocol->getOptionalModule(MODULE_MODERATION, ROLE_CLIENT)));
    _moderation->setDelegate(this);
}

void UnifiedProtocolHandler::onPointerModuleAvailable(const SupportedRoleTypes&)
{
    log(Platform::PLATFORM_LOG_ERROR, "Pointer module is not yet implemented!");
}

void UnifiedProtocolHandler::onWhiteBoardModuleAvailable(const SupportedRoleTypes& role)
{
    if (role != ROLE_CLIENT) {
        log(Platform::PLATFORM_LOG_ERROR, "Unsupported role: %d", static_cast<int>(role));
        return;
    }
    auto* client = dynamic_cast<WhiteBoardModuleClient*>(_protocol->getOptionalModule(MODULE_WHITEBOARD, ROLE_CLIENT));
    // A missing client is only logged; the handler is still created with a null client.
    if (!client)
        log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] Get whiteboard module client failed!",
            __LINE__, "onWhiteBoardModuleAvailable");
    delete _whiteboard;
    _whiteboard = new WhiteBoardModuleHandler(_platform, client);
    _whiteboard->setDelegate(this);
}

ExtensionModule* UnifiedProtocolHandler::onOrventoModuleAvailable(Version version)
{
    log(Platform::PLATFORM_LOG_DEBUG, "Version:%d.%d", static_cast<int>(version.major),
        static_cast<int>(version.minor));
    // The earlier extension is removed from the protocol before its handler is deleted. The new
    // client is returned to the engine, and only its handler is kept here.
    if (_orvento)
        _protocol->removeExtensionModule(BaseProtocolHandler::ORVENTO_MODULE_NAME, ROLE_CLIENT);
    delete _orvento;
    auto* client = new OrventoModuleClient(_platform, _protocol, version);
    _orvento = new OrventoModuleHandler(_platform, client);
    _orvento->setDelegate(this);
    return client;
}

void UnifiedProtocolHandler::onConfigureModulesDone()
{
    // Ends the unknown -1: 1 when a moderation handler exists by now, otherwise 0.
    _moderationAvailable = _moderation ? 1 : 0;
}

void UnifiedProtocolHandler::onResourceModuleReadyToSend()
{
    triggerSlideShowReady();
}

void UnifiedProtocolHandler::onOrventoModuleReady()
{
    triggerSlideShowReady();
}

void UnifiedProtocolHandler::triggerSlideShowReady()
{
    // Both the resource and the orvento module call this when ready. Only the later of the two
    // finds both ready; it raises the event and sets _readyToMirror.
    if (!_resource || !_orvento || !_resource->isResourceModuleReady() || !_orvento->isOrventoModuleReady())
        return;
    _readyToMirror = true;
    if (_listener)
        _listener->onSourceCompositorReady();
    else
        listenerMissing("triggerSlideShowReady");
}

void UnifiedProtocolHandler::onResourceModuleReadyToShow(std::string resourceID)
{
    log(Platform::PLATFORM_LOG_VERBOSE, "(%04d) [UnifiedProtocolHandler::%s] Entry, resource id:%s", __LINE__,
        "onResourceModuleReadyToShow", resourceID.c_str());
    // Without a compositor the resource is not shown.
    if (_compositor)
        _compositor->showResource(resourceID);
}

// --- sharing and media ---

void UnifiedProtocolHandler::startPlayImage(ComposeParams params)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (!_compositor)
        return;
    // The source type is kept for compositors announced later, and the warning flags are cleared
    // for this share.
    _sourceType = params.type;
    _firmwareUpgrading = false;
    _compositionFull = false;
    // The caller waits for this share's answer, not an earlier one's.
    triggerShareStateChanged(SOURCE_STATE_CONNECTED, UP_NO_ERROR);
    _compositor->setSourceType(params.type);
    _compositor->setSourceResolution(static_cast<int>(params.width), static_cast<int>(params.height));
    _compositor->addToDisplay(params.fullscreen);
}

void UnifiedProtocolHandler::stopPlayImage()
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (_compositor)
        _compositor->removeFromDisplay();
}

int UnifiedProtocolHandler::getReceiverWidth()
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    return _compositor ? _compositor->getReceiverWidth() : 0;
}

int UnifiedProtocolHandler::getReceiverHeight()
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    return _compositor ? _compositor->getReceiverHeight() : 0;
}

bool UnifiedProtocolHandler::sendFrame(UPMediaFrameStruct& frame)
{
    // Nothing is sent while the share state is SOURCE_STATE_CONNECTED.
    if (_shareState.load() == SOURCE_STATE_CONNECTED)
        return false;
    // The inner block drops the engine lock before sendImageFrame, which must not hold it during
    // the upload wait; other kinds keep the lock through sendVideoFrame.
    if (frame.kind == UP_FRAME_IMAGE) {
        {
            std::lock_guard<std::recursive_mutex> lock(_clientLock);
            _sourceType = SOURCE_TYPE_SLIDE_SHOW;
            if (_compositor)
                _compositor->setSourceType(SOURCE_TYPE_SLIDE_SHOW);
        }
        return sendImageFrame(frame, true);
    }
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    _sourceType = SOURCE_TYPE_AUDIO_VIDEO;
    if (_compositor)
        _compositor->setSourceType(SOURCE_TYPE_AUDIO_VIDEO);
    return sendVideoFrame(frame);
}

bool UnifiedProtocolHandler::sendVideoFrame(UPMediaFrameStruct& frame)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (!_videoStream)
        return false;
    // The media struct carries a 32-bit size, so larger frames are refused instead of truncated.
    if (frame.size > UINT32_MAX)
        return false;
    UPVideoFrameStruct video;
    video.data = frame.data;
    // Width and height are cut to 16 bits: 70000 becomes 70000 - 65536 = 4464.
    video.width = static_cast<std::uint16_t>(frame.width);
    video.height = static_cast<std::uint16_t>(frame.height);
    video.size = static_cast<std::uint32_t>(frame.size);
    video.timestamp = frame.timestamp;
    video.frameType = frame.frameType;
    return _videoStream->sendFrame(&video);
}

bool UnifiedProtocolHandler::sendImageFrame(UPMediaFrameStruct& frame, bool show)
{
    log(Platform::PLATFORM_LOG_DEBUG, "%s:%d, show:%s", "sendImageFrame", __LINE__, show ? "true" : "false");
    // show is only logged.
    if (frame.size > UINT32_MAX)
        return false;
    // One upload at a time; the engine lock is held only to start it, so
    // the engine thread can take the receiver's acknowledgements meanwhile.
    std::lock_guard<std::mutex> images(_imageLock);
    // _imageLock is held through the wait, so a second image waits until the first upload has
    // ended or timed out.
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(_clientLock);
        if (!_resource)
            return false;
        ticket = _resource->beginUpload(reinterpret_cast<const char*>(frame.data), static_cast<unsigned>(frame.size),
                                        kImageMime);
        // 0 means beginUpload sent nothing.
        if (ticket == 0)
            return false;
    }
    // The wait's result is not checked: once the upload has begun, the call returns true whether
    // it ended within UPLOAD_WAIT_MS or not.
    _resource->waitUpload(ticket, std::chrono::milliseconds(ResourceProtocolHandler::UPLOAD_WAIT_MS));
    return true;
}

bool UnifiedProtocolHandler::sendAudioSample(UPAudioSampleStruct& sample)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    // Without an audio stream, the sample is dropped and false is returned.
    return _audioStream ? _audioStream->sendSample(&sample) : false;
}

void UnifiedProtocolHandler::sendThumbnail(UPMediaFrameStruct& frame)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    auto* v11 = dynamic_cast<CompositorProtocolHandlerV1_1*>(_compositor);
    // Thumbnails go out only through a 1.1 compositor and while remote control is on; otherwise
    // the frame is dropped silently.
    if (!v11 || !_moderationMode.load())
        return;
    ThumbnailNotificationParams params;
    params.horResolution = frame.width;
    params.verResolution = frame.height;
    params.mimeType = MIME_IMAGE_JPG;
    v11->sendThumbnail(params, frame.size, reinterpret_cast<char*>(const_cast<unsigned char*>(frame.data)));
}

void UnifiedProtocolHandler::onKeysReceived(std::string encryptionKey, std::string authenticationKey)
{
    // The keys themselves never reach a log.
    log(Platform::PLATFORM_LOG_VERBOSE, "(%04d) [UnifiedProtocolHandler::%s] media keys received", __LINE__,
        "onKeysReceived");
    if (!_controlChannel) {
        log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s]: requires a connected control channel",
            __LINE__, "onKeysReceived");
        return;
    }
    // The media streams connect to the control channel's remote address.
    const std::string peer = _controlChannel->getRemoteAddress();
    if (peer.empty()) {
        log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s]: unknown remote address", __LINE__,
            "onKeysReceived");
        return;
    }
    // Each key delivery replaces both streams and rearms the media-loss report.
    delete _videoStream;
    _videoStream = nullptr;
    delete _audioStream;
    _audioStream = nullptr;
    _mediaLossReported = false;
    // The port announced by the compositor is used when one exists, the default otherwise.
    const int mediaPort = _compositor ? _compositor->getMediaPort() : ReceiverCapabilityParams::DEFAULT_MEDIA_PORT;
    const std::string session = getSessionId();
    for (STREAM_TYPE type : {STREAM_TYPE_VIDEO, STREAM_TYPE_AUDIO}) {
        auto* channel = new NetworkedChannel(_platform, type == STREAM_TYPE_VIDEO ? 1 : 2, false);
        channel->setTargetHost(peer, mediaPort);
        // Both streams carry the session ID from the connect reply and the same keys.
        auto* handler = new AVStreamHandler(_platform, session, type);
        (type == STREAM_TYPE_VIDEO ? _videoStream : _audioStream) = handler;
        handler->setDelegate(this);
        handler->setKeys(encryptionKey, authenticationKey);
        handler->connectWithChannel(channel);
    }
}

void UnifiedProtocolHandler::onIsSharing(bool sharing, ErrorCodes code)
{
    // Sharing maps to visible, and not sharing back to SOURCE_STATE_CONNECTED.
    triggerShareStateChanged(sharing ? SOURCE_STATE_VISIBLE : SOURCE_STATE_CONNECTED, code);
}

void UnifiedProtocolHandler::onSourceStateChanged(SourceType, SourceState state, ErrorCodes code)
{
    triggerShareStateChanged(state, code);
}

void UnifiedProtocolHandler::onResolutionChanged(ComposeParams params)
{
    log(Platform::PLATFORM_LOG_VERBOSE, "(%04d) [UnifiedProtocolHandler::%s]: %d, %d", __LINE__, "onResolutionChanged",
        static_cast<int>(params.width), static_cast<int>(params.height));
    triggerResolutionChanged(static_cast<int>(params.width), static_cast<int>(params.height));
}

void UnifiedProtocolHandler::onThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params)
{
    triggerOnThumbnailRegistery(registered, params);
}

// Only the first loss after the streams were built is reported, and only while the session is
// connected; connect notices raise nothing.
void UnifiedProtocolHandler::onAVStreamConnectionStateChanged(STREAM_TYPE type, bool connected)
{
    log(Platform::PLATFORM_LOG_VERBOSE, "(%04d) [UnifiedProtocolHandler::%s]: type:%d %d", __LINE__,
        "onAVStreamConnectionStateChanged", static_cast<int>(type), connected ? 1 : 0);
    // Without its media the session shows nothing: the receiver is lost.
    if (connected || _state.load() != CONNECTION_CONNECTED || _mediaLossReported.exchange(true))
        return;
    if (_listener)
        _listener->onMediaConnectionLost(type);
    else
        listenerMissing("onAVStreamConnectionStateChanged");
}

// --- triggers ---

void UnifiedProtocolHandler::triggerResolutionChanged(int width, int height)
{
    if (_listener)
        _listener->onResolutionDidChange(width, height);
    else
        listenerMissing("triggerResolutionChanged");
}

void UnifiedProtocolHandler::triggerError(int code)
{
    if (_listener)
        _listener->onError(code);
    else
        listenerMissing("triggerError");
}

void UnifiedProtocolHandler::triggerOnRemoteControl(bool on)
{
    // exchange stores the new value and compares it with the old one in one step, so only a real
    // change reaches the listener.
    if (_moderationMode.exchange(on) == on)
        return;
    if (_listener)
        _listener->onRemotControl(on);
    else
        listenerMissing("triggerOnRemoteControl");
}

void UnifiedProtocolHandler::triggerOnThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params)
{
    if (_listener)
        _listener->onThumbnailRegistery(registered, params);
    else
        listenerMissing("triggerOnThumbnailRegistery");
}

void UnifiedProtocolHandler::triggerModerationControlReady(bool ready, ErrorCodes code)
{
    if (_listener)
        _listener->onModerationControlReady(ready, code);
    else
        listenerMissing("triggerModerationControlReady");
}

void UnifiedProtocolHandler::triggerModerationDisplayList(const std::vector<DisplayObjectsParams>& displays)
{
    if (_listener)
        _listener->onModerationDisplayList(displays);
    else
        listenerMissing("triggerModerationDisplayList");
}

void UnifiedProtocolHandler::triggerModerationSourceList(const std::vector<SourcesNotificationParams>& sources)
{
    if (_listener)
        _listener->onModerationSourceList(sources);
    else
        listenerMissing("triggerModerationSourceList");
}

void UnifiedProtocolHandler::triggerModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned int size,
                                                                char* data)
{
    if (_listener)
        _listener->onModerationThumbnailReceived(params, size, data);
    else
        listenerMissing("triggerModerationThumbnailReceived");
}

void UnifiedProtocolHandler::triggerModerationWallpaperReceived(const WallpaperNotificationParams& params, char* data,
                                                                const unsigned int& size)
{
    if (_listener)
        _listener->onModerationWallpaperReceived(params, data, size);
    else
        listenerMissing("triggerModerationWallpaperReceived");
}

// --- moderation ---

template <typename Pred>
bool UnifiedProtocolHandler::waitFor(Pred done)
{
    // Callers must not hold _waitLock, because done runs under it. The wait ends when done holds
    // or the session goes idle, and the result is true only if done holds at the end. Example:
    // going idle before the answer returns false, and so does no answer within _syncWaitMs.
    std::unique_lock<std::mutex> lock(_waitLock);
    return _answered.wait_for(lock, std::chrono::milliseconds(_syncWaitMs),
                              [&] { return done() || _state.load() == CONNECTION_IDLE; }) &&
        done();
}

void UnifiedProtocolHandler::notifyWaiters()
{
    {
        // Taking and releasing _waitLock before notifying means a waiter that checked its
        // predicate before the change is already blocked, so it cannot miss this notify.
        std::lock_guard<std::mutex> lock(_waitLock);
    }
    _answered.notify_all();
}

RegisterSourcesForThumbnailsObjectParams UnifiedProtocolHandler::thumbnailFormat() const
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    return _thumbnailFormat;
}

void UnifiedProtocolHandler::rememberModerationSource(const std::string& id, bool shared)
{
    // Only IDs kept here are accepted by the display requests.
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (shared)
        _moderationSources.insert(id);
    else
        _moderationSources.erase(id);
}

void UnifiedProtocolHandler::enableModerationContorl(bool enable)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (_moderation)
        _moderation->startModerationControl(enable);
}

std::string UnifiedProtocolHandler::enableModerationContorlSync(bool enable)
{
    std::uint64_t before;
    {
        std::lock_guard<std::recursive_mutex> lock(_clientLock);
        if (!_moderation)
            return std::string();
        const bool inModeration = !_moderation->getModerationId().empty();
        if (enable == inModeration) {
            // When already in the requested state, nothing is sent and the current moderation ID
            // is returned, which is empty when not in moderation.
            log(Platform::PLATFORM_LOG_DEBUG, enable ? "Already in moderation mode." : "Not in moderation mode.");
            return _moderation->getModerationId();
        }
        {
            std::lock_guard<std::mutex> wait(_waitLock);
            // The counter is read under both locks before the request, so the answer to it always
            // counts as new.
            before = _moderationAnswers;
        }
        _moderation->startModerationControl(enable);
    }
    // The engine lock is released before waiting, so the answer can be delivered. After a timeout,
    // the current ID is returned all the same.
    waitFor([&] { return _moderationAnswers > before; });
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    return _moderation ? _moderation->getModerationId() : std::string();
}

void UnifiedProtocolHandler::setThumbnailFormat(RegisterSourcesForThumbnailsObjectParams params, void* context)
{
    // A source ID registers thumbnails for that one source now. Without one, only the default
    // format for later registrations changes, and its source ID stays empty.
    if (!params.moderationSourceID.empty()) {
        RegisterSourcesForThumbnailsParams request;
        request.sources.push_back(params);
        registerSourcesForThumbnails(request, context);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    _thumbnailFormat.horResolution = params.horResolution;
    _thumbnailFormat.verResolution = params.verResolution;
    _thumbnailFormat.timeInterval = params.timeInterval;
    _thumbnailFormat.mimeType = params.mimeType;
}

void UnifiedProtocolHandler::registerSourcesForThumbnails(RegisterSourcesForThumbnailsParams params, void* context)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (!_moderation)
        return;
    try {
        _moderation->registerSourcesForThumbnails(params, context);
    } catch (const ModuleError& error) {
        log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] %s", __LINE__,
            "registerSourcesForThumbnails", error.what());
    }
}

void UnifiedProtocolHandler::unregisterSourcesForThumbnails(UnregisterSourcesForThumbnailsParams params, void* context)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (!_moderation)
        return;
    try {
        _moderation->unregisterSourcesForThumbnails(params, context);
    } catch (const ModuleError& error) {
        log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] %s", __LINE__,
            "unregisterSourcesForThumbnails", error.what());
    }
}

void UnifiedProtocolHandler::addSourceToDisplay(AddSourceToDisplayParams params, void* context)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        // The result is preset to ERROR_INVALID, so a Sync caller gets that value when no request
        // goes out.
        _moderationResult = ERROR_INVALID;
    }
    if (!_moderation)
        return;
    // IDs not announced as shared are refused with a warning.
    if (!_moderationSources.count(params.moderationSourceID)) {
        log(Platform::PLATFORM_LOG_WARNING, "(%04d) [UnifiedProtocolHandler::%s]: Invalid source ID!", __LINE__,
            "addSourceToDisplay");
        return;
    }
    try {
        _moderation->addSourceToDisplay(params, context);
    } catch (const ModuleError& error) {
        log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] %s", __LINE__, "addSourceToDisplay",
            error.what());
    }
}

void UnifiedProtocolHandler::removeSourceFromDisplay(RemoveSourceFromDisplayParams params, void* context)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        _moderationResult = ERROR_INVALID;
    }
    if (!_moderation)
        return;
    if (!_moderationSources.count(params.moderationSourceID)) {
        log(Platform::PLATFORM_LOG_WARNING, "(%04d) [UnifiedProtocolHandler::%s]: Invalid source ID!", __LINE__,
            "removeSourceFromDisplay");
        return;
    }
    try {
        _moderation->removeSourceFromDisplay(params, context);
    } catch (const ModuleError& error) {
        log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] %s", __LINE__, "removeSourceFromDisplay",
            error.what());
    }
}

int UnifiedProtocolHandler::addSourceToDisplaySync(AddSourceToDisplayParams params, void* context)
{
    std::uint64_t before;
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        before = _displayAnswers;
    }
    addSourceToDisplay(params, context);
    // When no request was sent, the wait runs until _syncWaitMs passes or the session goes idle,
    // and the preset ERROR_INVALID is returned.
    waitFor([&] { return _displayAnswers > before; });
    std::lock_guard<std::mutex> wait(_waitLock);
    return static_cast<int>(_moderationResult);
}

int UnifiedProtocolHandler::removeSourceFromDisplaySync(RemoveSourceFromDisplayParams params, void* context)
{
    std::uint64_t before;
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        before = _displayAnswers;
    }
    removeSourceFromDisplay(params, context);
    waitFor([&] { return _displayAnswers > before; });
    std::lock_guard<std::mutex> wait(_waitLock);
    return static_cast<int>(_moderationResult);
}

void UnifiedProtocolHandler::onModerationAddToDisplay(ErrorCodes code)
{
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        _moderationResult = code;
        // Add and remove answers share one counter and one result, so a Sync call takes whichever
        // answer comes next.
        ++_displayAnswers;
    }
    _answered.notify_all();
}

void UnifiedProtocolHandler::onModerationRemoveFromDisplay(ErrorCodes code)
{
    onModerationAddToDisplay(code);
}

void UnifiedProtocolHandler::onModerationControlStateChanged(bool enabled)
{
    triggerOnRemoteControl(enabled);
    triggerModerationControlReady(enabled, UP_NO_ERROR);
}

void UnifiedProtocolHandler::onModerationControl(bool started, ErrorCodes code)
{
    // A successful answer forgets all known shared sources; a failure goes to the listener as not
    // ready, with its code. Either way, the counter bump wakes enableModerationContorlSync.
    if (code == UP_NO_ERROR)
        _moderationSources.clear();
    else
        triggerModerationControlReady(started, code);
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        ++_moderationAnswers;
    }
    _answered.notify_all();
}

void UnifiedProtocolHandler::onModerationDisplayList(const std::vector<DisplayObjectsParams>& displays)
{
    triggerModerationDisplayList(displays);
}

void UnifiedProtocolHandler::onModerationSourceList(const std::vector<SourcesNotificationParams>& sources)
{
    // Unregistrations go out before the listener hears the list and registrations after it, each
    // shared source with a copy of the default thumbnail format.
    RegisterSourcesForThumbnailsParams registration;
    UnregisterSourcesForThumbnailsParams unregistration;
    for (const auto& source : sources) {
        if (source.action == ACTION_SHARE) {
            UPC_LOG(LogInfo, "%s, action: share", source.moderationSourceID.c_str());
            _moderationSources.insert(source.moderationSourceID);
            RegisterSourcesForThumbnailsObjectParams entry = _thumbnailFormat;
            entry.moderationSourceID = source.moderationSourceID;
            registration.sources.push_back(entry);
        } else if (source.action == ACTION_UNSHARE) {
            UPC_LOG(LogInfo, "%s, action: unshare", source.moderationSourceID.c_str());
            UnregisterSourcesForThumbnailsObjectParams entry;
            entry.moderationSourceID = source.moderationSourceID;
            unregistration.sources.push_back(entry);
            _moderationSources.erase(source.moderationSourceID);
        }
    }
    if (!unregistration.sources.empty())
        unregisterSourcesForThumbnails(unregistration, nullptr);
    triggerModerationSourceList(sources);
    if (!registration.sources.empty())
        registerSourcesForThumbnails(registration, nullptr);
}

void UnifiedProtocolHandler::onModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned int length,
                                                           char* image)
{
    triggerModerationThumbnailReceived(params, length, image);
}

void UnifiedProtocolHandler::onModerationWallpaperReceived(const WallpaperNotificationParams& params, char* image,
                                                           const unsigned int& length)
{
    triggerModerationWallpaperReceived(params, image, length);
}

// --- whiteboard files ---

void UnifiedProtocolHandler::onFileAvailableNotificationEvent(const FileAvailableNotificationParams& params)
{
    if (!_listener) {
        UPC_LOG(LogError, "[UnifiedProtocolHandler] %s error: Listener is null!", "onFileAvailableNotificationEvent");
        return;
    }
    Reflexon2::FileMetaData meta;
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        // Files are numbered from _fileCounter in arrival order, starting at 1. The number maps to
        // the receiver's file ID in _fileIndex, and it is what the listener and GetAttachedFile
        // use.
        const int number = _fileCounter++;
        _fileIndex.emplace_back(number, params.fileID);
        meta.FileId = number;
        meta.Name = params.fileTitle;
        meta.Value = 0;
        meta.Description = params.fileDescription;
        _attachedFiles.push_back(meta);
    }
    // The listener is called after the lock is released.
    _listener->onFileAttached(meta);
}

void UnifiedProtocolHandler::onFileRemovedNotificationEvent(const FileRemovedNotificationParams& params)
{
    std::lock_guard<std::mutex> wait(_waitLock);
    // Only the first index entry with the file ID is removed, along with every attached entry of
    // its number; an unknown ID changes nothing.
    for (auto it = _fileIndex.begin(); it != _fileIndex.end(); ++it) {
        if (it->second != params.fileID)
            continue;
        const int number = it->first;
        for (auto file = _attachedFiles.begin(); file != _attachedFiles.end();)
            file = file->FileId == number ? _attachedFiles.erase(file) : file + 1;
        _fileIndex.erase(it);
        return;
    }
}

Reflexon2::FileMetaData* UnifiedProtocolHandler::GetAttachedFileList(int* count)
{
    std::lock_guard<std::mutex> wait(_waitLock);
    // The previous array is freed first, so a pointer from an earlier call is invalid after this
    // one. The count is set even when the list is empty, and then null is returned.
    _attachedFileArray.reset();
    if (count)
        *count = static_cast<int>(_attachedFiles.size());
    if (_attachedFiles.empty())
        return nullptr;
    _attachedFileArray.reset(new Reflexon2::FileMetaData[_attachedFiles.size()]);
    for (size_t i = 0; i < _attachedFiles.size(); ++i)
        _attachedFileArray[i] = _attachedFiles[i];
    return _attachedFileArray.get();
}

std::string UnifiedProtocolHandler::GetResourceId(int fileNumber) const
{
    std::lock_guard<std::mutex> wait(_waitLock);
    for (const auto& entry : _fileIndex)
        if (entry.first == fileNumber)
            return entry.second;
    // Empty for an unknown number, which StartSendingFile and GetAttachedFile treat as not found.
    return std::string();
}

void UnifiedProtocolHandler::StartSendingFile(int fileNumber)
{
    const std::string fileID = GetResourceId(fileNumber);
    if (fileID.empty()) {
        log(Platform::PLATFORM_LOG_WARNING, "(%04d) [UnifiedProtocolHandler::%s]: File not found!", __LINE__,
            "StartSendingFile");
        return;
    }
    StartSendingFile(fileID);
}

void UnifiedProtocolHandler::StartSendingFile(std::string fileID)
{
    std::lock_guard<std::recursive_mutex> lock(_clientLock);
    if (!_whiteboard)
        return;
    StartSendingFileParams params;
    params.fileID = fileID;
    _whiteboard->startSendingFile(params, nullptr);
}

char* UnifiedProtocolHandler::GetAttachedFile(int fileNumber, int* size)
{
    if (size)
        *size = 0;
    const std::string fileID = GetResourceId(fileNumber);
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        // The request state is reset even when the lookup fails, so arriving resources are matched
        // against this request's IDs only.
        ++_fileRequest;
        _fileDone = false;
        _awaitedFileId = fileID;
        _awaitedResourceId.clear();
        _receivedResourceId.clear();
        _receivedFile.clear();
    }
    if (fileID.empty()) {
        log(Platform::PLATFORM_LOG_WARNING, "(%04d) [UnifiedProtocolHandler::%s]: File not found!", __LINE__,
            "GetAttachedFile");
        return nullptr;
    }
    StartSendingFile(fileID);
    // Ends when the reply names no resource or the matching resource arrives, otherwise on idle or
    // timeout.
    const bool arrived = waitFor([&] { return _fileDone; });
    std::lock_guard<std::mutex> wait(_waitLock);
    if (!arrived || _receivedResourceId.empty()) {
        log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] Resource not found!", __LINE__,
            "GetAttachedFile");
        return nullptr;
    }
    if (size)
        *size = static_cast<int>(_receivedFile.size());
    // The pointer is into _receivedFile and stays valid until the next GetAttachedFile call clears
    // it; on failure, size stays 0 and null is returned.
    return _receivedFile.data();
}

void UnifiedProtocolHandler::onStartSendingFileReplyEvent(const StartSendingFileReplyParams& reply, void*)
{
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        // Besides the file ID itself, this is the only ID onResourceReceived accepts.
        _awaitedResourceId = reply.resourceID;
        // No resource will come: the request is over.
        if (reply.resourceID.empty())
            _fileDone = true;
    }
    _answered.notify_all();
}

// The file is the resource the receiver announced for it; its bytes are
// copied, so they stay valid after the resource adaptor reuses its buffer.
void UnifiedProtocolHandler::onResourceReceived(const AddResourceParams& params, char* data, unsigned int size)
{
    {
        std::lock_guard<std::mutex> wait(_waitLock);
        // An empty ID never matches. Once the request is done, further resources are dropped, so
        // only the first match is kept.
        const bool expected = !params.resourceID.empty() &&
            (params.resourceID == _awaitedResourceId || params.resourceID == _awaitedFileId);
        if (!expected || _fileDone) {
            log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] Resource id not matched!", __LINE__,
                "onResourceReceived");
            return;
        }
        _receivedResourceId = params.resourceID;
        _receivedFile.assign(data, data + size);
        _fileDone = true;
    }
    _answered.notify_all();
}

} // namespace unifiedprotocol
