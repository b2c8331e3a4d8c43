/*
 * Adapts the compositor handler to version 1.1, where the receiver reports each source's state
 * itself. Share success is no longer reported from the share reply. Instead,
 * sourceStateNotificationEvent feeds triggerDisplayStateChange, which compares with _lastState and
 * tells the V1_1 delegate only of changes and errors. Thumbnail registration requests are passed
 * to the delegate, and sendThumbnail sends a thumbnail for the current source.
 */
#include "unifiedclient/CompositorProtocolHandlerV1_1.h"

#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedclient/ClientLog.h"
#include "unifiedclient/UPTypes.h"
#include "unifiedprotocol/core/Platform.h"

#include <cstdio>

namespace unifiedprotocol
{

// The same module is kept twice: the base uses it as a plain compositor client, and _module11
// holds it for the 1.1 thumbnail call.
CompositorProtocolHandlerV1_1::CompositorProtocolHandlerV1_1(Platform* platform, CompositorModuleClientV1_1* module)
    : CompositorProtocolHandler(platform, module), _module11(module)
{
}

void CompositorProtocolHandlerV1_1::setDelegate(Delegate* delegate)
{
    CompositorProtocolHandler::setDelegate(delegate);
    // Null when the delegate does not implement DelegateV1_1. State and thumbnail callbacks are
    // then skipped, while base callbacks still arrive.
    _delegate11 = dynamic_cast<DelegateV1_1*>(delegate);
}

// Any id other than "1" or "2", including an empty one, is logged and treated as the slideshow.
SourceType CompositorProtocolHandlerV1_1::sourceTypeFromSourceId(const std::string& id)
{
    if (id == SLIDESHOW_SOURCE_ID)
        return SOURCE_TYPE_SLIDE_SHOW;
    if (id == STREAM_SOURCE_ID)
        return SOURCE_TYPE_AUDIO_VIDEO;
    UPC_LOG(LogWarn, "%s:%d Unknown source id: %s", "sourceTypeFromSourceId", __LINE__, id.c_str());
    return SOURCE_TYPE_SLIDE_SHOW;
}

void CompositorProtocolHandlerV1_1::triggerDisplayStateChange(std::string id, SourceState state, ErrorCodes code)
{
    const SourceType type = sourceTypeFromSourceId(id);
    // Reported when the state changed or an error came with it. Example: with last state visible,
    // a visible notification with no error is silent, while connected with an error code is
    // reported even if already connected.
    const bool changed = state != _lastState;
    _lastState = state;
    if (_delegate11 && (code != UP_NO_ERROR || changed))
        _delegate11->onSourceStateChanged(type, state, code);
}

void CompositorProtocolHandlerV1_1::triggerOnSharing(bool sharing, ErrorCodes code)
{
    // Records the state first, so a following notification with the same state is not reported
    // twice.
    _lastState = sharing ? SOURCE_STATE_VISIBLE : SOURCE_STATE_CONNECTED;
    CompositorProtocolHandler::triggerOnSharing(sharing, code);
}

void CompositorProtocolHandlerV1_1::setupFailed(ErrorCodes)
{
    triggerDisplayStateChange(_sharedSourceId, SOURCE_STATE_CONNECTED, UP_NO_ERROR);
}

void CompositorProtocolHandlerV1_1::shareAnswered(const ReplyMessage& reply, const std::string& sharedSourceId)
{
    // A successful share stays silent here; the visible state arrives later as a source state
    // notification.
    if (!reply.error && !sharedSourceId.empty())
        return;
    logError("shareSourceReplyEvent", reply.message);
    triggerDisplayStateChange(sharedSourceId, SOURCE_STATE_CONNECTED, reply.code);
}

void CompositorProtocolHandlerV1_1::setupSourceReplyEvent(const SetupSourceReply& reply, void* context)
{
    CompositorProtocolHandler::setupSourceReplyEvent(reply, context);
}

void CompositorProtocolHandlerV1_1::shareSourceReplyEvent(const ShareSourceReplyV1_1& reply, void*)
{
    _sharedSourceId = reply.sharedSourceID;
    shareAnswered(reply, reply.sharedSourceID);
}

void CompositorProtocolHandlerV1_1::sendThumbnail(ThumbnailNotificationParams& params, unsigned long long size,
                                                  char* data)
{
    if (!_module11) {
        UPC_LOG(LogError, "%s:%d Compositor module is null!", "sendThumbnail", __LINE__);
        return;
    }
    // Overwrites any source id the caller set with the source of the current type.
    params.sourceID = sourceIDForSourceType(_sourceType);
    try {
        _module11->sendThumbnail(params, static_cast<unsigned>(size), data);
    } catch (const ModuleError& error) {
        logError("sendThumbnail", error.what());
    }
}

void CompositorProtocolHandlerV1_1::sourceLayoutNotificationEvent(const SourceLayoutNotificationParams&)
{
}

void CompositorProtocolHandlerV1_1::sourceStateNotificationEvent(const SourceStateNotificationParams& params)
{
    triggerDisplayStateChange(params.sourceID, params.sourceState, UP_NO_ERROR);
}

void CompositorProtocolHandlerV1_1::registerSourceForThumbnailsRequestEvent(
    std::shared_ptr<CompositorModuleClientV1_1::IncomingCompositorRequestV1_1<RegisterSourceForThumbnailParams>>
        request)
{
    if (_delegate11)
        _delegate11->onThumbnailRegistery(true, request->getParams());
}

void CompositorProtocolHandlerV1_1::unregisterSourceForThumbnailsRequestEvent(
    std::shared_ptr<CompositorModuleClientV1_1::IncomingCompositorRequestV1_1<UnRegisterSourceForThumbnailParams>>
        request)
{
    // The registration callback is reused for unregistering, with only the source id filled in.
    RegisterSourceForThumbnailParams params;
    params.sourceID = request->getParams().sourceID;
    if (_delegate11)
        _delegate11->onThumbnailRegistery(false, params);
}

} // namespace unifiedprotocol
