/*
 * Wraps the native receive stream so that its start, stop and pointer events reach the facade, and
 * unhooks it from its client before destruction.
 */
#include "sdk/MyRecvScreenStreamToV2.h"

#include "mirroring/ClientBase.h"
#include "sdk/RecvScreenStreamAll.h"

namespace Reflexon2
{

MyRecvScreenStreamToV2::MyRecvScreenStreamToV2(RecvScreenStreamAll* owner) : m_owner(owner)
{
}

MyRecvScreenStreamToV2::~MyRecvScreenStreamToV2()
{
    {
        // The shared lock keeps m_client from being replaced while this stream is removed from it;
        // the connections are detached only after that.
        std::shared_lock<std::shared_mutex> lock(m_clientLock);
        if (m_client)
            m_client->DisassociateScreenStream(this);
    }
    DetachConnections();
}

bool MyRecvScreenStreamToV2::OnStart(ScreenParamType* param, LayoutActionTypeEnum layout)
{
    return m_owner->OnStart(param, layout);
}

int MyRecvScreenStreamToV2::OnStop()
{
    return m_owner->OnStop();
}

int MyRecvScreenStreamToV2::OnPointerNotification(PointerParamType param)
{
    return m_owner->OnPointerNotification(param);
}

} // namespace Reflexon2
