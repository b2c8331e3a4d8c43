#pragma once

#include "common/reflexon2/FileMetaData.h"
#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/Version.h"
#include "unifiedclient/AVStreamHandler.h"
#include "unifiedclient/AuthenticationProtocolHandler.h"
#include "unifiedclient/BaseProtocolHandler.h"
#include "unifiedclient/CompositorProtocolHandlerV1_1.h"
#include "unifiedclient/ModerationModuleHandler.h"
#include "unifiedclient/OrventoModuleHandler.h"
#include "unifiedclient/ProtocolHandler.h"
#include "unifiedclient/ResourceProtocolHandler.h"
#include "unifiedclient/UPTypes.h"
#include "unifiedclient/WhiteBoardModuleHandler.h"
#include "unifiedprotocol/auth/AuthenticationType.h"
#include "unifiedprotocol/core/ProductConfig.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace unifiedprotocol
{

class CBasePlatform;
class NetworkedChannel;
class PacketChannel;
class Protocol;

// The identity this sender presents in "protocol.connect". Receivers of the
// product family may rely on these values, so they are settings with these
// defaults; the user name is the presenter's display name.
struct UPIdentitySettings
{
    std::string vendor = "Tolvane";
    std::string productRange = "Orvento";
    std::string productName = "Orvento App";
    std::string guid = "UUID-UNIMP-LEME-NTED";
    std::string defaultUserName = "Orvento App User";
};

// What getDeviceInfo() reports: the identity sent, the PIN the receiver asked
// for and the receiver's address.
struct UPDeviceInfo
{
    ProductConfig config;
    PincodeType pinType = PINCODE_NONE;
    std::uint16_t pinLength = 0;
    std::string peerAddress;
};

// The facade over one unified-protocol session: owns the engine, the control
// channel and one adaptor per module, keeps the connection and share state
// and reports every change to its EventListener.
//
// Threads: everything the receiver sends is handled on the thread that
// drives the session (UPClient's poll thread) under the client lock; the
// public operations take the same lock before they touch the engine, so the
// engine and its modules are only ever used by one thread at a time. The
// synchronous calls wait without holding it.
class UnifiedProtocolHandler : public ProtocolHandler::Delegate,
                               public AuthenticationProtocolHandler::Delegate,
                               public BaseProtocolHandler::Delegate,
                               public CompositorProtocolHandlerV1_1::DelegateV1_1,
                               public ResourceProtocolHandler::Delegate,
                               public OrventoModuleHandler::Delegate,
                               public AVStreamHandler::Delegate,
                               public ModerationModuleHandler::Delegate,
                               public WhiteBoardModuleHandler::Delegate
{
public:
    class EventListener
    {
    public:
        virtual ~EventListener() = default;
        virtual void onConnectionStateChanged(CONNECTION_STATE state) = 0;
        virtual void onShareStateChanged(SourceState state) = 0;
        virtual void onSourceCompositorReady() = 0;
        virtual void onResolutionDidChange(int width, int height) = 0;
        virtual void onError(int code) = 0;
        virtual void onThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params) = 0;
        virtual void onRemotControl(bool on) = 0;
        virtual void onModerationControlReady(bool ready, ErrorCodes code) = 0;
        virtual void onModerationSourceList(const std::vector<SourcesNotificationParams>& sources) = 0;
        virtual void onModerationDisplayList(const std::vector<DisplayObjectsParams>& displays) = 0;
        virtual void onModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned int size,
                                                   char* data) = 0;
        virtual void onModerationWallpaperReceived(const WallpaperNotificationParams& params, char* data,
                                                   const unsigned int& size) = 0;
        virtual void onFileAttached(Reflexon2::FileMetaData metadata) = 0;
        // A media connection of the connected session was lost (closed by the
        // receiver, a failed write, silence, or unread frames): once per
        // session's media, on whichever thread found it.
        virtual void onMediaConnectionLost(STREAM_TYPE type) = 0;
    };

    using ComposeParams = CompositorProtocolHandler::ComposeParams;

    // The peer address field's capacity, terminator excluded.
    static constexpr size_t MAX_PEER_ADDRESS = 65;
    static constexpr unsigned CONTROL_PORT = 6542;
    // Every synchronous call waits at most this long for its answer.
    static constexpr int SYNC_WAIT_MS = 10000;

    explicit UnifiedProtocolHandler(EventListener* listener);
    virtual ~UnifiedProtocolHandler();
    UnifiedProtocolHandler(const UnifiedProtocolHandler&) = delete;
    UnifiedProtocolHandler& operator=(const UnifiedProtocolHandler&) = delete;

    // ProtocolHandler::Delegate
    void onBaseModuleAdded() override;
    void onChannelOpened() override;
    void onChannelClosed() override;
    void onConnected(std::string sessionID, std::string userName) override;
    void onDisconnected() override;

    virtual void initialize();
    virtual void destroy();

    // AuthenticationProtocolHandler::Delegate
    void onAuthenticationSucceeded(AuthenticationType type) override;
    void onAuthenticationFailed(AuthenticationType type, const ErrorCodes& code) override;
    void onPasscodeRequested(unsigned char pinLength, PincodeType type) override;

    // BaseProtocolHandler::Delegate
    void onCompositorModuleAvailable(const SupportedRoleTypes& role) override;
    void onResourceModuleAvailable(const SupportedRoleTypes& role) override;
    void onModerationModuleAvailable(const SupportedRoleTypes& role) override;
    void onPointerModuleAvailable(const SupportedRoleTypes& role) override;
    void onWhiteBoardModuleAvailable(const SupportedRoleTypes& role) override;
    ExtensionModule* onOrventoModuleAvailable(Version version) override;
    void onConfigureModulesDone() override;

    // compositor
    void onIsSharing(bool sharing, ErrorCodes code) override;
    void onKeysReceived(std::string encryptionKey, std::string authenticationKey) override;
    void onResolutionChanged(ComposeParams params) override;
    void onSourceStateChanged(SourceType type, SourceState state, ErrorCodes code) override;
    void onThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params) override;

    // moderation
    void onModerationControlStateChanged(bool enabled) override;
    void onModerationControl(bool started, ErrorCodes code) override;
    void onModerationDisplayList(const std::vector<DisplayObjectsParams>& displays) override;
    void onModerationSourceList(const std::vector<SourcesNotificationParams>& sources) override;
    void onModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned int length, char* image) override;
    void onModerationAddToDisplay(ErrorCodes code) override;
    void onModerationRemoveFromDisplay(ErrorCodes code) override;
    void onModerationWallpaperReceived(const WallpaperNotificationParams& params, char* image,
                                       const unsigned int& length) override;

    // whiteboard and resources
    void onStartSendingFileReplyEvent(const StartSendingFileReplyParams& reply, void* context) override;
    void onFileAvailableNotificationEvent(const FileAvailableNotificationParams& params) override;
    void onFileRemovedNotificationEvent(const FileRemovedNotificationParams& params) override;
    void onResourceModuleReadyToSend() override;
    void onResourceModuleReadyToShow(std::string resourceID) override;
    void onResourceReceived(const AddResourceParams& params, char* data, unsigned int size) override;
    void onOrventoModuleReady() override;
    void onAVStreamConnectionStateChanged(STREAM_TYPE type, bool connected) override;

    // --- lifecycle, called by the SDK's threads ---
    void setIdentitySettings(const UPIdentitySettings& settings);
    void configureClientProperty(const char* userName);
    virtual void startWithPeerAddress(std::string& peerAddress, unsigned int port, int timeoutSeconds);
    void requestLogin(const char* pin);
    virtual int logout();

    CONNECTION_STATE getCurrentConnectionState() const { return _state.load(); }
    CONNECTION_STATE getLastConnectionState() const { return _lastState.load(); }
    SourceState getCurrentShareState() const { return _shareState.load(); }
    bool isConnected() const { return _state.load() > CONNECTION_CONNECTING; }
    bool canStartMirroring() const { return _state.load() == CONNECTION_CONNECTED && _readyToMirror.load(); }
    bool canSendFrame();
    bool canSendAudioSample() const;
    bool canSendThumbnail() const;
    bool canStopMirroring() const;
    bool isCompositionFull() const { return _compositionFull.load(); }
    bool isOnModerationMode() const { return _moderationMode.load(); }
    bool isFirmwareUpgrading() const { return _firmwareUpgrading.load(); }
    UPDeviceInfo getDeviceInfo() const;
    ProductConfig GetProductConfig() const;
    ErrorCodes getLastAuthenticationError() const { return _lastAuthError.load(); }
    // Why the control channel refused the receiver's certificate; empty when it did not.
    std::string getCertificateRefusal() const;
    int CheckModerationMode() const;
    std::string getSessionId() const;

    void triggerConnectionStateChanged(CONNECTION_STATE state);
    void triggerShareStateChanged(SourceState state, ErrorCodes code);

    // --- media, called by the send stream ---
    void startPlayImage(ComposeParams params);
    void stopPlayImage();
    int getReceiverWidth();
    int getReceiverHeight();
    // False when the frame was dropped or could not be sent.
    bool sendFrame(UPMediaFrameStruct& frame);
    bool sendImageFrame(UPMediaFrameStruct& frame, bool show);
    bool sendVideoFrame(UPMediaFrameStruct& frame);
    bool sendAudioSample(UPAudioSampleStruct& sample);
    void sendThumbnail(UPMediaFrameStruct& frame);

    // --- moderation and whiteboard files ---
    void enableModerationContorl(bool enable);
    std::string enableModerationContorlSync(bool enable);
    void setThumbnailFormat(RegisterSourcesForThumbnailsObjectParams params, void* context);
    void registerSourcesForThumbnails(RegisterSourcesForThumbnailsParams params, void* context);
    void unregisterSourcesForThumbnails(UnregisterSourcesForThumbnailsParams params, void* context);
    void addSourceToDisplay(AddSourceToDisplayParams params, void* context);
    void removeSourceFromDisplay(RemoveSourceFromDisplayParams params, void* context);
    int addSourceToDisplaySync(AddSourceToDisplayParams params, void* context);
    int removeSourceFromDisplaySync(RemoveSourceFromDisplayParams params, void* context);
    std::string GetResourceId(int fileNumber) const;
    void StartSendingFile(int fileNumber);
    void StartSendingFile(std::string fileID);
    // The file's bytes, valid until the next file request; null when it did
    // not arrive in time.
    char* GetAttachedFile(int fileNumber, int* size);
    Reflexon2::FileMetaData* GetAttachedFileList(int* count);

    // Seam for tests: the length of the synchronous waits.
    void setSyncWaitMs(int ms) { _syncWaitMs = ms > 0 ? ms : SYNC_WAIT_MS; }

protected:
    // Serialises every use of the engine, its channel and its modules. Kept
    // recursive: the engine's callbacks run under it (the poll thread reads
    // the channels holding it) and call the handler's own methods, which
    // take it too, as sendFrame takes it around sendVideoFrame. The event
    // listener is only told here: UPClient queues each event and calls its
    // listeners from its own thread, with no lock held.
    std::recursive_mutex& clientLock() const { return _clientLock; }
    CBasePlatform* platform() const { return _platform; }
    NetworkedChannel* controlChannel() const { return _controlChannel; }
    AVStreamHandler* videoStreamHandler() const { return _videoStream; }
    AVStreamHandler* audioStreamHandler() const { return _audioStream; }
    EventListener* eventListener() const { return _listener; }
    std::atomic<int> _displayListSerial{0};
    RegisterSourcesForThumbnailsObjectParams thumbnailFormat() const;
    void rememberModerationSource(const std::string& id, bool shared);

    void triggerSlideShowReady();
    void triggerResolutionChanged(int width, int height);
    void triggerError(int code);
    void triggerOnRemoteControl(bool on);
    void triggerOnThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params);
    void triggerModerationControlReady(bool ready, ErrorCodes code);
    void triggerModerationDisplayList(const std::vector<DisplayObjectsParams>& displays);
    void triggerModerationSourceList(const std::vector<SourcesNotificationParams>& sources);
    void triggerModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned int size, char* data);
    void triggerModerationWallpaperReceived(const WallpaperNotificationParams& params, char* data,
                                            const unsigned int& size);

private:
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void listenerMissing(const char* operation);
    void stopRecording();
    template <typename Pred>
    bool waitFor(Pred done);
    void notifyWaiters();

    mutable std::recursive_mutex _clientLock;
    Protocol* _protocol = nullptr;
    CBasePlatform* _platform = nullptr;
    NetworkedChannel* _controlChannel = nullptr;
    // The framing over the control channel; owns that channel.
    PacketChannel* _packetChannel = nullptr;
    ProtocolHandler* _protocolHandler = nullptr;
    BaseProtocolHandler* _baseHandler = nullptr;
    AuthenticationProtocolHandler* _authHandler = nullptr;
    CompositorProtocolHandler* _compositor = nullptr;
    ResourceProtocolHandler* _resource = nullptr;
    ModerationModuleHandler* _moderation = nullptr;
    AVStreamHandler* _videoStream = nullptr;
    AVStreamHandler* _audioStream = nullptr;
    OrventoModuleHandler* _orvento = nullptr;
    WhiteBoardModuleHandler* _whiteboard = nullptr;

    EventListener* _listener;
    UPIdentitySettings _identity;
    RegisterSourcesForThumbnailsObjectParams _thumbnailFormat;
    std::set<std::string> _moderationSources;
    // -1 unknown, 0 no moderation module, 1 moderation module.
    std::atomic<int> _moderationAvailable{-1};
    std::atomic<ErrorCodes> _lastAuthError{UP_NO_ERROR};
    std::atomic<SourceType> _sourceType{SOURCE_TYPE_SLIDE_SHOW};
    std::atomic<CONNECTION_STATE> _state{CONNECTION_IDLE};
    std::atomic<CONNECTION_STATE> _lastState{CONNECTION_IDLE};
    std::atomic<SourceState> _shareState{SOURCE_STATE_CONNECTED};
    std::atomic<bool> _readyToMirror{false};
    std::atomic<bool> _moderationMode{false};
    // Set when a media loss of the current handlers has been reported.
    std::atomic<bool> _mediaLossReported{false};
    std::atomic<bool> _firmwareUpgrading{false};
    std::atomic<bool> _compositionFull{false};

    mutable std::mutex _infoLock;
    UPDeviceInfo _info;
    std::string _sessionId;
    std::string _userName;

    // Answers of the synchronous calls, guarded by _waitLock.
    mutable std::mutex _waitLock;
    std::condition_variable _answered;
    int _syncWaitMs = SYNC_WAIT_MS;
    std::uint64_t _moderationAnswers = 0;
    std::uint64_t _displayAnswers = 0;
    ErrorCodes _moderationResult = UP_NO_ERROR;
    int _fileCounter = 1;
    std::vector<std::pair<int, std::string>> _fileIndex;
    std::vector<Reflexon2::FileMetaData> _attachedFiles;
    std::unique_ptr<Reflexon2::FileMetaData[]> _attachedFileArray;
    std::uint64_t _fileRequest = 0;
    bool _fileDone = false;
    std::string _awaitedFileId;
    std::string _awaitedResourceId;
    std::vector<char> _receivedFile;
    std::string _receivedResourceId;

    std::mutex _imageLock;
};

} // namespace unifiedprotocol
