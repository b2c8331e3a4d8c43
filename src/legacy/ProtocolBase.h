#pragma once

#include "common/ConnectionClock.h"
#include "common/ConnectionThreads.h"
#include "common/KSErrorHandler.h"
#include "common/SkippedBytes.h"
#include "legacy/ThdSafeSocket.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Framing engine under every first-generation receiver connection.
//
// A frame is the connection's command prefix, one code byte and a payload
// whose layout belongs to the code: for every code a reader takes the payload
// from the socket (on the network thread) and a handler acts on it (on the
// dispatcher thread, one event at a time, in arrival order). One request may
// wait for its answer at a time; the answer's reader runs on the network
// thread while the requesting thread waits.
//
// Threads per connection: the network thread, the dispatcher thread (unless
// suppressed) and, after the connection ended by itself, a close-notifier
// thread that runs OnConnectClose().
//
// Thread rule: a callback on any of these threads (event handlers, the close
// notification, subclass threads' hooks) may call CloseConnect, reconnect,
// or destroy the client. The engine never joins the calling thread; a thread
// whose callback reconnected or destroyed the client leaves without touching
// it again (ConnectionThreads).
//
// Received events wait for the dispatcher in a queue bounded in count and
// bytes: a receiver that floods events faster than they are handled (for
// instance while it does not read their acknowledgements) has the excess
// dropped, with one log line per run of drops.
//
// Subclass destructors must call StopThreads() first: the engine's threads
// call virtual hooks of the subclass, so they must end before the subclass
// part of the object does.
class ProtocolBase : public KSErrorHandler
{
public:
    typedef int (ProtocolBase::*CmdHandler)(void*);
    typedef int (ProtocolBase::*DataReader)(std::string&);

    // Payload lengths taken from a peer are refused above this size: no
    // message of these protocols comes near it, and it keeps a bad length
    // from allocating gigabytes.
    static constexpr unsigned long kMaxPeerPayload = 16UL * 1024 * 1024;
    // First read of a payload; later reads take three times what has arrived.
    static constexpr size_t kPayloadReadStep = 256 * 1024;
    // Bounds of the queue of received events waiting for the dispatcher.
    static constexpr size_t kMaxQueuedEvents = 1024;
    static constexpr size_t kMaxQueuedEventBytes = 64UL * 1024 * 1024;

    struct EventQueueStats
    {
        size_t events = 0;
        size_t bytes = 0;
        size_t peakBytes = 0;
        unsigned long long dropped = 0;
    };

    ProtocolBase();
    ~ProtocolBase() override;

    virtual void SetCmdPrefix(const char* prefix, int length);
    virtual void SetCustCmdPrefix(const char* prefix);
    virtual void SetSndRcvTimeout(int seconds);
    virtual int OpenConnect(const char* host, const std::vector<unsigned short>& ports, bool noDispatcher,
                            int timeoutSeconds);
    virtual int ReConnect();
    virtual int InitSocket(int descriptor, bool noDispatcher);
    virtual int InitThread(bool noDispatcher);
    virtual int RequestCommand(int requestCode, int answerCode, const char* name, const std::string& payload,
                               bool peekAll, int timeoutSeconds);
    virtual int AckCommand(int code, const char* name, const std::string& payload);
    virtual int SendCommandData(const char* data, int length, int flags, bool log);
    virtual void CancelConnecting();
    virtual int CloseConnect();
    virtual bool IsFuncPending();
    virtual bool IsConnected();
    virtual int GetSocket();
    virtual int OpenSocket(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds);
    virtual int ReleaseSocket();
    virtual void OnConnectClose();
    virtual void HandleRetVal(unsigned char code, int result);
    virtual int OnCustCommand();
    virtual void OnPeerAlive();
    virtual int HandShake(int descriptor);
    virtual bool IsPeerAlive();
    virtual void NetworkThread();

    int OpenConnectImpl(const char* host, const std::vector<unsigned short>& ports, bool noDispatcher,
                        int timeoutSeconds);
    void ConfigSocket(int descriptor);

    EventQueueStats GetEventQueueStats();

    // The clock every time-out of this connection runs on (connect race,
    // read limits, answer waits, keep-alive; the steady clock unless a test
    // gives it another, so tests of 10-30 s time-outs run in milliseconds).
    // Set it before connecting. The socket send time-out is the kernel's
    // and stays in real time.
    void SetClock(std::shared_ptr<ConnectionClock> clock);
    ConnectionClock& Clock() const { return *m_clock; }

    // The receive side over bytes in memory, on the calling thread and with
    // no socket: frames are read as the network thread reads them, and each
    // event is handled and acknowledged inline, acknowledgements going
    // nowhere. Ends where a frame fails (the bytes ran out). For fuzzing and
    // tests of the framing; the client must not be connected.
    void ReadFromMemory(const std::string& bytes);

protected:
    // Registers reader and handler of one code; quiet lowers its event log line.
    template <class T>
    void RegisterCode(unsigned char code, int (T::*reader)(std::string&), int (T::*handler)(void*), bool quiet = false)
    {
        m_readers[code] = static_cast<DataReader>(reader);
        m_handlers[code] = static_cast<CmdHandler>(handler);
        m_quiet[code] = quiet;
    }

    // Registers only a reader: answer codes, whose payload goes to the
    // waiting request and which have no event handler.
    template <class T>
    void RegisterReader(unsigned char code, int (T::*reader)(std::string&))
    {
        m_readers[code] = static_cast<DataReader>(reader);
    }

    int OnUnknownCommand(void* payload);
    int RecvUnknownData(std::string& payload);

    // Reader helper: exactly `length` bytes from the socket within the
    // engine's per-read limit. Returns the length, or 0 / -1 when the peer
    // closed, failed or sent fewer bytes in time (a truncated frame).
    int RecvExact(char* buffer, int length);
    int RecvExact(std::string& out, unsigned long length);

    int Record(int code, const char* arg1, const char* arg2, int line, const char* file)
    {
        return RecordResult(code, arg1, arg2, line, file);
    }

    // Closes the connection and joins every thread that may call back into
    // this object; subclasses with threads of their own extend it.
    virtual void StopThreads();
    void JoinEngineThreads();
    static void NameThisThread(const char* name);

    // Slots of the connection's threads; subclasses number theirs from
    // kFirstSubclassThread.
    enum ThreadSlot { kNetworkThread = 0, kDispatcherThread, kCloseNotifierThread, kFirstSubclassThread };
    ConnectionThreads m_threads;

    void WaitAnswerSlice(int ms);

    ThdSafeSocket m_Socket;
    std::atomic<bool> m_running;
    std::mutex m_requestLock;
    std::string m_cmdPrefix;
    std::string m_custPrefix;
    std::atomic<bool> m_reentry;

private:
    struct Event
    {
        unsigned char code;
        std::string payload;
    };

    enum FrameResult { FrameOk, FrameFailed };

    void DispatcherThread();
    FrameResult ReadOneFrame();
    void RecordNetworkFailure(int line);
    void DispatchQueuedInline();
    bool QueueEvent(Event&& event);
    void LogSkippedRun();
    void JoinNetworkThread();
    void JoinDispatcherThread();
    void JoinCloseNotifier();

    std::array<CmdHandler, 256> m_handlers;
    std::array<DataReader, 256> m_readers;
    std::array<bool, 256> m_quiet;
    std::mutex m_queueLock;
    // Kept recursive: InitSocket and ReConnect hold it across CloseConnect,
    // OpenSocket and InitThread, which take it too.
    std::recursive_mutex m_connectLock;
    std::mutex m_dispatchWakeLock;
    std::condition_variable m_dispatchWake;
    std::mutex m_answerWakeLock;
    std::condition_variable m_answerWake;
    std::mutex m_frameReadLock;
    std::deque<Event> m_eventQueue;
    size_t m_queuedBytes = 0;
    size_t m_peakQueuedBytes = 0;
    unsigned long long m_droppedEvents = 0;
    unsigned long long m_dropRun = 0;
    SkippedBytes m_skipped;
    std::atomic<int> m_pendingAnswer;
    std::string m_frameBuffer;
    std::atomic<int> m_sndRcvTimeout;
    std::atomic<bool> m_cancel;
    std::string m_host;
    std::vector<unsigned short> m_ports;
    int m_connectTimeout;
    bool m_noDispatcher;
    std::shared_ptr<ConnectionClock> m_clock = ConnectionClock::Steady();
};
