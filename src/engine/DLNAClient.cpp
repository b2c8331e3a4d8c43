/*
 * Delivers the renderer's stop to the engine under mEngineLock, which detachEngine also takes, so
 * the pointer cannot be cleared while a stop is delivered.
 */
#include "engine/DLNAClient.h"

#include "engine/ClientEngineBase.h"

void DLNAClient::OnStop(int)
{
    std::lock_guard<std::mutex> guard(mEngineLock);
    if (mEngine)
        mEngine->setDlnaPlayingState(ClientInfo::STREAM_STOP);
}

void DLNAClient::detachEngine()
{
    std::lock_guard<std::mutex> guard(mEngineLock);
    mEngine = nullptr;
}
