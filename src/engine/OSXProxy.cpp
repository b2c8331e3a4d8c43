/*
 * Keeps the registered client engines and the proximity detector in one process-wide object, with
 * all of its state under one mutex. Engines are appended as clients are built and removed by
 * pointer, so the newest engine still registered sits at the back and receives the reports. A
 * report is turned into the registry's Device for its address, named when it carries a name, and
 * delivered while the mutex is held.
 */
#include "engine/OSXProxy.h"

#include "engine/ClientEngineBase.h"
#include "engine/EngineLog.h"
#include "engine/KSNearcueHandler.h"
#include "engine/KSNearcueItem.h"

#include <algorithm>

OSXProxy& OSXProxy::getInstance()
{
    // A function-local static, built on first use with initialization the language makes
    // thread-safe.
    static OSXProxy proxy;
    return proxy;
}

void OSXProxy::addClientEngine(ClientEngineBase* engine)
{
    std::lock_guard<std::mutex> guard(mLock);
    mEngines.push_back(engine);
}

void OSXProxy::removeClientEngine(ClientEngineBase* engine)
{
    std::lock_guard<std::mutex> guard(mLock);
    // Erase-remove takes out every copy of the pointer, and an unknown pointer changes nothing.
    // This blocks on the mutex while a report is being delivered.
    mEngines.erase(std::remove(mEngines.begin(), mEngines.end(), engine), mEngines.end());
}

ClientEngineBase* OSXProxy::mClientEngine() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mEngines.empty() ? nullptr : mEngines.back();
}

void OSXProxy::setNearcueHandler(KSNearcueHandler* handler)
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Setting the same handler again returns before setDelegate, so the delegate is set once
        // per change.
        if (mNearcueHandler == handler)
            return;
        mNearcueHandler = handler;
    }
    // setDelegate runs outside the lock; a null handler only clears the pointer and leaves the old
    // handler untouched.
    if (handler)
        handler->setDelegate(this);
}

KSNearcueHandler* OSXProxy::nearcueHandler() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mNearcueHandler;
}

void OSXProxy::nearcueClosestItemDidChange(const std::shared_ptr<KSNearcueItem>& item)
{
    // Null: the closest receiver went away; there is nothing to offer.
    if (item)
        nearcueClosestItemDidChange(item->receiverName(), item->ipAddress());
}

void OSXProxy::nearcueClosestItemDidChange(const QString& receiverName, const QString& ipAddress)
{
    ENGINE_LOG(LogDebug) << "closest device found.";
    // Held while the engine is called, so its client cannot go meanwhile.
    std::lock_guard<std::mutex> guard(mLock);
    if (mEngines.empty())
        return;
    // The registry's device outlives the report, whoever takes it or not.
    Device* device = ClientEngineBase::deviceFor(ipAddress);
    // An empty name keeps whatever name the device already has.
    if (!receiverName.isEmpty())
        device->setName(receiverName);
    mEngines.back()->closestNearcue(device);
}
