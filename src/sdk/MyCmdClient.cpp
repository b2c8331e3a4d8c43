/*
 * Subclasses the legacy command client so that the receiver's events reach the first-generation
 * adaptor, and supplies the login cipher. Events that have base handling run CmdClient first and
 * the owner second, while the input commands skip CmdClient and go to the owner alone.
 */
#include "sdk/MyCmdClient.h"

#include "sdk/Aes128Ecb.h"
#include "sdk/FirstGenerationSecrets.h"
#include "sdk/Reflexon2ClientToV1.h"
#include "sdk/SdkResult.h"

namespace Reflexon2
{

MyCmdClient::MyCmdClient(Reflexon2ClientToV1* owner) : m_owner(owner)
{
}

MyCmdClient::~MyCmdClient()
{
    // The engine's threads call the overrides below.
    StopThreads();
}

void MyCmdClient::OnConnectClose()
{
    // The base handles the close before the adaptor is told.
    CmdClient::OnConnectClose();
    m_owner->OnConnectClose();
}

int MyCmdClient::OnStartPlayImage(unsigned char* param)
{
    // The base's result is kept and returned; the owner only receives the raw param.
    const int result = CmdClient::OnStartPlayImage(param);
    m_owner->OnStartPlayImage(param);
    return result;
}

int MyCmdClient::OnStopPlayImage(unsigned char* param)
{
    CmdClient::OnStopPlayImage(param);
    m_owner->OnStopPlayImage(param);
    // Returns 1 whatever the base handler did.
    return 1;
}

int MyCmdClient::OnRefreshScreen(char* body)
{
    const int result = CmdClient::OnRefreshScreen(body);
    m_owner->OnRequestFullFrame();
    return result;
}

void MyCmdClient::OnForwardMessage(int id, unsigned long length, const char* data, std::string& reply)
{
    CmdClient::OnForwardMessage(id, length, data, reply);
    m_owner->OnForwardMessage(id, length, data, reply);
}

int MyCmdClient::OnKeyboardCommand(char* body)
{
    // CmdClient's own handler is not called here; the owner gets the body and -1 is returned.
    m_owner->OnKeyboardCommand(body);
    return -1;
}

int MyCmdClient::OnMouseCommand(char* body)
{
    m_owner->OnMouseCommand(body);
    return -1;
}

void MyCmdClient::OnTouchEvent(unsigned char id, unsigned short x, unsigned short y, unsigned char type)
{
    m_owner->OnTouchEvent(id, x, y, type);
}

// String input is dropped: neither the base nor the owner sees it.
int MyCmdClient::OnStringInput(char*)
{
    return -1;
}

void MyCmdClient::Crypt(int, char* data, unsigned long length)
{
    // Null data returns at once, without logging.
    if (data == nullptr)
        return;
    if (length % 16 != 0)
        SDK_LOG(LOGLEVEL_FATAL, "Encrypt data size is not multiple of 16!!");
    // The key is fetched from the settings on every call, so SetLoginTable applies to the next
    // message.
    Aes128Ecb cipher(FirstGenerationSecrets::Get().LoginKey());
    cipher.EncryptBlocks(reinterpret_cast<unsigned char*>(data), length);
}

} // namespace Reflexon2
