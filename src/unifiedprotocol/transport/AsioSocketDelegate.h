#pragma once

#include <string>

// Receives the events of an AsioSocket. Called on the thread that runs the
// socket operation, never while the socket's operation lock is held.
class AsioSocketDelegate
{
public:
    virtual ~AsioSocketDelegate() = default;
    virtual void onSocketConnect() = 0;
    virtual void onSocketDisconnect(std::string reason) = 0;
};
