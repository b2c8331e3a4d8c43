#pragma once

#include "common/KSErrorHandler.h"
#include "common/reflexon2/Reflexon2Enums.h"

#include <string>
#include <vector>

namespace Reflexon2
{

class BaseStationProperty;
struct BaseStationCapability;
struct BaseStationStatus;
class ScreenStreamBase;
class SenderProperty;

// The client of one receiver protocol generation, as the SDK's client facade
// drives it. Operations return 0 (or a positive value) on success and a
// negative code on failure, the details kept in the error state. The On*
// operations are the generation's receiver events; they run on the
// generation's own threads.
class Reflexon2ClientBase : public virtual KSErrorHandler
{
public:
    ~Reflexon2ClientBase() override = default;

    virtual int GetPeerStreamID(std::vector<int>& ids) = 0;
    virtual int SetSenderProperty(const SenderProperty* property) = 0;
    virtual int Connect(const char* host, int port, int timeout) = 0;
    virtual int GetBaseStationProperty(BaseStationProperty* property) = 0;
    virtual int GetBaseStationCapability(BaseStationCapability* capability) = 0;
    virtual int Login(const char* user, const char* password) = 0;
    virtual int GetBaseStationStatus(BaseStationStatus* status) = 0;
    virtual int ForwardMessage(int id, unsigned long size, const char* data, std::string& reply) = 0;
    virtual int ForwardMessage(int id, unsigned long size, const char* data) = 0;
    virtual int OpenStream(ScreenStreamBase* stream, int streamId, bool audio, bool video) = 0;
    virtual void Disconnect() = 0;
    // True exactly while a connect attempt of this client runs.
    virtual bool IsConnecting() = 0;
    virtual bool IsConnected() = 0;
    virtual int GetProtocolType() = 0;
    virtual void SendThumbnail(unsigned, unsigned, unsigned, unsigned char*) { }
    virtual void OnThumbnailRegistered(bool, unsigned, unsigned, unsigned) { }
    virtual int CheckModerationMode() const { return -1; }
    // The moderation identifier; null when there is none.
    virtual const char* StartModeration() { return nullptr; }
    virtual void StopModeration(const char*) { }
    virtual void OnModerationStateChanged(bool) { }
    // True when the owner opened the stream the receiver asked for.
    virtual bool OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video) = 0;
    virtual void OnConnectClose() = 0;
    virtual void OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply) = 0;
};

} // namespace Reflexon2
