#pragma once

#include "common/ConnectionClock.h"
#include "common/ConnectionThreads.h"
#include "common/KSErrorHandler.h"
#include "mirroring/NativeTimings.h"
#include "common/SkippedBytes.h"

#include <array>
#include <atomic>
#include <boost/chrono.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace boost
{
class thread;
}

namespace Reflexon2
{

class Rfx2Channel;

// Waits at most `limit` for the thread to end; once it has, deletes it and
// empties the handle (true). False while it still runs. Null: true at once.
bool TryResetThreadPtr(boost::thread** thread, boost::chrono::milliseconds limit);

// Framing engine of every native-generation connection: prefix, one code
// byte, a body that the code's reader consumes. Runs a network thread that
// splits the byte stream into messages (skipping garbage one byte at a time
// until a known prefix lines up), completes the one request that may wait
// for an answer, and queues the other messages for a dispatcher thread or,
// with inline dispatch, leaves all the work to the readers on the network
// thread. Threads: the caller's, the network thread, the dispatcher thread,
// and derived classes' own threads.
//
// Thread rule: a callback on any of these threads (handlers, the close
// notification, derived classes' hooks) may disconnect, reconnect or destroy
// the connection. No thread is joined by itself, and a thread whose callback
// reconnected or destroyed the connection leaves without touching it again
// (ConnectionThreads). So no lock is held while such a callback runs, and a
// request waits for its answer with a plain timed wait, never an event loop.
class ProtocolBase2 : public virtual KSErrorHandler
{
public:
    // Reads the body of the current message into the string (or handles it);
    // positive on success, 0 peer closed, negative error code.
    using Reader = std::function<int(std::string& body)>;
    // Acts on a queued message's body (zero-terminated, no length).
    using Handler = std::function<int(char* body)>;

    ProtocolBase2();
    ~ProtocolBase2() override;

    virtual void SetCmdPrefix(const char* prefix, int len);
    virtual void SetCustCmdPrefix(const char* prefix);
    virtual void SetSndRcvTimeout(int seconds);
    virtual int OpenConnect(const char* host, const std::vector<unsigned short>& ports, bool inlineDispatch,
                            int timeoutSeconds);
    virtual int ReConnect();
    virtual int InitSocket(int socket, bool inlineDispatch);
    virtual int InitSocket(int socket, bool inlineDispatch, bool closeChannel);
    virtual int InitChannel(std::shared_ptr<Rfx2Channel> channel, bool inlineDispatch, bool closeChannel);
    virtual int InitThread(bool inlineDispatch);
    virtual int RequestCommand(int requestCode, int answerCode, const char* name, const std::string& body, bool pumpAll,
                               int timeoutSeconds);
    virtual int AckCommand(int code, const char* name, const std::string& body, bool verbose);
    // Prefix, code, body and the extra bytes leave in one gathered write; the
    // extra bytes are not copied.
    virtual int AckCommandWithBinary(int code, const char* name, const std::string& body, const char* extra,
                                     int extraLen, bool verbose);
    virtual int SendCommandData(const char* data, int len, int flags, bool log);
    virtual void CancelConnecting();
    virtual void CloseConnect();
    virtual bool IsFuncPending();
    virtual bool IsConnected();
    virtual std::shared_ptr<Rfx2Channel> GetChannel();
    virtual int OpenSocket(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds);
    virtual void ReleaseChannel();
    virtual void OnConnectClose();
    virtual int HandShake(int socket);
    virtual bool TryJoinThreads();
    virtual void HandleRetVal(unsigned char code, int result);
    virtual int OnCustCommand();
    virtual void OnPeerAlive();
    virtual bool IsPeerAlive();
    virtual void NetworkThread();

    int Write(const char* data, int len, int flags);
    int Read(char* buf, int len, int flags);
    int Read(char* buf, int len, int flags, int timeoutMs);
    int Read(char* buf, int len, int flags, const std::atomic<bool>& keepGoing, int timeoutMs);
    int IsChannelReadyToRead();
    int IsChannelReadyToWrite();
    void DispatcherThread();
    void ConfigChannel(Rfx2Channel* channel);
    int OnUnknownCommand(void* body);
    int RecvUnknownData(std::string& body);

    bool IsRunning() const { return m_running.load(); }

    // The clock this connection's time-outs run on (the steady clock unless
    // a test gives it another); set it before connecting.
    void SetClock(std::shared_ptr<ConnectionClock> clock)
    {
        m_clock = clock ? std::move(clock) : ConnectionClock::Steady();
    }
    ConnectionClock& Clock() const { return *m_clock; }
    // This connection's protocol time-outs, copied from the process defaults
    // when it was made.
    NativeTimings& Timings() { return m_timings; }

protected:
    // Registers reader and handler of one code; verbose moves its "got event"
    // log line to VERBOSE.
    void RegisterCommand(unsigned char code, Reader reader, Handler handler, bool verbose);
    // Claims the one close notification of this run: true for the first
    // caller only (the running flag goes from set to clear).
    bool ClaimClose()
    {
        if (!m_running.exchange(false))
            return false;
        WakeWaiters();
        return true;
    }
    // Sleeps for ms, or less once the connection stops running (a close
    // wakes it); false when it stopped.
    bool SleepWhileRunning(int ms);
    // Wakes every thread of the connection that sleeps until work comes or
    // the connection stops; a subclass with waits of its own adds them.
    virtual void WakeWaiters();
    // The network thread records why the connection ended through this; a
    // send that was already under way on another thread then records its
    // success with RecordSendOk, which never hides that cause.
    int RecordCloseCause(int code, int line, const char* file);
    int RecordSendOk(int line, const char* file);
    // CloseConnect, then join every thread of the connection (a thread that
    // is destroying the connection from a callback is detached instead).
    // Derived destructors call it first, so no thread runs into a
    // half-destroyed object.
    void StopAndJoin();

    // Slots of the connection's threads; derived classes number theirs from
    // kFirstDerivedThread.
    enum ThreadSlot { kNetworkThread = 0, kDispatcherThread, kFirstDerivedThread };
    ConnectionThreads m_threads;
    // Bytes skipped while looking for a frame prefix, logged once per run.
    SkippedBytes m_skipped;
    void LogSkippedRun();
    // Waits up to ms for ready() to hold, woken early through the condition
    // published in readyPtr (under readyLock) by the receiving side. False at
    // once, after sleeping ms, when not connected.
    bool WaitForQueue(std::condition_variable_any*& readyPtr, std::mutex& readyLock, const std::function<bool()>& ready,
                      unsigned long ms);

    std::atomic<bool> m_running{false};
    bool m_closeCauseRecorded = false; // guarded by m_errLock; cleared by InitThread
    // Recursive: the network thread holds it while the reader of an awaited
    // answer runs, and a subclass's reader may send from there.
    std::recursive_mutex m_sendLock;
    std::string m_cmdPrefix;
    std::string m_custPrefix;

private:
    struct CommandEntry
    {
        Reader reader;
        Handler handler;
        bool registered = false;
        bool verbose = false;
    };

    void WakeDispatcher();
    void RunNetworkThread();
    void RunDispatcherThread();
    std::string ThreadName(const char* suffix) const;

    std::array<CommandEntry, 256> m_commands;
    std::mutex m_queueLock;
    std::condition_variable m_dispatchCond;
    std::mutex m_stopLock;
    std::condition_variable m_stopWake;
    // Recursive: InitChannel holds it across CloseConnect, which takes it too.
    std::recursive_mutex m_setupLock;
    std::mutex m_answerLock;
    std::condition_variable m_answerCond;
    std::mutex m_readLock;
    std::deque<std::pair<unsigned char, std::string>> m_events;
    std::atomic<unsigned char> m_pendingAnswer{0};
    std::string m_sendBuffer;
    std::atomic<bool> m_inlineDispatch{false};
    std::atomic<bool> m_funcPending{false};
    std::atomic<bool> m_closeChannel{true};
    // A cancel that came before OpenSocket made its channel still holds.
    std::atomic<bool> m_cancelRequested{false};
    std::shared_mutex m_channelGuard;
    std::shared_ptr<Rfx2Channel> m_channel;
    std::shared_ptr<ConnectionClock> m_clock = ConnectionClock::Steady();
    NativeTimings m_timings{NativeTimings::Get()};
};

} // namespace Reflexon2
