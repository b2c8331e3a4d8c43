#pragma once

#include <string>

namespace unifiedprotocol
{

class JsonMessage;
class Platform;
class Protocol;

// Owns the methods of one prefix ("compositor" of "compositor.shareSource").
// The engine routes requests and notifications of that prefix, the replies to
// the module's own requests and the module's timers to it.
class Module
{
public:
    Module(Platform* platform, Protocol* protocol) : _platform(platform), _protocol(protocol) { }
    virtual ~Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // A reply to a request this module sent; method is that request's method.
    virtual void handleResponse(std::string method, JsonMessage& reply, void* context) = 0;
    virtual void handleMessage(JsonMessage& message) = 0;
    virtual void handleMessage(JsonMessage& message, char* binary, unsigned length) = 0;
    virtual void timerEvent(int) { }

    Platform* getPlatform() const { return _platform; }
    Protocol* getProtocol() const { return _protocol; }

protected:
    // Only for ExtensionModule().
    Module() = default;

    Platform* _platform = nullptr;
    Protocol* _protocol = nullptr;
};

} // namespace unifiedprotocol
