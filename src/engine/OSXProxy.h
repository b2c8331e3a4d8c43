#pragma once

#include <QString>

#include <mutex>
#include <vector>

class ClientEngineBase;

// What the engine needs of the proximity detector: scanning on and off.
class NearcueScanner
{
public:
    virtual ~NearcueScanner() = default;
    // True when the request was taken.
    virtual bool scanForNearcueService(bool on) = 0;
};

// Sits between the proximity detector and the engine: the detector reports
// the closest receiver here, on its own thread, and the proxy hands it to the
// engine of the most recently built client that still lives. A client's
// engine leaves the proxy before it is destroyed, and a report in progress
// finishes first, so no report reaches a destroyed engine.
class OSXProxy
{
public:
    static OSXProxy& getInstance();

    void addClientEngine(ClientEngineBase* engine);
    // Waits for a report that is being delivered to this engine.
    void removeClientEngine(ClientEngineBase* engine);
    ClientEngineBase* mClientEngine() const;

    // The detector; not owned. Null until the proximity detector is wired.
    void setNearcueHandler(NearcueScanner* handler);
    NearcueScanner* nearcueHandler() const;

    // The detector's report of the closest receiver; dropped while no engine is there.
    void nearcueClosestItemDidChange(const QString& receiverName, const QString& ipAddress);

private:
    OSXProxy() = default;
    mutable std::mutex mLock;
    std::vector<ClientEngineBase*> mEngines;
    NearcueScanner* mNearcueHandler = nullptr;
};
