/*
 * Connects the whiteboard module client to the facade. The constructor makes this handler the
 * client's event listener and the destructor detaches it, so the client is never left pointing at
 * a freed handler. Requests go out through startSendingFile. Events come back through the event
 * methods, which pass them to the delegate.
 */
#include "unifiedclient/WhiteBoardModuleHandler.h"

#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedclient/ClientLog.h"

#include <cstdio>

namespace unifiedprotocol
{

WhiteBoardModuleHandler::WhiteBoardModuleHandler(Platform* platform, WhiteBoardModuleClient* client)
    : _platform(platform), _client(client)
{
    if (_client)
        _client->setEventListener(this);
}

WhiteBoardModuleHandler::~WhiteBoardModuleHandler()
{
    if (_client)
        _client->setEventListener(nullptr);
}

void WhiteBoardModuleHandler::startSendingFile(const StartSendingFileParams& params, void* context)
{
    if (!_client) {
        UPC_LOG(LogError, "[WhiteBoardModuleHandler] %s error: Module is null!", "startSendingFile");
        return;
    }
    // Only a ModuleError is caught here. It is logged and not rethrown, so the caller gets no sign
    // that the request failed. Any other exception type still propagates.
    try {
        _client->startSendingFile(params, context);
    } catch (const ModuleError& error) {
        UPC_LOG(LogError, "[WhiteBoardModuleHandler] %s error: %s", "startSendingFile", error.what());
    }
}

void WhiteBoardModuleHandler::startSendingFileReplyEvent(const StartSendingFileReplyParams& reply, void* context)
{
    // An error reply is only logged. The delegate receives only replies without the error flag.
    if (reply.error) {
        UPC_LOG(LogError, "[WhiteBoardModuleHandler] %s error: (%d) %s", "startSendingFileReplyEvent",
                static_cast<int>(reply.code), reply.message.c_str());
        return;
    }
    if (!_delegate) {
        UPC_LOG(LogWarn, "[WhiteBoardModuleHandler] %s error: Delegate not set!", "startSendingFileReplyEvent");
        return;
    }
    _delegate->onStartSendingFileReplyEvent(reply, context);
}

void WhiteBoardModuleHandler::moduleRemovedEvent()
{
    // Clearing the pointer makes later startSendingFile calls log and return. It also stops the
    // destructor from calling into the removed client.
    _client = nullptr;
}

void WhiteBoardModuleHandler::fileAvailableNotificationEvent(const FileAvailableNotificationParams& params)
{
    if (!_delegate) {
        UPC_LOG(LogWarn, "[WhiteBoardModuleHandler] %s error: Delegate not set!", "fileAvailableNotificationEvent");
        return;
    }
    _delegate->onFileAvailableNotificationEvent(params);
}

void WhiteBoardModuleHandler::fileRemovedNotificationEvent(const FileRemovedNotificationParams& params)
{
    if (!_delegate) {
        UPC_LOG(LogWarn, "[WhiteBoardModuleHandler] %s error: Delegate not set!", "fileRemovedNotificationEvent");
        return;
    }
    _delegate->onFileRemovedNotificationEvent(params);
}

} // namespace unifiedprotocol
