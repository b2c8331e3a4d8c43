/*
 * Declares the receiver-role whiteboard module, the request object handed to the application and
 * the listener that receives it. A request answers through its issuing module, reached by a
 * ModuleLink.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/core/ModuleLink.h"
#include "unifiedprotocol/whiteboard/WhiteBoardParams.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace unifiedprotocol
{

// The whiteboard module, receiver role: announces offered and withdrawn files
// and hands each file request to the application, which answers with the
// resource identifier under which it delivers the file.
class WhiteBoardModuleServer : public Module, public WhiteBoardWire
{
public:
    // Shared with the application; id is cleared after the first successful answer.
    class IncomingStartSendingFile
    {
    public:
        IncomingStartSendingFile(const StartSendingFileParams& params, const ModuleLink<WhiteBoardModuleServer>& module,
                                 const JsonRpcID& id);
        // Throws InvalidOperationError when the request was answered or the module is gone,
        // ParameterNotConfiguredError on an empty resourceID, and JsonError when the send fails.
        void sendReply(std::string& resourceID);
        void sendError(const ErrorCodes& code);

        StartSendingFileParams params;
        JsonRpcID id;

    private:
        WhiteBoardModuleServer* answerable(const char* operation);
        ModuleLink<WhiteBoardModuleServer> _module;
    };

    class WhiteBoardModuleServerEventListener
    {
    public:
        virtual ~WhiteBoardModuleServerEventListener() = default;
        // The application may answer inside this call or keep the pointer and answer later.
        virtual void startSendingFileRequestEvent(std::shared_ptr<IncomingStartSendingFile> request) = 0;
        virtual void moduleRemovedEvent() = 0;
    };

    WhiteBoardModuleServer(Platform* platform, Protocol* protocol);
    ~WhiteBoardModuleServer() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    void setEventListener(WhiteBoardModuleServerEventListener* listener);
    virtual WhiteBoardModuleServerEventListener* getEventListener() const { return _serverEventListener; }
    virtual void sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id);
    // A failed send is only logged: an offer has nobody to report to.
    virtual void sendFileAvailableNotification(const FileAvailableNotificationParams& params);
    // Same rule as the offer: an empty fileID throws, and a failed send is only logged.
    virtual void sendFileRemovedNotification(const FileRemovedNotificationParams& params);
    // Called directly rather than through sendReply, it leaves the request's id set.
    virtual void startSendingFileReply(IncomingStartSendingFile* request, std::string& resourceID);

protected:
    virtual void handleNotification(const JsonMessage& message, char* binary, const unsigned& length);
    virtual void handleRequest(const JsonMessage& message);
    virtual void handleStartSendingFileRequest(const JsonMessage& message);

private:
    void announce(const std::string& method, const Json::Value& params, const char* operation);

    // The destructor releases this block before notifying the listener.
    std::shared_ptr<WhiteBoardModuleServer*> _anchor;
    WhiteBoardModuleServerEventListener* _serverEventListener = nullptr;
};

} // namespace unifiedprotocol
