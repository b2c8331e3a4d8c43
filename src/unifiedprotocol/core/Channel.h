#pragma once

namespace unifiedprotocol
{

class ChannelEventListener;

// A byte stream (TLS or TCP) under the packet framing.
class Channel
{
public:
    Channel() = default;
    virtual ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isClient() = 0;
    // Bytes written, or negative on failure.
    virtual int writeData(const char* data, int length) = 0;
    // Bytes that read() can return now without waiting.
    virtual int getBytesAvailable() const = 0;
    virtual int read(char* buffer, int length) = 0;

    void setEventListener(ChannelEventListener* listener) { _listener = listener; }
    ChannelEventListener* getEventListener() const { return _listener; }

protected:
    ChannelEventListener* _listener = nullptr;
};

} // namespace unifiedprotocol
