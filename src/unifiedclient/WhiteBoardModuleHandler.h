/*
 * Declares the whiteboard adaptor. While both objects exist, it is the client's event listener and
 * forwards each event to one delegate.
 */
#pragma once

#include "unifiedprotocol/whiteboard/WhiteBoardModuleClient.h"
#include "unifiedprotocol/whiteboard/WhiteBoardParams.h"

namespace unifiedprotocol
{

class Platform;

// The whiteboard module in the client role: file offers, removals and the
// answer to a file request go to the facade.
class WhiteBoardModuleHandler : public WhiteBoardModuleClient::WhiteBoardModuleClientEventListener
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void onStartSendingFileReplyEvent(const StartSendingFileReplyParams& reply, void* context) = 0;
        virtual void onFileAvailableNotificationEvent(const FileAvailableNotificationParams& params) = 0;
        virtual void onFileRemovedNotificationEvent(const FileRemovedNotificationParams& params) = 0;
    };

    WhiteBoardModuleHandler(Platform* platform, WhiteBoardModuleClient* client);
    ~WhiteBoardModuleHandler() override;

    void startSendingFileReplyEvent(const StartSendingFileReplyParams& reply, void* context) override;
    void moduleRemovedEvent() override;
    void fileAvailableNotificationEvent(const FileAvailableNotificationParams& params) override;
    void fileRemovedNotificationEvent(const FileRemovedNotificationParams& params) override;

    // The delegate is not a constructor argument. Until it is set, each incoming event is logged
    // as a warning and dropped.
    void setDelegate(Delegate* delegate) { _delegate = delegate; }
    void startSendingFile(const StartSendingFileParams& params, void* context);

private:
    Delegate* _delegate = nullptr;
    [[maybe_unused]] Platform* _platform;
    // Not owned. It is set to null by moduleRemovedEvent, and from then on requests only log an
    // error.
    WhiteBoardModuleClient* _client;
};

} // namespace unifiedprotocol
