#pragma once

#include "engine/KSNearcueHandlerDelegate.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class ClientEngineBase;
class KSNearcueHandler;
class KSNearcueItem;

// Sits between the proximity detector and the engine: the detector reports
// the closest receiver here, on its own thread, and the proxy hands it to the
// engine of the most recently built client that still lives. A client's
// engine leaves the proxy before it is destroyed, and a report in progress
// finishes first, so no report reaches a destroyed engine.
class OSXProxy : public KSNearcueHandlerDelegate
{
public:
    static OSXProxy& getInstance();

    void addClientEngine(ClientEngineBase* engine);
    // Waits for a report that is being delivered to this engine.
    void removeClientEngine(ClientEngineBase* engine);
    ClientEngineBase* mClientEngine() const;

    // The detector; not owned. The proxy becomes its delegate.
    void setNearcueHandler(KSNearcueHandler* handler);
    KSNearcueHandler* nearcueHandler() const;

    // The detector's report of the closest receiver; dropped while no engine is there.
    void nearcueClosestItemDidChange(const std::shared_ptr<KSNearcueItem>& item) override;
    void nearcueClosestItemDidChange(const QString& receiverName, const QString& ipAddress);

private:
    OSXProxy() = default;
    ~OSXProxy() override = default;
    mutable std::mutex mLock;
    std::vector<ClientEngineBase*> mEngines;
    KSNearcueHandler* mNearcueHandler = nullptr;
};
