/*
 * Drives the sender side of the compositor module: it declares two fixed sources, negotiates and
 * shares one of them, and swaps or re-shares when the source type changes. It also turns the
 * module's replies and notifications into delegate callbacks. Each outgoing call checks _module
 * and catches ModuleError, logging rather than throwing. Replies update _sharedSourceId, the one
 * piece of state that says whether something is on display; an empty id means nothing is shared.
 * The usual order is setupClientSources, then addToDisplay, whose setupSource and shareSource
 * requests are answered by setupSourceReplyEvent and shareSourceReplyEvent.
 */
#include "unifiedclient/CompositorProtocolHandler.h"

#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedclient/ClientLog.h"
#include "unifiedclient/UPTypes.h"
#include "unifiedprotocol/core/Platform.h"

#include <cstdio>

namespace unifiedprotocol
{

const char* const CompositorProtocolHandler::STREAM_SOURCE_ID = "1";
const char* const CompositorProtocolHandler::SLIDESHOW_SOURCE_ID = "2";

// Logs at most one problem. A null platform goes to the client log because there is no platform to
// log with; a null module is reported only when the platform exists.
CompositorProtocolHandler::CompositorProtocolHandler(Platform* platform, CompositorModuleClient* module)
    : _platform(platform), _module(module)
{
    if (!platform)
        UPC_LOG(LogError, "[CompositorProtocolHandler::CompositorProtocolHandler] platform is null!");
    else if (!module)
        platform->log(Platform::PLATFORM_LOG_ERROR,
                      "[CompositorProtocolHandler::CompositorProtocolHandler] module is null!");
}

// Detaches only if this handler is still the module's listener, so a listener set later is left
// alone. After moduleRemovedEvent, _module is null and nothing is touched.
CompositorProtocolHandler::~CompositorProtocolHandler()
{
    if (_module && _module->getEventListener() == this)
        _module->setEventListener(nullptr);
}

// Drops the message when there is no platform.
void CompositorProtocolHandler::logError(const char* operation, const std::string& text)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [CompositorProtocolHandler::%s] %s", __LINE__, operation,
                       text.c_str());
}

// Any type other than audio/video maps to the slideshow id "2".
std::string CompositorProtocolHandler::sourceIDForSourceType(SourceType type) const
{
    return type == SOURCE_TYPE_AUDIO_VIDEO ? STREAM_SOURCE_ID : SLIDESHOW_SOURCE_ID;
}

void CompositorProtocolHandler::setupClientSources()
{
    if (!_module)
        return logError("setupClientSources", "Compositor module client is null!");
    // Both sources are declared on every call, whatever the current source type. They use the
    // resolution given to setSourceResolution beforehand, or 1920x1080 if it was never called.
    std::vector<SourceParams> sources(2);
    sources[0].id = STREAM_SOURCE_ID;
    sources[0].name = "Stream";
    sources[0].type = SOURCE_TYPE_AUDIO_VIDEO;
    sources[1].id = SLIDESHOW_SOURCE_ID;
    sources[1].name = "Slideshow";
    sources[1].type = SOURCE_TYPE_SLIDE_SHOW;
    for (auto& source : sources) {
        source.primary = true;
        source.interactive = false;
        source.horResolution = _sourceWidth;
        source.verResolution = _sourceHeight;
    }
    try {
        _module->setSources(sources);
    } catch (const ModuleError& error) {
        logError("setupClientSources", error.what());
    }
}

// Sends the current _sharedSourceId. This is empty on a first share, because addToDisplay
// negotiates before shareSource has been answered.
void CompositorProtocolHandler::startNegotiation()
{
    if (!_module)
        return logError("startNegotiation", "Compositor module client is null!");
    SetupSourceParams params;
    params.sourceID = sourceIDForSourceType(_sourceType);
    params.sharedSourceID = _sharedSourceId;
    params.width = _sourceWidth;
    params.height = _sourceHeight;
    params.encryptionType = ENCRYPTION_SALSA20;
    try {
        _module->setupSource(params, nullptr);
    } catch (const ModuleError& error) {
        logError("startNegotiation", error.what());
    }
}

void CompositorProtocolHandler::addToDisplay(bool fullscreen)
{
    if (!_module)
        return logError("addToDisplay", "Compositor module client is null!");
    // Resets the state of any previous share, then negotiates, then shares; the setup and share
    // replies arrive later through the reply events.
    beginShare();
    startNegotiation();
    ShareSourceParams params;
    params.sourceID = sourceIDForSourceType(_sourceType);
    params.layoutOption = fullscreen ? LAYOUT_FULL : LAYOUT_AUTO;
    try {
        _module->shareSource(params, nullptr);
    } catch (const ModuleError& error) {
        logError("addToDisplay", error.what());
    }
}

void CompositorProtocolHandler::removeFromDisplay()
{
    if (!_module)
        return logError("removeFromDisplay", "Compositor module client is null!");
    // Nothing is shared, so no request is sent and the delegate hears nothing.
    if (_sharedSourceId.empty())
        return;
    UnshareSourceParams params;
    params.sharedSourceID = _sharedSourceId;
    // Cleared before the request so that an immediate addToDisplay, as in setSourceType, starts
    // without a stale id. The reply then reports not sharing.
    _sharedSourceId.clear();
    try {
        _module->unshareSource(params, nullptr);
    } catch (const ModuleError& error) {
        logError("removeFromDisplay", error.what());
    }
}

void CompositorProtocolHandler::showResource(std::string resourceID)
{
    if (!_module)
        return logError("showResource", "Compositor module client is null!");
    // Resources exist only on the slideshow source, so in streaming mode the call is refused with
    // a warning.
    if (_sourceType == SOURCE_TYPE_AUDIO_VIDEO) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_WARNING,
                           "(%04d) [CompositorProtocolHandler::%s] Cannot show resource when in streaming mode.\n",
                           __LINE__, "showResource");
        return;
    }
    ShowResourceParams params;
    params.sourceID = SLIDESHOW_SOURCE_ID;
    params.resourceID = resourceID;
    params.transition = TRANSITION_AUTO;
    try {
        _module->showResource(params, nullptr);
    } catch (const ModuleError& error) {
        logError("showResource", error.what());
    }
}

void CompositorProtocolHandler::setSourceType(SourceType type)
{
    // An unchanged type sends nothing.
    if (type == _sourceType)
        return;
    _sourceType = type;
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_VERBOSE,
                       "(%04d) [CompositorProtocolHandler::%s] Source type changed to %s.\n", __LINE__, "setSourceType",
                       type == SOURCE_TYPE_AUDIO_VIDEO ? "AUDIO/VIDEO" : "SLIDESHOW");
    // With nothing shared, or no module, the new type is only remembered for the next share.
    if (_sharedSourceId.empty() || !_module)
        return;
    // The receiver's last notification said it can replace, so the new source takes over the same
    // shared id in a single request.
    if (_canReplace) {
        ReplaceSourceParams params;
        params.sourceID = sourceIDForSourceType(type);
        params.sharedSourceID = _sharedSourceId;
        try {
            _module->replaceSource(params, nullptr);
        } catch (const ModuleError& error) {
            logError("setSourceType", error.what());
        }
        return;
    }
    // Otherwise the source is unshared and shared again. The new share is never fullscreen, even
    // if the old one was.
    removeFromDisplay();
    addToDisplay(false);
}

void CompositorProtocolHandler::setSourceResolution(int width, int height)
{
    // Only stored here; the values are used by the next setupClientSources and startNegotiation.
    _sourceWidth = static_cast<std::uint32_t>(width);
    _sourceHeight = static_cast<std::uint32_t>(height);
}

// Keeps one entry per source type and compares only width and height. Example: with {slideshow
// 1280x720} stored, slideshow 1920x1080 updates the entry and returns true. Slideshow 1280x720
// returns false. Audio/video 1280x720 is appended and returns true. Padding and fullscreen of a
// stored entry are never updated.
bool CompositorProtocolHandler::updateCompositionParams(ComposeParams params)
{
    bool found = false;
    bool changed = false;
    for (auto& entry : _compositions) {
        if (entry.type != params.type)
            continue;
        found = true;
        if (entry.width != params.width || entry.height != params.height) {
            entry.width = params.width;
            entry.height = params.height;
            changed = true;
            break;
        }
    }
    if (!found) {
        _compositions.push_back(params);
        changed = true;
    }
    return changed;
}

void CompositorProtocolHandler::triggerOnResolutionChanged(ComposeParams params)
{
    const bool changed = updateCompositionParams(params);
    // The receiver size is recorded even when the delegate is not told.
    _receiverWidth = params.width;
    _receiverHeight = params.height;
    if (changed && _delegate)
        _delegate->onResolutionChanged(params);
}

void CompositorProtocolHandler::triggerOnSharing(bool sharing, ErrorCodes code)
{
    if (_delegate)
        _delegate->onIsSharing(sharing, code);
}

void CompositorProtocolHandler::triggerOnRecevingKeys(std::string encryptionKey, std::string authenticationKey)
{
    if (_delegate)
        _delegate->onKeysReceived(encryptionKey, authenticationKey);
}

void CompositorProtocolHandler::setupFailed(ErrorCodes)
{
    triggerOnSharing(false, UP_NO_ERROR);
}

void CompositorProtocolHandler::setupSourceReplyEvent(const SetupSourceReply& reply, void*)
{
    // A failed setup goes through setupFailed, which subclasses override.
    if (reply.error) {
        logError("setupSourceReplyEvent", reply.message);
        setupFailed(reply.code);
        return;
    }
    ComposeParams params;
    // Tagged with the current source type so that updateCompositionParams tracks sizes per type.
    params.type = _sourceType;
    params.width = reply.width;
    params.height = reply.height;
    params.horPadding = reply.horPadding;
    params.verPadding = reply.verPadding;
    params.fullscreen = false;
    triggerOnResolutionChanged(params);
}

void CompositorProtocolHandler::shareAnswered(const ReplyMessage& reply, const std::string& sharedSourceId)
{
    // Sharing counts as started only when there is no error and the shared id is non-empty.
    // Otherwise sharing false is reported with the reply's code.
    if (!reply.error && !sharedSourceId.empty()) {
        triggerOnSharing(true, UP_NO_ERROR);
        return;
    }
    logError("shareSourceReplyEvent", reply.message);
    triggerOnSharing(false, reply.code);
}

void CompositorProtocolHandler::shareSourceReplyEvent(const ShareSourceReply& reply, void*)
{
    // Stored even when the reply is an error, which may leave the id empty.
    _sharedSourceId = reply.sharedSourceID;
    shareAnswered(reply, reply.sharedSourceID);
}

void CompositorProtocolHandler::unshareSourceReplyEvent(const ReplyMessage& reply, void*)
{
    // Reported as not sharing whether or not the unshare succeeded.
    if (reply.error)
        logError("unshareSourceReplyEvent", reply.message);
    _sharedSourceId.clear();
    triggerOnSharing(false, UP_NO_ERROR);
}

void CompositorProtocolHandler::replaceSourceReplyEvent(const ReplyMessage& reply, void*)
{
    if (reply.error)
        logError("replaceSourceReplyEvent", reply.message);
}

void CompositorProtocolHandler::showResourceReplyEvent(const ReplyMessage& reply, void*)
{
    if (reply.error)
        logError("showResourceReplyEvent", reply.message);
}

void CompositorProtocolHandler::receiverNotificationEvent(const ReceiverCapabilityParams& params)
{
    // A port of 0 means the receiver gave none, so the default is used.
    _mediaPort = params.mediaPort ? params.mediaPort : ReceiverCapabilityParams::DEFAULT_MEDIA_PORT;
    // Only the keys of the first SALSA20 entry are passed on; other encryption types are ignored.
    for (const auto& entry : params.encryptionTypes) {
        if (entry.type == ENCRYPTION_SALSA20) {
            triggerOnRecevingKeys(entry.encryptionKey, entry.authenticationKey);
            break;
        }
    }
    _canReplace = params.canReplaceSource;
}

void CompositorProtocolHandler::sourcesUnsharedNotificationEvent(const SourcesUnsharedNotificationParams& params)
{
    // Only this handler's own shared id matters; while nothing is shared, every id is ignored.
    for (const auto& id : params.sharedSourcesID) {
        if (!_sharedSourceId.empty() && id == _sharedSourceId) {
            _sharedSourceId.clear();
            triggerOnSharing(false, UP_NO_ERROR);
        }
    }
}

void CompositorProtocolHandler::requestSetupSourceEvent(
    std::shared_ptr<CompositorModuleClient::IncomingCompositorRequest<RequestSetupSourceParams>> request)
{
    // The receiver asks to renegotiate. Only a request for the id currently shared is followed;
    // any other is only logged.
    if (request->getParams().sharedSourceID == _sharedSourceId)
        startNegotiation();
    else
        UPC_LOG(LogWarn, "Unmatched shared source id: %s (is %s)", request->getParams().sharedSourceID.c_str(),
                _sharedSourceId.c_str());
}

// The request is ignored and not answered here.
void CompositorProtocolHandler::requestSourceRequestEvent(
    std::shared_ptr<CompositorModuleClient::IncomingCompositorRequest<RequestSourceParams>>)
{
}

// Later commands then log and return, and the destructor no longer touches the module.
void CompositorProtocolHandler::moduleRemovedEvent()
{
    _module = nullptr;
}

} // namespace unifiedprotocol
