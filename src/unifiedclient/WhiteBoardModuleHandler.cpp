#include "unifiedclient/WhiteBoardModuleHandler.h"

#include "common/unifiedprotocol/ModuleError.h"

#include <cstdio>

namespace unifiedprotocol {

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
        std::fprintf(stderr, "[E] [WhiteBoardModuleHandler] %s error: Module is null!\n", "startSendingFile");
        return;
    }
    try {
        _client->startSendingFile(params, context);
    } catch (const ModuleError& error) {
        std::fprintf(stderr, "[E] [WhiteBoardModuleHandler] %s error: %s\n", "startSendingFile", error.what());
    }
}

void WhiteBoardModuleHandler::startSendingFileReplyEvent(const StartSendingFileReplyParams& reply, void* context)
{
    if (reply.error) {
        std::fprintf(stderr, "[E] [WhiteBoardModuleHandler] %s error: (%d) %s\n", "startSendingFileReplyEvent",
                     static_cast<int>(reply.code), reply.message.c_str());
        std::fflush(stderr);
        return;
    }
    if (!_delegate) {
        std::fprintf(stderr, "[W] [WhiteBoardModuleHandler] %s error: Delegate not set!\n", "startSendingFileReplyEvent");
        return;
    }
    _delegate->onStartSendingFileReplyEvent(reply, context);
}

void WhiteBoardModuleHandler::moduleRemovedEvent()
{
    _client = nullptr;
}

void WhiteBoardModuleHandler::fileAvailableNotificationEvent(const FileAvailableNotificationParams& params)
{
    if (!_delegate) {
        std::fprintf(stderr, "[W] [WhiteBoardModuleHandler] %s error: Delegate not set!\n", "fileAvailableNotificationEvent");
        return;
    }
    _delegate->onFileAvailableNotificationEvent(params);
}

void WhiteBoardModuleHandler::fileRemovedNotificationEvent(const FileRemovedNotificationParams& params)
{
    if (!_delegate) {
        std::fprintf(stderr, "[W] [WhiteBoardModuleHandler] %s error: Delegate not set!\n", "fileRemovedNotificationEvent");
        return;
    }
    _delegate->onFileRemovedNotificationEvent(params);
}

} // namespace unifiedprotocol
