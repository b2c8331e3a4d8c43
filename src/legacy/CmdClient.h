#pragma once

#include "legacy/ProtocolBase.h"

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Command-channel client of first-generation receivers: "plpcmd" frames,
// the ROCK/ROLL keep-alive, login, requests with their answers, receiver
// events with their acknowledgements and the capability predicates.
//
// Threads (see ProtocolBase for the rule that lets any callback close,
// reconnect or destroy the client): requests run on the caller's thread and hold the client's
// request lock until they return (one request on the wire at a time);
// answers and events are read on the network thread; event handlers and
// their acknowledgements run on the dispatcher thread; the keep-alive thread
// probes the receiver and drops it after the alive time-out; a video start
// or seek runs a pre-buffer wait thread.
//
// Lock order: the client's request lock, then the engine's locks. No thread
// joins the pre-buffer wait thread while it holds the request lock, because
// that thread ends with a sound toggle that takes the request lock.
class CmdClient : public ProtocolBase
{
public:
    enum STATUS {
        STATUS_IDLE = 0,
        STATUS_IMAGE_PLAY = 1,
        STATUS_IMAGE_PAUSED = 2,
        STATUS_VIDEO_PLAY = 3,
        STATUS_VIDEO_PAUSED = 4
    };
    enum OSType : unsigned char {};
    enum AppType : unsigned char {};
    enum PointInputType : unsigned char {};

    // The 128-byte self-description of a receiver (discovery answer and
    // connect-to-device answer). Ports are in host order after intake; the
    // version bytes stay big-endian. Texts are fixed-width fields that need
    // not hold a terminator: read them through the accessors.
    struct DevAnnounceType
    {
        char magic[4];
        unsigned char address[4];
        unsigned short firstPort;
        unsigned short imagePort;
        unsigned short thirdPort;
        unsigned short fourthPort;
        char ssid[40];
        char name[12];
        char options[10];
        unsigned char optionByte;
        unsigned char featureBits;
        unsigned char reserved1[8];
        unsigned char version[2];
        unsigned char reserved2[7];
        unsigned char loginCodeFlag;
        char customName[16];
        unsigned char productVersion[4];
        unsigned char productCode;
        unsigned char oemCode;
        unsigned char reserved3[8];

        std::string Ssid() const;
        std::string Name() const;
        std::string CustomName() const;
        unsigned short Version() const;
        bool OffersPartialEncryption() const { return (featureBits & 0x20) != 0; }
        bool OffersFullEncryption() const { return (featureBits & 0x80) != 0; }
    };

    // Capability record (answer 0x81): the 41-byte head with its 16-bit
    // numbers in host order, then the receiver's lists kept uninterpreted.
    struct DeviceCapType
    {
        unsigned short w;
        unsigned short h;
        unsigned char bpp;
        unsigned char unnamed1[3];
        unsigned short iw;
        unsigned short ih;
        unsigned char iabpp;
        unsigned char fbf;
        unsigned char abpp;
        unsigned char cs;
        unsigned char fbf2;
        unsigned char fps;
        unsigned char fbf3;
        unsigned char unnamed2[18];
        unsigned char max_vol;
        unsigned char cur_vol;
        unsigned char unnamed3[2];
        std::vector<unsigned char> codecs;
        unsigned char single;
        std::vector<std::array<unsigned char, 20>> list2;
        std::array<unsigned char, 256> block;
    };

    static constexpr int kAnnounceSize = 128;

    // Record intake of an announcement from the wire: checks the size (and
    // the "KSPP" magic when asked), stores the source address (network
    // order), turns the ports to host order and applies the 294-297 version
    // correction. False when the bytes are not an announcement.
    static bool TakeInAnnounce(const char* data, size_t length, bool checkMagic, in_addr source,
                               DevAnnounceType& record);

    CmdClient();
    ~CmdClient() override;

    // Engine overrides.
    int InitThread(bool noDispatcher) override;
    int CloseConnect() override;
    void OnConnectClose() override;
    void HandleRetVal(unsigned char code, int result) override;
    int OnCustCommand() override;
    void OnPeerAlive() override;
    int HandShake(int descriptor) override;

    // Discovery, connection and login.
    virtual int DeviceDiscover(std::vector<DevAnnounceType>& results, const bool& stop, bool stopAtFirst,
                               unsigned short firstPort, unsigned short lastPort, int seconds, bool localSubnetsOnly);
    virtual int OpenConnect(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds);
    virtual int OpenConnect(in_addr address, const std::vector<unsigned short>& ports, int timeoutSeconds);
    using ProtocolBase::OpenConnect;
    virtual int GetDeviceCap(DeviceCapType& cap);
    virtual int GetDeviceStatus(char* status);
    virtual int Login(const char* user, const char* code);
    virtual int LoginEx(const char* user, const char* code, OSType os, AppType app, PointInputType point, bool sb,
                        unsigned int version, char* productId, bool encrypt);
    virtual int StartPlayImage(unsigned char param);
    virtual int StartPlayAckImage(unsigned char param);
    virtual int StopPlayImage(unsigned char param, bool force);
    virtual int CheckNCC();
    virtual void SetIgnoreNCC(bool ignore);
    virtual bool GetIgnoreNCC();
    virtual int ConnectToDeviceThruIP(DevAnnounceType& record);
    virtual int PausePlayImage(unsigned char param);
    virtual int ChangeValue(const char* name, const char* value, int timeoutSeconds);
    virtual int GetValue(const char* name, std::string& value, int timeoutSeconds);
    virtual int ForwardMessage(int id, unsigned long length, const char* data, std::string& reply, bool noReply);
    virtual int HideScreen(unsigned char param);
    virtual int ClearScreen(unsigned char param, int timeoutSeconds);
    virtual int TestPort(unsigned short port);
    virtual int PlayVideo(unsigned char param1, unsigned char param2, const char* path);
    virtual int RepeatMedia(const char* path);
    virtual int StopVideo(unsigned char param, const char* path, char* extra);
    virtual int PauseVideo(unsigned char param, const char* path);
    virtual int SetVideoVol(unsigned char volume);
    virtual int MuteUnmuteVolume();
    virtual int GetMuteState();
    virtual int SeekVideo(unsigned char param, unsigned long position, const char* path);
    virtual int GetVideoPos();
    virtual int GetVideoDuration();
    virtual int GetSenderCount();
    virtual int SetFrameBuffer(unsigned short& width, unsigned short& height, unsigned char& abpp, unsigned char& cs,
                               bool scale, unsigned char& cd, unsigned short aw, unsigned short ah,
                               unsigned char rotation);
    virtual int SupervisorLogin(const char* password);
    virtual int SetPreBufTime(unsigned short time, bool force, bool extended);
    virtual int SendTouchEvent(unsigned char id, unsigned short x, unsigned short y, unsigned char state);
    virtual int SendMouseEvent(bool left, bool right, bool middle, char dx, char dy, char wheel);
    virtual int SendInputEvent(unsigned short type, unsigned short code, unsigned int value);
    virtual int SetPenAttribute(unsigned char* colour, unsigned char width);
    virtual unsigned short GetPreBufTime();
    virtual int GetKey(char* key);
    virtual int GetStatus();
    virtual void SetStatus(STATUS status);
    virtual void SetAliveTimeout(int seconds);

    // Capability predicates (receiver version and feature bytes).
    virtual bool IsStartPlayAckImage();
    virtual bool IsPreBufDoneNotice();
    virtual bool IsGetVideoPos();
    virtual bool IsGetVideoDuration();
    virtual bool IsFrameBufferChangeable();
    virtual bool IsRemoteDesktop();
    virtual bool IsAudioProjection();
    virtual bool IsSD8623();
    virtual bool IsExtendIbBuf();
    virtual bool IsExtendIbBuf5MB();
    virtual bool IsDXECap();
    virtual bool IsIgnoreSetFbReply();
    virtual bool IsHardwareScaler();
    virtual bool IsIbHandshake();
    virtual bool IsSetPreBufTime();
    virtual bool IsGetKey();
    virtual bool IsKeyboardLed();
    virtual bool IsChangePreBufTime();
    virtual bool IsForwardMessage();
    virtual bool IsFrameBufFPS();
    virtual bool IsAdvancedIbAck();
    virtual bool IsSetPreBufTimeEx();
    virtual unsigned short GetPreBufIbQueueSize();
    virtual bool IsLoginEx();
    virtual bool IsH264Preferred();
    virtual bool IsPausePlayOk();
    virtual bool IsRePlaySplitOk();
    virtual bool IsFullscreenJPEG();
    virtual bool IsDisableCursor();
    virtual bool IsRotation();
    virtual bool IsReuseIbConn();
    virtual bool IsTouchPointInput();
    virtual bool IsSendInputEvent();
    virtual bool IsGetSenderCount();
    virtual bool IsInputInjectionEnabled();
    virtual bool IsForceFullScreen();
    virtual bool IsPersistentIB();
    virtual bool IsLimitedFHD();

    // Receiver events (dispatcher thread). A result of 0..255 is sent back
    // as the acknowledgement value; anything else sends nothing.
    virtual int OnLogin(const char* text);
    virtual int OnStartPlayImage(unsigned char* param);
    virtual int OnStopPlayImage(unsigned char* param);
    virtual int OnPausePlayImage(unsigned char* param);
    virtual int OnChangeValue(const char* name, const char* value);
    virtual int OnDeviceNotice(unsigned char* notice);
    virtual int OnStopVideo(unsigned char param, const char* path, char* extra);
    virtual int OnRefreshScreen(char* body);
    virtual int OnRelayCommand(char* body);
    virtual int OnKeyboardCommand(char* body);
    virtual int OnMouseCommand(char* body);
    virtual void OnTouchEvent(unsigned char id, unsigned short x, unsigned short y, unsigned char state);
    virtual int OnStringInput(char* body);
    virtual void OnForwardMessage(int id, unsigned long length, const char* data, std::string& reply);
    virtual int OnSidebar(unsigned char* param);
    virtual void OnAckError(unsigned char code, int value, int error);
    // Transforms `length` bytes in place (direction 1 enciphers); the
    // adaptor's subclass supplies the cipher.
    virtual void Crypt(int direction, char* data, unsigned long length);
    virtual void OnAliveTick();

    int GetEncryptionMode();
    unsigned short GetReceiverVersion() const { return m_receiverVersion; }
    void InitPreBufThread(int count, bool unmute);

    // Test seam: the alive time-out in seconds is SetAliveTimeout; this
    // reads it back.
    int GetAliveTimeout() const { return m_aliveTimeout; }

protected:
    void StopThreads() override;

    // Kept recursive: every request holds it and calls RequestInto, which
    // takes it too to keep the answer's output alive until the answer is in.
    std::recursive_mutex m_clientRequestLock;

private:
    // Answer readers (network thread, into the request output).
    int Recv1ByteParam(std::string& payload);
    int Recv2ByteParam(std::string& payload);
    int Recv4ByteParam(std::string& payload);
    int RecvDeviceCapParam(std::string& payload);
    int RecvConnectToDeviceThruIPParam(std::string& payload);
    int RecvGetValueParam(std::string& payload);
    int RecvVideoDurationParam(std::string& payload);
    int RecvSetFrameBufferParam(std::string& payload);
    int RecvForwardMessageReplyParam(std::string& payload);

    // Event readers.
    int Recv1ByteData(std::string& payload);
    int Recv7BytesData(std::string& payload);
    int Recv15ByteData(std::string& payload);
    int Recv19BytesData(std::string& payload);
    int Recv80BytesData(std::string& payload);
    int RecvChangeValueData(std::string& payload);
    int RecvStopVideoData(std::string& payload);
    int RecvForwardMessageData(std::string& payload);
    int RecvStringInputData(std::string& payload);

    // Event handler wrappers.
    int OnRefreshScreenImpl(void* body);
    int OnLoginImpl(void* body);
    int OnStartPlayImageImpl(void* body);
    int OnStopPlayImageImpl(void* body);
    int OnPausePlayImageImpl(void* body);
    int OnChangeValueImpl(void* body);
    int OnDeviceNoticeImpl(void* body);
    int OnStopVideoImpl(void* body);
    int OnForwardMessageImpl(void* body);
    int OnSidebarImpl(void* body);
    int OnRelayCommandImpl(void* body);
    int OnKeyboardCommandImpl(void* body);
    int OnMouseCommandImpl(void* body);
    int OnTouchEventImpl(void* body);
    int OnStringInputImpl(void* body);

    void AliveThread(unsigned long long started);
    int RequestInto(void* output, int code, const char* name, const std::string& body, int timeoutSeconds);
    int Request1Byte(int code, const char* name, const std::string& body, int timeoutSeconds, unsigned char& answer);
    int ImagePlayRequest(int code, const char* name, unsigned char param, int newStatus);
    int LocalAddress(unsigned char out[4]);
    int WriteLoginIdentity(std::string& record, const char* user, const char* code);
    static std::string Hex32(const char* field);
    void JoinPreBufThreads();
    void SignalPreBuf();

    unsigned short V() const { return m_receiverVersion; }
    void ReapRetiredPreBufThreads();

    void* m_reqOutput;
    char m_ackHeader[10];
    std::string m_ackExtra;
    std::atomic<unsigned long long> m_lastAliveTime;
    std::atomic<int> m_status;
    std::atomic<bool> m_muted;
    std::atomic<bool> m_ignoreNCC;
    std::mutex m_preBufLock;
    std::condition_variable m_preBufCondition;
    std::atomic<unsigned short> m_receiverVersion;
    std::atomic<unsigned char> m_fbf1;
    std::atomic<unsigned char> m_fbf2;
    std::atomic<unsigned char> m_fbf3;
    std::mutex m_threadLock;
    std::thread m_preBufThread;
    std::vector<std::thread> m_retiredPreBufThreads;
    std::atomic<bool> m_preBufThreadStarted;
    std::atomic<int> m_aliveTimeout;
    std::atomic<unsigned short> m_preBufTime;
    std::atomic<bool> m_preBufDone;
    std::map<int, std::string> m_handshakeBytes;
    std::set<int> m_handshakeProbed;
    std::atomic<bool> m_partialEncryption;
    std::atomic<bool> m_fullEncryption;
    std::atomic<int> m_encryptionMode;
    std::atomic<bool> m_noCipher{false};

    static constexpr int kAliveThread = kFirstSubclassThread;
    // The keep-alive thread looks at the receiver this often and probes it
    // when the last probe is this old; the 4 bytes after a custom prefix
    // must arrive within the read limit.
    static constexpr unsigned long long kAliveTickMs = 900;
    static constexpr unsigned long long kProbeIntervalMs = 3000;
    static constexpr int kPeerWordLimitMs = 5000;
};
