#pragma once

#include "unifiedprotocol/core/Channel.h"
#include "unifiedprotocol/core/PlatformEventListener.h"
#include "unifiedprotocol/transport/AsioSocketDelegate.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class AsioSocket;

namespace unifiedprotocol
{

class Platform;

// The byte channel over TCP: TLS for the control channel (secure), plain TCP
// for the media channels. Every operation blocks on the caller's thread up to
// its deadline; listener events are raised from inside the caller's call.
// The channel can record every plain byte it sends and receives, for the PIN
// method's transcript MACs.
class NetworkedChannel : public Channel, public AsioSocketDelegate, public PlatformEventListener
{
public:
    static constexpr int DEFAULT_CONNECTION_TIMEOUT_SECONDS = 10;
    static constexpr int IO_TIMEOUT_SECONDS = 5;

    NetworkedChannel(Platform* platform, unsigned char channelId, bool secure);
    ~NetworkedChannel() override;

    void connect() override;
    void disconnect() override;
    bool isClient() override;
    int writeData(const char* data, int length) override;
    int getBytesAvailable() const override;
    int read(char* buffer, int length) override;

    void onSocketConnect() override;
    virtual void onSocketReadyToRead();
    void onSocketDisconnect(std::string reason) override;
    virtual void onSocketEncrypted();
    void timerEvent(int id, void* context) override;

    // A numeric IPv4 or IPv6 address; an empty host or a port <= 0 changes nothing.
    void setTargetHost(std::string host, int port);
    // Seconds; 0 changes nothing.
    void setConnectionTimeout(unsigned int seconds);
    void readIfAvailable();

    unsigned char getChannelId() const { return _channelId; }
    Platform* platform() const { return _platform; }
    std::string getRemoteAddress() const;
    std::string getLocalAddress() const { return _host; }
    // Connection state is known only through the listener's events.
    bool isConnected() const { return false; }
    // Why the last connect refused the receiver's certificate; empty when it did not.
    std::string certificateRefusal() const;

    void startRecordingIncomingData() { _recordIncoming = true; }
    void stopRecordingIncomingData() { _recordIncoming = false; }
    std::string getRecordedIncomingData() const;
    void clearRecordedIncomingData();
    void startRecordingOutgoingData() { _recordOutgoing = true; }
    void stopRecordingOutgoingData() { _recordOutgoing = false; }
    std::string getRecordedOutgoingData() const;
    void clearRecordedOutgoingData();

private:
    Platform* _platform;
    std::unique_ptr<AsioSocket> _socket;
    unsigned char _channelId;
    std::string _host;
    int _port = 0;
    std::string _caFileProblem; // set once by the constructor
    bool _client = true;
    bool _secure;
    bool _recordIncoming = false;
    bool _recordOutgoing = false;
    std::string _incoming;
    std::string _outgoing;
    mutable std::mutex _incomingMutex;
    mutable std::mutex _outgoingMutex;
    int _connectionTimeout = DEFAULT_CONNECTION_TIMEOUT_SECONDS;
};

} // namespace unifiedprotocol
