/*
 * Runs the connection side of the framing protocol: setting up a channel, splitting the incoming
 * byte stream into prefix, code byte and body, and sending framed requests and acks. Setup goes
 * OpenConnect to OpenSocket, HandShake and InitThread, or InitSocket/InitChannel to InitThread.
 * InitThread starts a network thread and, unless dispatch is inline, a dispatcher thread. The
 * network thread completes the one awaited answer through m_pendingAnswer and m_answerCond and
 * queues other registered events in m_events for the dispatcher, which calls their handlers.
 * Senders build m_sendBuffer under m_sendLock; CloseConnect clears m_running, wakes every sleeper
 * and drops or disconnects the channel, which is read through a shared-mutex-guarded pointer.
 */
#include "mirroring/ProtocolBase2.h"
#include "common/ErrorCodes.h"

#include "common/PlatformCompat.h"
#include "common/ReceiverWait.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/NativeTimings.h"
#include "mirroring/SocketChannel.h"

#include <boost/thread.hpp>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>

namespace Reflexon2
{

namespace
{
// Slice for the dispatcher's idle wait and for RequestCommand's answer wait, so a stop or a missed
// notification is noticed within about 30 ms.
constexpr int kPollMs = 30;
// Pause before peeking again when fewer bytes than a whole prefix have arrived.
constexpr int kNoDataSleepMs = 30;
// Longest single wait in WaitForQueue; with ms = 25 it waits 10, 10, then 5 ms, checking ready()
// between slices.
constexpr int kQueueWaitSliceMs = 10;
} // namespace

bool TryResetThreadPtr(boost::thread** thread, boost::chrono::milliseconds limit)
{
    // A missing handle, or a thread that has already been joined or detached, counts as already
    // reset.
    if (!thread || !*thread || !(*thread)->joinable())
        return true;
    // A thread can never finish joining itself, so a call from the thread itself reports that it
    // still runs.
    if ((*thread)->get_id() == boost::this_thread::get_id())
        return false;
    if (!(*thread)->try_join_for(limit))
        return false;
    delete *thread;
    *thread = nullptr;
    return true;
}

// The send buffer starts as an empty prefix plus one slot for the code byte; SetCmdPrefix rebuilds
// it.
ProtocolBase2::ProtocolBase2() : m_sendBuffer(1, '\0')
{
    // Every one of the 256 code values gets a default, so any code byte read from the wire indexes
    // a usable entry. The default reader clears the body and returns 1 without reading; the
    // default handler returns -1.
    for (int code = 0; code < 256; ++code) {
        m_commands[code].reader = [this](std::string& body) { return RecvUnknownData(body); };
        m_commands[code].handler = [this](char* body) { return OnUnknownCommand(body); };
    }
    // Process-wide: a write to a socket the peer closed then fails with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
}

ProtocolBase2::~ProtocolBase2()
{
    // Threads stop first, so none still uses the channel when its reference is dropped.
    StopAndJoin();
    ReleaseChannel();
}

void ProtocolBase2::StopAndJoin()
{
    // The qualified call runs this class's close and bypasses any override, since derived
    // destructors call this when their own parts may be going away.
    ProtocolBase2::CloseConnect();
    WakeDispatcher();
    m_threads.ReleaseAll();
}

// Replaces the defaults set in the constructor; registering a code again overwrites the earlier
// entry.
void ProtocolBase2::RegisterCommand(unsigned char code, Reader reader, Handler handler, bool verbose)
{
    m_commands[code].reader = std::move(reader);
    m_commands[code].handler = std::move(handler);
    m_commands[code].registered = true;
    m_commands[code].verbose = verbose;
}

void ProtocolBase2::SetCmdPrefix(const char* prefix, int len)
{
    // Both locks are held so neither the network thread's prefix matching nor a concurrent send
    // sees a half-changed prefix.
    std::lock_guard<std::mutex> lock(m_readLock);
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    // Exactly len bytes are copied, zero bytes included; the network thread takes the prefix
    // length once at its start.
    m_cmdPrefix.assign(prefix, static_cast<size_t>(len));
    m_sendBuffer = m_cmdPrefix;
    m_sendBuffer.push_back('\0');
}

void ProtocolBase2::SetCustCmdPrefix(const char* prefix)
{
    std::lock_guard<std::mutex> lock(m_readLock);
    std::string text(prefix ? prefix : "");
    // Padded with zero bytes or cut to the command prefix's length so the two compare at equal
    // length; set the command prefix first, because a later length change does not resize this
    // one.
    text.resize(m_cmdPrefix.size(), '\0');
    m_custPrefix = text;
}

void ProtocolBase2::SetSndRcvTimeout(int seconds)
{
    // Only the current channel is changed; with no channel nothing is remembered for the next one.
    if (auto channel = GetChannel())
        channel->SetSndRcvTimeout(seconds);
}

int ProtocolBase2::OpenConnect(const char* host, const std::vector<unsigned short>& ports, bool inlineDispatch,
                               int timeoutSeconds)
{
    // Any earlier connection is closed before the cancel flag is cleared, so an old cancel cannot
    // abort this attempt; a cancel that arrives during OpenSocket still holds.
    CloseConnect();
    m_cancelRequested = false;
    int result = OpenSocket(host, ports, timeoutSeconds);
    if (result < 0)
        return result;
    return InitThread(inlineDispatch);
}

// Reconnects the same channel object and keeps the previous inline-dispatch mode.
int ProtocolBase2::ReConnect()
{
    auto channel = GetChannel();
    if (!channel)
        return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel!", "");
    if (const int failed = channel->Reconnect(); failed < 0)
        return AdoptResult(failed, channel.get());
    return InitThread(m_inlineDispatch);
}

int ProtocolBase2::InitSocket(int socket, bool inlineDispatch)
{
    return InitSocket(socket, inlineDispatch, true);
}

int ProtocolBase2::InitSocket(int socket, bool inlineDispatch, bool closeChannel)
{
    // Refused while OpenSocket is connecting on another thread.
    if (m_funcPending)
        return RFX_RECORD(ErrorCode::kReentry, "ProtocolBase2::InitSocket", "");
    auto channel = std::make_shared<SocketChannel>(socket);
    channel->SetLogger(GetLogger());
    channel->Configure();
    return InitChannel(channel, inlineDispatch, closeChannel);
}

// Replaces the current channel under m_setupLock. closeChannel decides whether a later
// CloseConnect disconnects this channel or only drops the reference.
int ProtocolBase2::InitChannel(std::shared_ptr<Rfx2Channel> channel, bool inlineDispatch, bool closeChannel)
{
    std::lock_guard<std::recursive_mutex> setup(m_setupLock);
    if (GetChannel()) {
        CloseConnect();
        // CloseConnect normally empties the channel; if one is still there the new channel is
        // refused.
        if (GetChannel())
            return RFX_RECORD(ErrorCode::kNetworkThreadBusy, "", "");
    }
    {
        std::unique_lock<std::shared_mutex> guard(m_channelGuard);
        if (channel)
            channel->SetLogger(GetLogger());
        m_channel = std::move(channel);
        m_closeChannel = closeChannel;
    }
    return InitThread(inlineDispatch);
}

std::string ProtocolBase2::ThreadName(const char* suffix) const
{
    // Example: prefix "rfx2" and suffix "-net" give "rfx2-net". The name is cut to 15 characters,
    // the longest thread name Linux accepts.
    std::string name = m_cmdPrefix.empty() ? std::string("rfx2") : m_cmdPrefix;
    name += suffix;
    name.resize(std::min<size_t>(name.size(), 15));
    return name;
}

void ProtocolBase2::LogSkippedRun()
{
    if (m_skipped.Count() == 0)
        return;
    // The first byte is read before Take, which returns the count and resets the run.
    const unsigned char first = m_skipped.First();
    const size_t n = m_skipped.Take();
    RFX_LOG(LOGLEVEL_NOTICE, "NetworkThread skipped %lu bytes of unknown prefix data (first 0x%02X) channel:%p this:%p",
            static_cast<unsigned long>(n), first, static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
}

int ProtocolBase2::RecordCloseCause(int code, int line, const char* file)
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    // Marks the cause as recorded, so a RecordSendOk from a send finishing on another thread does
    // not overwrite it with success.
    m_closeCauseRecorded = true;
    return RecordResult(code, "", "", line, file);
}

int ProtocolBase2::RecordSendOk(int line, const char* file)
{
    std::lock_guard<std::recursive_mutex> guard(m_errLock);
    if (m_closeCauseRecorded)
        return 0;
    return RecordResult(0, nullptr, nullptr, line, file);
}

int ProtocolBase2::InitThread(bool inlineDispatch)
{
    // The last connection's threads; one of them may be the caller,
    // reconnecting from a callback: it is retired by Start below.
    WakeDispatcher();
    m_threads.Join(kDispatcherThread);
    m_threads.Join(kNetworkThread);
    // Discards the previous run's skipped-byte count so it is not logged against the new
    // connection.
    m_skipped.Take();
    {
        std::lock_guard<std::recursive_mutex> guard(m_errLock);
        m_closeCauseRecorded = false;
    }
    // Set before the threads start, or their loops would see false and leave at once.
    m_running = true;
    m_inlineDispatch = inlineDispatch;
    RFX_RECORD_OK();
    if (!inlineDispatch) {
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            // Events left from the previous connection are dropped rather than dispatched to the
            // new one.
            m_events.clear();
        }
        m_threads.Start(kDispatcherThread, ThreadName("-dsp").c_str(), [this] { RunDispatcherThread(); });
    }
    // With inline dispatch no dispatcher thread runs: each reader on the network thread handles
    // its message itself.
    m_threads.Start(kNetworkThread, ThreadName("-net").c_str(), [this] { RunNetworkThread(); });
    return RFX_RECORD_OK();
}

void ProtocolBase2::RunNetworkThread()
{
    try {
        NetworkThread();
    } catch (const std::exception& e) {
        // After a reconnect or destruction from a callback the thread returns without touching the
        // object. Otherwise it sends the close notification only if no other path has claimed it.
        if (ConnectionThreads::MustLeave())
            return;
        RFX_LOG(LOGLEVEL_ERROR, "NetworkThread exception %s this:%p", e.what(), static_cast<void*>(this));
        if (GetChannel() && ClaimClose())
            OnConnectClose();
    } catch (...) {
        if (ConnectionThreads::MustLeave())
            return;
        RFX_LOG(LOGLEVEL_ERROR, "NetworkThread exception this:%p", static_cast<void*>(this));
        if (GetChannel() && ClaimClose())
            OnConnectClose();
    }
}

void ProtocolBase2::RunDispatcherThread()
{
    try {
        // Exceptions are logged and end the dispatcher thread for this run.
        DispatcherThread();
    } catch (...) {
        RFX_LOG(LOGLEVEL_ERROR, "DispatcherThread exception this:%p", static_cast<void*>(this));
    }
}

void ProtocolBase2::NetworkThread()
{
    RFX_LOG(LOGLEVEL_DEBUG, "NetworkThread begin channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    // Fixed for this thread's life; a prefix change during the run is matched with the old length.
    const size_t prefixLen = m_cmdPrefix.size();
    // A read that fails because CloseConnect shut the socket is no error.
    auto fail = [this](int code) {
        if (m_running)
            RecordCloseCause(code, __LINE__, __FILE__);
    };
    std::string prefixBuf(prefixLen, '\0');
    std::string body;
    bool stop = false;
    while (m_running && !stop) {
        // A derived liveness check that fails leaves the loop and goes to the single close
        // notification.
        if (!IsPeerAlive()) {
            RFX_LOG(LOGLEVEL_NOTICE, "Peer is treated as dead. Kick it out. this:%p", static_cast<void*>(this));
            break;
        }
        // The channel was dropped by CloseConnect or ReleaseChannel: leave without a close
        // notification.
        if (!GetChannel()) {
            RFX_LOG(LOGLEVEL_DEBUG, "NetworkThread end channe:%p this:%p", nullptr, static_cast<void*>(this));
            return;
        }
        // 1 restarts the loop (liveness and channel are checked again), a negative value ends the
        // run with that error, and any other value goes on to read.
        int ready = IsChannelReadyToRead();
        if (ready == 1)
            continue;
        if (ready < 0) {
            fail(ready);
            break;
        }
        // Guards the prefixes while they are matched; let go before the
        // message's reader, which may reconnect or destroy the connection.
        std::unique_lock<std::mutex> readLock(m_readLock);
        // Without a prefix every message begins directly with its code byte.
        bool isCommand = prefixLen == 0;
        if (prefixLen > 0) {
            bool matched = false;
            bool retry = false;
            while (!matched && !stop && !retry) {
                if (!m_running) {
                    stop = true;
                    break;
                }
                // Peeks without consuming; the read gives up once m_running clears or after the
                // configured read time.
                int n = Read(&prefixBuf[0], static_cast<int>(prefixLen), MSG_PEEK, m_running, Timings().readMs);
                if (n == 0) {
                    fail(ErrorCode::kConnectionLost);
                    stop = true;
                } else if (n < 0) {
                    fail(n);
                    stop = true;
                } else if (static_cast<size_t>(n) == prefixLen &&
                           (prefixBuf == m_cmdPrefix || prefixBuf == m_custPrefix)) {
                    // The prefix lines up: any skipped run is logged, then the prefix is consumed.
                    // isCommand tells the command prefix from the custom one.
                    LogSkippedRun();
                    int r = Read(&prefixBuf[0], static_cast<int>(prefixLen), 0);
                    if (r <= 0) {
                        fail(r == 0 ? ErrorCode::kConnectionLost : r);
                        stop = true;
                    } else {
                        matched = true;
                        isCommand = prefixBuf == m_cmdPrefix;
                    }
                } else if (static_cast<size_t>(n) < prefixLen) {
                    if (!m_running) {
                        stop = true;
                        break;
                    }
                    RFX_LOG(LOGLEVEL_DEBUG, "NetworkThread no enough data to match prefix %d channel:%p this:%p", n,
                            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
                    std::this_thread::sleep_for(std::chrono::milliseconds(kNoDataSleepMs));
                    retry = true;
                } else {
                    // A whole prefix's worth that matches neither: one byte is dropped and the
                    // peek repeated. Example: with prefix "ABCD" and stream "xABCD", 'x' is
                    // skipped and the next peek matches.
                    char skip = 0;
                    int r = Read(&skip, 1, 0);
                    if (r <= 0) {
                        fail(r == 0 ? ErrorCode::kConnectionLost : r);
                        stop = true;
                    } else {
                        m_skipped.Add(static_cast<unsigned char>(skip));
                    }
                }
            }
            // Either stop was set, which ends the outer loop, or retry was set; readLock is
            // released as the iteration ends.
            if (!matched)
                continue;
        }
        readLock.unlock();
        // Called only once a whole prefix has been consumed.
        OnPeerAlive();
        if (isCommand) {
            unsigned char code = 0;
            int r = Read(reinterpret_cast<char*>(&code), 1, 0);
            if (r <= 0) {
                fail(r == 0 ? ErrorCode::kConnectionLost : r);
                break;
            }
            // Held while comparing with m_pendingAnswer so RequestCommand cannot set or clear it
            // in between. Code 0 is never an answer, because 0 means none is pending.
            std::unique_lock<std::recursive_mutex> sendLock(m_sendLock);
            CommandEntry& entry = m_commands[code];
            if (code != 0 && code == m_pendingAnswer.load()) {
                RFX_LOG(LOGLEVEL_INFO, "<== NetworkThread got response 0x%02X channel:%p this:%p", code,
                        static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
                // The answer's body is not queued: only this reader sees it, and it runs with
                // m_sendLock held.
                int result = entry.reader(body);
                if (result <= 0) {
                    fail(result == 0 ? ErrorCode::kConnectionLost : result);
                    break;
                }
                {
                    // Cleared under m_answerLock so RequestCommand cannot miss it between its
                    // check and its wait.
                    std::lock_guard<std::mutex> lock(m_answerLock);
                    m_pendingAnswer = 0;
                }
                sendLock.unlock();
                m_answerCond.notify_all();
            } else if (entry.registered) {
                // Released before the reader, which may send or run a handler that closes the
                // connection.
                sendLock.unlock();
                int result = entry.reader(body);
                // With inline dispatch the reader ran the handler, which may
                // have reconnected or destroyed the connection.
                if (ConnectionThreads::MustLeave())
                    return;
                if (result <= 0) {
                    fail(result == 0 ? ErrorCode::kConnectionLost : result);
                    break;
                }
                RFX_LOG(entry.verbose ? 800 : 600, "<== NetworkThread got event 0x%02X, len=%d channel:%p this:%p",
                        code, static_cast<int>(body.size()), static_cast<void*>(GetChannel().get()),
                        static_cast<void*>(this));
                // A copy of the body is queued for the dispatcher. Inline, the reader has already
                // handled it and nothing is queued.
                if (!m_inlineDispatch) {
                    std::lock_guard<std::mutex> lock(m_queueLock);
                    m_events.emplace_back(code, body);
                }
                WakeDispatcher();
            } else {
                // An unregistered code is only logged. Its body stays in the stream; with a
                // prefix, the search then skips those bytes one at a time.
                sendLock.unlock();
                RFX_LOG(LOGLEVEL_NOTICE, "<== NetworkThread got exceptional event 0x%02X channel:%p this:%p", code,
                        static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
            }
        } else {
            // The custom prefix is consumed; the hook reads the rest. The default reads nothing
            // and returns 1.
            int result = OnCustCommand();
            if (ConnectionThreads::MustLeave())
                return;
            if (result <= 0) {
                fail(result == 0 ? ErrorCode::kConnectionLost : result);
                break;
            }
        }
    }
    LogSkippedRun();
    // Ended by itself (not by CloseConnect): notify once. The callback may
    // have reconnected (this thread is then retired) or destroyed the
    // connection: either way nothing here may touch it again.
    if (GetChannel() && ClaimClose()) {
        OnConnectClose();
        if (ConnectionThreads::MustLeave())
            return;
    } else {
        // Another path already claimed the close, or the channel is gone; the flag is cleared in
        // case it was still set.
        m_running = false;
    }
    RFX_LOG(LOGLEVEL_DEBUG, "NetworkThread end channe:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
}

void ProtocolBase2::WakeDispatcher()
{
    {
        // Taking and releasing the queue lock before notifying means a waiter has either not yet
        // checked its condition or is already waiting, so the wake is not lost.
        std::lock_guard<std::mutex> lock(m_queueLock);
    }
    m_dispatchCond.notify_all();
    WakeWaiters();
}

void ProtocolBase2::WakeWaiters()
{
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
    }
    m_stopWake.notify_all();
}

bool ProtocolBase2::SleepWhileRunning(int ms)
{
    std::unique_lock<std::mutex> lock(m_stopLock);
    // True when the whole time passed while still running.
    return !m_stopWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
}

void ProtocolBase2::DispatcherThread()
{
    RFX_LOG(LOGLEVEL_DEBUG, "DispatcherThread begin channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    // The queue lock is held except while a handler runs.
    std::unique_lock<std::mutex> lock(m_queueLock);
    while (m_running) {
        if (!m_events.empty()) {
            auto event = std::move(m_events.front());
            m_events.pop_front();
            lock.unlock();
            // Checked again after popping, so events still queued when the connection stops are
            // dropped.
            if (m_running) {
                std::string& body = event.second;
                // The handler gets no length: the terminator makes the body usable as text, and a
                // body with zero bytes inside looks shorter to the handler.
                body.push_back('\0');
                int result = m_commands[event.first].handler(&body[0]);
                // The handler may have reconnected or destroyed the connection.
                if (ConnectionThreads::MustLeave())
                    return;
                HandleRetVal(event.first, result);
            }
            lock.lock();
        } else {
            m_dispatchCond.wait_for(lock, std::chrono::milliseconds(kPollMs));
        }
    }
    // Events left at stop are discarded while still under the lock.
    m_events.clear();
    lock.unlock();
    RFX_LOG(LOGLEVEL_DEBUG, "DispatcherThread end channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
}

int ProtocolBase2::RequestCommand(int requestCode, int answerCode, const char* name, const std::string& body,
                                  bool pumpAll, int timeoutSeconds)
{
    // pumpAll only appears in this log line.
    RFX_LOG(LOGLEVEL_INFO,
            "==> RequestCommand Req:0x%02X Ans:0x%02X %s size:%d peek:%d timeout:%d pend:%d channel:%p this:%p",
            requestCode, answerCode, name, static_cast<int>(body.size()), pumpAll, timeoutSeconds, m_funcPending.load(),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    {
        std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
        // Refused while OpenSocket is connecting.
        if (m_funcPending)
            return RFX_RECORD(ErrorCode::kReentry, "ProtocolBase2::RequestCommand", "");
        // Prefix, code and body are rebuilt in the shared buffer; the send lock keeps other
        // senders out of it.
        m_sendBuffer.resize(m_cmdPrefix.size());
        m_sendBuffer.push_back(static_cast<char>(requestCode));
        m_sendBuffer += body;
        auto channel = GetChannel();
        if (!channel)
            return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel!", "");
        // Set before the write, and under the send lock the network thread also takes, so an
        // answer arriving at once is still recognised as this request's.
        m_pendingAnswer = static_cast<unsigned char>(answerCode);
        struct iovec part
        {
            &m_sendBuffer[0], m_sendBuffer.size()
        };
        long written = channel->WriteGather(&part, 1);
        if (written < 0) {
            // Nothing was sent, so no answer is awaited.
            m_pendingAnswer = 0;
            return RFX_RECORD(static_cast<int>(written), "", "");
        }
    }
    // A plain timed wait: the answer arrives on the dispatcher thread.
    ReceiverWait::CheckNotWindowThread("ProtocolBase2::RequestCommand");
    const unsigned long long start = Clock().NowMs();
    // Example: a timeout of 5 waits up to 5000 ms in 30 ms slices. A timeout of 0 skips the loop
    // entirely.
    while (Clock().NowMs() - start < static_cast<unsigned long long>(timeoutSeconds) * 1000) {
        // A stop returns the recorded close cause if one is negative, otherwise kNoAnswer.
        if (!m_running) {
            m_pendingAnswer = 0;
            if (GetErrorCode() < 0)
                return GetErrorCode();
            return RFX_RECORD(ErrorCode::kNoAnswer, "Cancel", "?");
        }
        std::unique_lock<std::mutex> lock(m_answerLock);
        if (m_pendingAnswer == 0)
            break;
        m_answerCond.wait_for(lock, std::chrono::milliseconds(kPollMs));
        if (m_pendingAnswer == 0)
            break;
    }
    // Final check under the send lock, so the network thread cannot be completing this answer at
    // the same moment.
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    if (m_pendingAnswer == 0)
        return RFX_RECORD_OK();
    // Cleared so a late answer is treated as an ordinary event or logged, not as this request's
    // answer.
    m_pendingAnswer = 0;
    if (timeoutSeconds != 0)
        return RFX_RECORD(ErrorCode::kNoAnswer, name, std::to_string(timeoutSeconds).c_str());
    RFX_LOG(LOGLEVEL_NOTICE, "%s command will not wait for response due to timeout is set to 0 second.", name);
    return RFX_RECORD_OK();
}

int ProtocolBase2::AckCommand(int code, const char* name, const std::string& body, bool verbose)
{
    return AckCommandWithBinary(code, name, body, nullptr, 0, verbose);
}

int ProtocolBase2::AckCommandWithBinary(int code, const char* name, const std::string& body, const char* extra,
                                        int extraLen, bool verbose)
{
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    auto channel = GetChannel();
    RFX_LOG(verbose ? 800 : 700, "==> AckCommand Ack:0x%02X %s size:%d channel:%p this:%p", code, name,
            static_cast<int>(body.size()) + extraLen, static_cast<void*>(channel.get()), static_cast<void*>(this));
    if (!channel)
        return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel!", "");
    m_sendBuffer.resize(m_cmdPrefix.size());
    m_sendBuffer.push_back(static_cast<char>(code));
    m_sendBuffer += body;
    // Without extra bytes the second part is empty and only the first is written.
    struct iovec parts[2] = {{&m_sendBuffer[0], m_sendBuffer.size()},
                             {const_cast<char*>(extra), static_cast<size_t>(extra ? extraLen : 0)}};
    long written = channel->WriteGather(parts, extra && extraLen > 0 ? 2 : 1);
    if (written < 0)
        return RFX_RECORD(static_cast<int>(written), "", "");
    // Bytes written, prefix and code included, capped to fit an int.
    return static_cast<int>(std::min<long>(written, 0x7fffffff));
}

// Sends the prefix and then data with no code byte of its own, so data must begin with the code;
// flags are ignored and a negative len sends only the prefix.
int ProtocolBase2::SendCommandData(const char* data, int len, int flags, bool log)
{
    (void)flags;
    std::lock_guard<std::recursive_mutex> sendLock(m_sendLock);
    auto channel = GetChannel();
    if (log)
        RFX_LOG(LOGLEVEL_INFO, "==> SendCommandData len:%d channel:%p this:%p", len, static_cast<void*>(channel.get()),
                static_cast<void*>(this));
    // No channel gives kInitObject here, unlike the kInvalidObject of the other senders.
    if (!channel)
        return RFX_RECORD(ErrorCode::kInitObject, "", "");
    struct iovec parts[2] = {{&m_cmdPrefix[0], m_cmdPrefix.size()},
                             {const_cast<char*>(data), static_cast<size_t>(len > 0 ? len : 0)}};
    long written = channel->WriteGather(parts, 2);
    return written < 0 ? static_cast<int>(written) : static_cast<int>(written);
}

void ProtocolBase2::CancelConnecting()
{
    // Remembered so an OpenSocket that has not yet made its channel still starts cancelled.
    m_cancelRequested = true;
    if (auto channel = GetChannel())
        channel->SetCancelConnect(true);
}

void ProtocolBase2::CloseConnect()
{
    RFX_LOG(LOGLEVEL_DEBUG, "CloseConnect %d prefix: %s channel:%p this:%p", m_running.load(), m_cmdPrefix.c_str(),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    // Done once without m_setupLock, so a connect or setup holding it is interrupted rather than
    // waited on, then again under the lock for a channel installed meanwhile.
    CancelConnecting();
    m_running = false;
    WakeDispatcher();
    std::lock_guard<std::recursive_mutex> setup(m_setupLock);
    CancelConnecting();
    m_running = false;
    WakeDispatcher();
    // Threads are not joined here, so a callback on the connection's own threads can call this.
    if (m_closeChannel) {
        std::shared_ptr<Rfx2Channel> channel;
        {
            std::unique_lock<std::shared_mutex> guard(m_channelGuard);
            // Moved out under the exclusive lock but disconnected after it is released, so
            // GetChannel callers are not blocked during the disconnect.
            channel = std::move(m_channel);
            m_channel.reset();
        }
        if (channel)
            channel->Disconnect();
    } else {
        ReleaseChannel();
    }
}

bool ProtocolBase2::IsFuncPending()
{
    return m_funcPending;
}

bool ProtocolBase2::IsConnected()
{
    auto channel = GetChannel();
    return channel && channel->IsConnected(nullptr);
}

std::shared_ptr<Rfx2Channel> ProtocolBase2::GetChannel()
{
    std::shared_lock<std::shared_mutex> guard(m_channelGuard);
    // Returns a shared copy, so the channel stays alive for the caller even if CloseConnect drops
    // it meanwhile.
    return m_channel;
}

int ProtocolBase2::OpenSocket(const char* host, const std::vector<unsigned short>& ports, int timeoutSeconds)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OpenSocket %s %d %d this:%p", host ? host : "", static_cast<int>(ports.size()),
            timeoutSeconds, static_cast<void*>(this));
    auto channel = std::make_shared<SocketChannel>();
    {
        std::lock_guard<std::recursive_mutex> setup(m_setupLock);
        // The channel is published before the blocking connect so CancelConnecting and
        // CloseConnect can reach it.
        std::unique_lock<std::shared_mutex> guard(m_channelGuard);
        channel->SetLogger(GetLogger());
        m_channel = channel;
        if (m_cancelRequested)
            channel->SetCancelConnect(true);
    }
    // Marks a connect in progress; InitSocket and RequestCommand fail with kReentry until it ends.
    m_funcPending = true;
    int result = channel->OpenSocket(host, ports, timeoutSeconds);
    m_funcPending = false;
    if (result < 0)
        return AdoptResult(result, channel.get());
    // The handshake runs only after a successful connect; the base version records success.
    return HandShake(channel->GetSocket());
}

void ProtocolBase2::ReleaseChannel()
{
    std::unique_lock<std::shared_mutex> guard(m_channelGuard);
    // Drops the reference without disconnecting the channel.
    m_channel.reset();
}

void ProtocolBase2::OnConnectClose()
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnConnectClose channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    // The network paths reach this at most once per run, through ClaimClose.
    CloseConnect();
}

int ProtocolBase2::HandShake(int)
{
    return RFX_RECORD_OK();
}

bool ProtocolBase2::TryJoinThreads()
{
    // Threads are joined only once the connection has stopped.
    if (m_running)
        return false;
    // Both joins are tried even when the first fails; true only when both threads are gone.
    bool dispatcherGone = m_threads.TryJoin(kDispatcherThread);
    bool networkGone = m_threads.TryJoin(kNetworkThread);
    return dispatcherGone && networkGone;
}

void ProtocolBase2::HandleRetVal(unsigned char, int)
{
}

int ProtocolBase2::OnCustCommand()
{
    // Success without reading, so the bytes after the custom prefix are left for the prefix
    // search.
    return 1;
}

void ProtocolBase2::OnPeerAlive()
{
}

bool ProtocolBase2::IsPeerAlive()
{
    return true;
}

int ProtocolBase2::Write(const char* data, int len, int flags)
{
    // Each wrapper works on a shared copy of the channel and returns kInvalidObject when there is
    // none.
    auto channel = GetChannel();
    if (!channel)
        return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel object!", "");
    return channel->Write(data, len, flags);
}

int ProtocolBase2::Read(char* buf, int len, int flags)
{
    auto channel = GetChannel();
    if (!channel)
        return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel object!", "");
    return channel->Read(buf, len, flags);
}

int ProtocolBase2::Read(char* buf, int len, int flags, int timeoutMs)
{
    auto channel = GetChannel();
    if (!channel)
        return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel object!", "");
    return channel->Read(buf, len, flags, timeoutMs);
}

int ProtocolBase2::Read(char* buf, int len, int flags, const std::atomic<bool>& keepGoing, int timeoutMs)
{
    auto channel = GetChannel();
    if (!channel)
        return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel object!", "");
    return channel->Read(buf, len, flags, keepGoing, timeoutMs);
}

int ProtocolBase2::IsChannelReadyToRead()
{
    auto channel = GetChannel();
    if (!channel)
        return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel object!", "");
    return channel->IsChannelReadyToRead();
}

int ProtocolBase2::IsChannelReadyToWrite()
{
    auto channel = GetChannel();
    if (!channel)
        return RFX_RECORD(ErrorCode::kInvalidObject, "Invalid channel object!", "");
    return channel->IsChannelReadyToWrite();
}

void ProtocolBase2::ConfigChannel(Rfx2Channel* channel)
{
    if (channel)
        channel->Configure();
}

int ProtocolBase2::OnUnknownCommand(void*)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnUnknownCommand channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    // A handler result of -1, passed on to HandleRetVal.
    return -1;
}

int ProtocolBase2::RecvUnknownData(std::string& body)
{
    // Success without consuming any bytes of the body.
    body.clear();
    return 1;
}

bool ProtocolBase2::WaitForQueue(std::condition_variable_any*& readyPtr, std::mutex& readyLock,
                                 const std::function<bool()>& ready, unsigned long ms)
{
    // Not connected: sleeps the whole time so callers polling in a loop do not spin.
    if (!IsConnected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    if (ready())
        return true;
    std::condition_variable_any condition;
    std::mutex waitLock;
    {
        std::lock_guard<std::mutex> lock(readyLock);
        readyPtr = &condition;
    }
    // Timed on GetTickCount, not on the connection clock.
    const unsigned long long start = GetTickCount();
    {
        // Short slices: a notification between the check and the wait only delays.
        std::unique_lock<std::mutex> lock(waitLock);
        while (!ready() && GetTickCount() - start < ms) {
            unsigned long long left = ms - (GetTickCount() - start);
            condition.wait_for(lock, std::chrono::milliseconds(std::min<unsigned long long>(left, kQueueWaitSliceMs)));
        }
    }
    {
        // Cleared under readyLock before the local condition is destroyed, so the producer never
        // notifies a destroyed object.
        std::lock_guard<std::mutex> lock(readyLock);
        readyPtr = nullptr;
    }
    // Re-checked so a state reached during the last slice still counts.
    return ready();
}

} // namespace Reflexon2
