/*
 * Every setter runs only on the object's own thread: called from elsewhere it is posted to the
 * mailbox and runs again there. Sharing type and stream state are coupled. Any sharing type other
 * than SHARE_NONE starts the stream, and a stopped stream clears the sharing type.
 */
#include "engine/ClientInfo.h"

#include <QThread>

template <typename F>
bool ClientInfo::onOwnThread(F&& queued)
{
    if (QThread::currentThread() == thread())
        return true;
    mMailbox.post(std::forward<F>(queued));
    return false;
}

void ClientInfo::setSharingType(SharingType type)
{
    if (!onOwnThread([this, type] { setSharingType(type); }))
        return;
    if (type == mSharingType)
        return;
    mSharingType = type;
    Q_EMIT sharingTypeChanged();
    // Setting SCREEN_MIRROR while it is SHARE_NONE emits both signals: first the type, then
    // setStreamState(STREAM_START). The equality checks and the one-way triggers keep these two
    // setters from calling each other forever.
    if (mSharingType != SHARE_NONE)
        setStreamState(STREAM_START);
}

void ClientInfo::setStreamState(StreamState state)
{
    if (!onOwnThread([this, state] { setStreamState(state); }))
        return;
    if (state == mStreamState)
        return;
    mStreamState = state;
    Q_EMIT streamStateChanged();
    if (mStreamState == STREAM_STOP)
        setSharingType(SHARE_NONE);
}

void ClientInfo::setLayoutType(LayoutType type)
{
    if (!onOwnThread([this, type] { setLayoutType(type); }))
        return;
    if (type == mLayoutType)
        return;
    mLayoutType = type;
    Q_EMIT layoutTypeChanged();
}

void ClientInfo::setVideoProgress(int progress)
{
    if (!onOwnThread([this, progress] { setVideoProgress(progress); }))
        return;
    if (progress == mVideoProgress)
        return;
    mVideoProgress = progress;
    Q_EMIT videoProgressChanged();
}
