#pragma once

#include "common/reflexon2/Reflexon2ClientBase.h"
#include "common/reflexon2/SenderProperty.h"
#include "legacy/CmdClient.h"
#include "sdk/discovery/DiscoveryCallback.h"

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace Reflexon2
{

class MyCmdClient;
class SendScreenStreamToV1;

// Image-payload encryption agreed at a first-generation login.
enum RFX1EncryptionMode : int {
    RFX1_ENCRYPTION_NONE = 0,
    RFX1_ENCRYPTION_PARTIAL = 1,
    RFX1_ENCRYPTION_FULL = 2,
};

// A first-generation receiver (protocol type 10) behind the SDK's client
// interface, on the legacy command client: connect, login, the receiver's
// records, forwarded messages, and the receiver's image-play requests routed
// to the bound send stream. The facade's subclass adds the connecting flag.
class Reflexon2ClientToV1 : public Reflexon2ClientBase
{
public:
    Reflexon2ClientToV1();
    ~Reflexon2ClientToV1() override;

    void SetLogger(Logger* logger) override;

    int GetPeerStreamID(std::vector<int>& ids) override;
    int SetSenderProperty(const SenderProperty* property) override;
    int Connect(const char* host, int port, int timeout) override;
    int GetBaseStationProperty(BaseStationProperty* property) override;
    int GetBaseStationCapability(BaseStationCapability* capability) override;
    int Login(const char* user, const char* code) override;
    int GetBaseStationStatus(BaseStationStatus* status) override;
    int ForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;
    int ForwardMessage(int id, unsigned long size, const char* data) override;
    int OpenStream(ScreenStreamBase* stream, int streamId, bool audio, bool video) override;
    void Disconnect() override;
    bool IsConnected() override;
    int GetProtocolType() override;
    bool OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video) override;
    void OnConnectClose() override;
    void OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;

    virtual int OnStartPlayImage(unsigned char* data);
    virtual int OnStopPlayImage(unsigned char* data);
    virtual bool CanDevDecode(VIDEO_CODEC_FORMAT codec);
    int OnRequestFullFrame();

    // The receiver's remote input (dispatcher thread), handed to the bound
    // stream: keyboard event 0xF1 (19 bytes, little-endian fields), mouse
    // event 0xF2, touch event 0xF3, string input 0xF5 (ignored).
    int OnKeyboardCommand(char* body);
    int OnMouseCommand(char* body);
    void OnTouchEvent(unsigned char id, unsigned short x, unsigned short y, unsigned char type);
    int OnStringInput(char* body);
    // Sends the three keyboard-LED frames (code 0xF4) on the command channel.
    void SendLEDState();
    void UpdateLEDState(short& num, short& caps, short& scroll);

    // Broadcast discovery of first-generation receivers (one at a time in
    // the process): 0, or -999 while one runs.
    static int StartDiscovery(DiscoveryCallback callback, void* context);
    static void StopDiscovery();
    // Whether a first-generation receiver answers the command handshake on
    // 443, 3268, 389 or `port`; `timeoutMs` in milliseconds.
    static bool IsThisProtocol(const char* host, unsigned short port, unsigned long timeoutMs);

    // For the bound send stream.
    CmdClient& Command();
    in_addr ReceiverAddress() const;
    CmdClient::DevAnnounceType Announcement();
    CmdClient::DeviceCapType Capability();
    // Asks the receiver for its capability record again and keeps it.
    int RefreshCapability();
    std::string ReceiverKey();
    RFX1EncryptionMode EncryptionMode() const { return m_encryptionMode.load(); }
    // Called by the bound stream's CloseStream.
    void UnbindStream(SendScreenStreamToV1* stream);
    // Test seam: the length of one protocol second of the command client.
    void SetSecondLength(int ms);

private:
    std::unique_ptr<MyCmdClient> m_cmd;
    std::mutex m_lock; // guards the records below
    SenderProperty m_sender;
    std::string m_userName;
    CmdClient::DevAnnounceType m_announce{};
    CmdClient::DeviceCapType m_cap{};
    char m_key[4] = {0, 0, 0, 0};
    std::atomic<SendScreenStreamToV1*> m_stream{nullptr};
    std::atomic<in_addr_t> m_address{0};
    std::atomic<bool> m_connected{false};
    // The command channel is being opened; a Disconnect from another thread
    // cancels it.
    std::atomic<bool> m_opening{false};
    std::atomic<bool> m_cancelConnect{false};
    std::atomic<bool> m_autoLoginPending{false};
    std::atomic<RFX1EncryptionMode> m_encryptionMode{RFX1_ENCRYPTION_NONE};
    // Absolute pointer pairing: the last x and y, and the axis of the last
    // event (2 while waiting for the first axis of a pair). Dispatcher
    // thread only.
    unsigned short m_pointerX = 0;
    unsigned short m_pointerY = 0;
    int m_pointerAxisState = 2;
};

} // namespace Reflexon2
