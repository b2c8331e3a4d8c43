/*
 * Declares the sender-role whiteboard module and the listener interface through which it reports
 * replies, offered and withdrawn files, and its own removal. The module raises these events from
 * its protected handlers.
 */
#pragma once

#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/whiteboard/WhiteBoardParams.h"

#include <string>

namespace unifiedprotocol
{

// The whiteboard module, sender role: passes the receiver's file offers and
// withdrawals to the application and asks for one offered file, whose bytes
// then arrive through the resource module under the identifier of the reply.
class WhiteBoardModuleClient : public Module, public WhiteBoardWire
{
public:
    // Implemented by the application; the module keeps only a raw pointer.
    class WhiteBoardModuleClientEventListener
    {
    public:
        // Carries either a result's resourceID or an error reply's fields, together with the
        // context handleResponse received.
        virtual void startSendingFileReplyEvent(const StartSendingFileReplyParams& reply, void* context) = 0;
        // Raised from the module's destructor, which logs and swallows anything it throws.
        virtual void moduleRemovedEvent() = 0;
        virtual ~WhiteBoardModuleClientEventListener() = default;
        virtual void fileAvailableNotificationEvent(const FileAvailableNotificationParams& params) = 0;
        virtual void fileRemovedNotificationEvent(const FileRemovedNotificationParams& params) = 0;
    };

    WhiteBoardModuleClient(Platform* platform, Protocol* protocol);
    ~WhiteBoardModuleClient() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    virtual void setEventListener(WhiteBoardModuleClientEventListener* listener);
    virtual WhiteBoardModuleClientEventListener* getEventListener() const { return _clientEventListener; }
    // Throws if no listener is set or fileID is empty; the answer comes back through
    // startSendingFileReplyEvent.
    virtual void startSendingFile(const StartSendingFileParams& params, void* context);

protected:
    virtual void handleNotification(const JsonMessage& message, char* binary, const unsigned& length);
    virtual void handleRequest(const JsonMessage& message, char* binary, unsigned length);
    virtual void handleStartSendingFileReply(const JsonMessage& reply, void* context);
    virtual void parseErrorReply(const JsonMessage& reply, ReplyMessage& out);
    virtual void validateEventListener();
    virtual void handleFileAvailableNotification(const JsonMessage& message);
    virtual void handleFileRemovedNotification(const JsonMessage& message);

private:
    // Null until setEventListener. Each event path except the destructor checks it through
    // getEventListener and throws ListenerNotConfiguredError when it is unset.
    WhiteBoardModuleClientEventListener* _clientEventListener = nullptr;
};

} // namespace unifiedprotocol
