/*
 * Drives a mirroring client's command connection: it keeps the peer alive with probes on its own
 * thread, sends and receives forwarded messages, and routes the peer's per-stream requests and
 * events to the screen streams opened on it. Streams live in m_streams by id. Each routing call
 * looks one up through a Pin, which records the calling thread in the entry's shared use record,
 * so DisassociateScreenStream can wait for other threads' calls to end. A request for a missing
 * stream is refused with a recorded code, while an event for one is only counted and logged.
 */
#include "mirroring/ClientBase.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"
#include "common/PlatformCompat.h"
#include "mirroring/ErrorRecord.h"
#include "mirroring/NativeTimings.h"
#include "mirroring/RecvScreenStream.h"
#include "mirroring/SendScreenStream.h"

#include <algorithm>
#include <boost/thread.hpp>
#include <pthread.h>

namespace Reflexon2
{

namespace
{
// Forwarded-message command; the constructor registers its receive and dispatch handlers.
constexpr unsigned char kCodeForward = 0xC0;
// The keep-alive thread sleeps in 30 ms slices, at most 30 of them (900 ms) per pass.
constexpr int kAliveSliceMs = 30;
constexpr int kAliveSlices = 30;
enum LookupKind { AnyStream, SendingStream, ReceivingStream };
// A dropped receiver event is logged the first time for its stream and
// kind, then once every this many.
constexpr unsigned long kDropLogEvery = 1000;
// Streams and kinds counted per connection; the ids come from the peer.
constexpr size_t kDropKeysMax = 64;
} // namespace

// Holds a stream for one routing call without holding the table lock. A
// failed lookup records nothing by itself: the peer's events for a stream
// that is not open (yet) are no caller's error, and the shared error state
// is what a caller on another thread reads after its own failed call.
class ClientBase::Pin
{
public:
    // Lookup and registration happen under one hold of the table lock, so OpenStream or
    // DisassociateScreenStream cannot slip between them.
    Pin(ClientBase& client, int id, LookupKind kind) : m_client(client), m_id(id)
    {
        std::lock_guard<std::mutex> lock(client.m_streamLock);
        m_stream = Find(client, id, kind, m_code, m_why);
        if (m_stream) {
            // Keeps the entry's use record itself, so a later OpenStream that replaces it leaves
            // this pin reading the old, now dead record.
            m_use = client.m_streams[id].use;
            m_use->callers.insert(std::this_thread::get_id());
        }
    }
    ~Pin()
    {
        // A call that destroyed the client leaves its pin with it.
        if (!m_use || ConnectionThreads::OwnerGone())
            return;
        {
            std::lock_guard<std::mutex> lock(m_client.m_streamLock);
            // Removes this thread's entry, then wakes DisassociateScreenStream to recheck its
            // wait.
            m_use->callers.erase(m_use->callers.find(std::this_thread::get_id()));
        }
        m_client.m_streamUseCond.notify_all();
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    ScreenStream* stream() const { return m_stream; }
    // A request of the peer for a stream not found: its answer carries the code.
    int Refuse() { return m_client.RecordResult(m_code, m_why, "", __LINE__, __FILE__); }
    // An event of the peer for a stream not found is dropped.
    int Drop(const char* event)
    {
        bool tracked = true;
        const unsigned long count = m_client.CountDrop(m_id, event, tracked);
        // Logs at counts 1, 1000, 2000 and so on, and returns 0 every time.
        if (count != 1 && count % kDropLogEvery != 0)
            return 0;
        if (Logger* logger = m_client.GetLogger())
            logger->Write(__FILE__, __LINE__, LOGLEVEL_DEBUG, "%s for stream %d dropped: %s (%lu %s)", event, m_id,
                          m_why, count, tracked ? "so far" : "drops of streams not counted one by one");
        return 0;
    }
    // Lookups without recording; the caller holds the table lock.
    static ScreenStream* Find(ClientBase& client, int id, LookupKind kind, int& code, const char*& why)
    {
        auto it = client.m_streams.find(id);
        // Missing and disassociated ids both give kInvalidObject; only the message differs.
        if (it == client.m_streams.end() || !it->second.associated) {
            code = ErrorCode::kInvalidObject;
            why = it == client.m_streams.end() ? "Stream not exist!!" : "Stream already disassociate!!";
            return nullptr;
        }
        ScreenStream* stream = it->second.stream;
        if (kind == AnyStream)
            return stream;
        const StreamGenderTypeEnum gender = kind == SendingStream ? STREAM_GENDER_SEND : STREAM_GENDER_RECV;
        ScreenStream* cast = nullptr;
        // Gender and dynamic type must both match; either mismatch gives null and
        // kWrongObjectType.
        if (stream->GetGenderType() == gender)
            cast = kind == SendingStream ? static_cast<ScreenStream*>(dynamic_cast<SendScreenStream*>(stream))
                                         : static_cast<ScreenStream*>(dynamic_cast<RecvScreenStream*>(stream));
        if (!cast) {
            code = ErrorCode::kWrongObjectType;
            why = "Incorrect gender!!";
        }
        return cast;
    }
    // Valid only on a pin made with the matching kind, whose type Find checked with dynamic_cast.
    SendScreenStream* send() const { return static_cast<SendScreenStream*>(m_stream); }
    RecvScreenStream* recv() const { return static_cast<RecvScreenStream*>(m_stream); }
    // False once the stream was destroyed during the call.
    bool alive() const
    {
        std::lock_guard<std::mutex> lock(m_client.m_streamLock);
        // Read under the table lock, where OpenStream and DisassociateScreenStream set it false.
        return m_use && m_use->alive;
    }

private:
    ClientBase& m_client;
    const int m_id;
    ScreenStream* m_stream = nullptr;
    std::shared_ptr<StreamUse> m_use;
    int m_code = 0;
    const char* m_why = "";
};

ClientBase::ClientBase()
{
    SetCmdPrefix("rfx2cmd1", 8);
    SetCustCmdPrefix("rfx2live");
    // Forward bodies are read by RecvForwardMessageData, then dispatched to OnForwardMessageImpl.
    RegisterCommand(
        kCodeForward, [this](std::string& body) { return RecvForwardMessageData(body); },
        [this](char* body) { return OnForwardMessageImpl(body); }, false);
}

ClientBase::~ClientBase()
{
    ClientBase::Disconnect();
    m_threads.Join(kAliveThread);
    {
        std::lock_guard<std::mutex> lock(m_streamLock);
        // Streams still associated lose their pointer to this client after the disconnect and
        // keep-alive join, before the connection's threads are stopped.
        for (auto& entry : m_streams)
            if (entry.second.associated && entry.second.stream)
                entry.second.stream->SetClientBasePtr(nullptr);
    }
    StopAndJoin();
}

void ClientBase::JoinClientThreads()
{
    CloseConnect();
    m_threads.Join(kAliveThread);
    StopAndJoin();
}

int ClientBase::InitThread(bool inlineDispatch)
{
    // Retired instead when this is the keep-alive thread reconnecting from
    // its close callback.
    m_threads.Join(kAliveThread);
    {
        // Drop counts are per connection: a new one starts with none, with room for 64 keys again.
        std::lock_guard<std::mutex> lock(m_dropLock);
        m_drops.clear();
        m_dropsUntracked = 0;
    }
    // A failed base start returns before any keep-alive thread is started.
    if (const int failed = ProtocolBase2::InitThread(inlineDispatch); failed < 0)
        return failed;
    // Stamps the peer alive now, so silence is measured from the start of this connection, not
    // from an old stamp.
    OnPeerAlive();
    m_threads.Start(kAliveThread, "rfx2cmd1-alive", [this] {
        try {
            AliveThread();
        } catch (...) {
            // An exception ends the thread; it is logged unless the thread was told to leave.
            if (!ConnectionThreads::MustLeave())
                RFX_LOG(LOGLEVEL_ERROR, "AliveThread exception this:%p", static_cast<void*>(this));
        }
    });
    return 0;
}

void ClientBase::AliveThread()
{
    RFX_LOG(LOGLEVEL_DEBUG, "AliveThread begin");
    unsigned long long lastSent = 0;
    while (m_running) {
        // Reread each pass, so a changed keep-alive interval applies from the next sleep.
        const int interval = std::max(1, Timings().keepAliveMs.load());
        // Sleep is about a third of the interval, clamped to 1..30 slices: 3000 ms gives 3000/30/3
        // = 33, cut to 30 slices (900 ms); 100 ms gives 1 slice (30 ms).
        const int slices = std::max(1, std::min(kAliveSlices, interval / kAliveSliceMs / 3));
        // One sleep per pass, cut short by a close: a still connection wakes
        // only when a probe or the peer's silence may be due.
        SleepWhileRunning(slices * kAliveSliceMs);
        // One reading of the clock per pass: a probe is stamped with the time
        // it was decided at, so a clock moved while it is on its way still
        // makes the next one due.
        const unsigned long long now = Clock().NowMs();
        bool dead = false;
        {
            std::lock_guard<std::mutex> lock(m_aliveLock);
            // The network thread may stamp the peer after `now` was read.
            const unsigned long long silentMs = now > m_lastAlive ? now - m_lastAlive : 0;
            // Dead only with a positive timeout: 10 s allows 10000 ms of silence and 10001 ms is
            // dead; 0 turns the check off.
            dead = m_aliveTimeout > 0 && silentMs > static_cast<unsigned long long>(m_aliveTimeout) * 1000;
        }
        if (dead) {
            // Only the thread that claims the close records the timeout and runs the close path;
            // the loop ends either way.
            if (ClaimClose()) {
                RFX_RECORD(ErrorCode::kAliveTimeout, "", "");
                OnConnectClose();
                if (ConnectionThreads::MustLeave())
                    return;
            }
            break;
        }
        if (!m_running)
            break;
        // Probes are spaced by the interval; passes in between only check the peer's silence.
        if (now - lastSent < static_cast<unsigned long long>(interval))
            continue;
        // 0 or below ends the thread; 1 means not writable yet and retries after one slice.
        int ready = IsChannelReadyToWrite();
        if (ready <= 0)
            break;
        if (ready == 1) {
            RFX_LOG(LOGLEVEL_NOTICE, "AliveThread !FD_ISSET(fsWrite)");
            std::this_thread::sleep_for(std::chrono::milliseconds(kAliveSliceMs));
            continue;
        }
        // Under the send lock, so the 8-byte probe never lands inside a ForwardMessage frame.
        std::lock_guard<std::mutex> lock(m_clientSendLock);
        if (Write("rfx2live", 8, 0) != 8)
            break;
        // Stamped with the pass's clock reading, not the time the write finished.
        lastSent = now;
        RFX_LOG(LOGLEVEL_VERBOSE, "==> Send ALIVE %d", static_cast<int>(lastSent));
    }
    RFX_LOG(LOGLEVEL_DEBUG, "AliveThread end");
}

void ClientBase::OnConnectClose()
{
    // The base close runs first, then each stream hears of the disconnect through OnDisconnect.
    ProtocolBase2::OnConnectClose();
    OnDisconnect();
    // OnDisconnect may have reconnected (then this thread was retired and the
    // new connection must stay) or destroyed the client.
    if (ConnectionThreads::MustLeave())
        return;
    // Reached only when no callback asked this thread to leave.
    Disconnect();
}

bool ClientBase::TryJoinThreads()
{
    // Tries base threads, then the keep-alive thread, then each associated stream's threads, and
    // answers false at the first that cannot be joined yet.
    if (!ProtocolBase2::TryJoinThreads())
        return false;
    if (!m_threads.TryJoin(kAliveThread))
        return false;
    for (int id : AssociatedIds()) {
        // Pinned, so a DisassociateScreenStream on another thread waits until this try ends.
        Pin pin(*this, id, AnyStream);
        if (pin.stream() && !pin.stream()->TryJoinThreads())
            return false;
    }
    return true;
}

int ClientBase::OnCustCommand()
{
    RFX_LOG(LOGLEVEL_VERBOSE, "OnCustCommand channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    // Any keep-alive text from the peer stamps it alive.
    OnPeerAlive();
    return 1;
}

void ClientBase::OnPeerAlive()
{
    unsigned long long now = Clock().NowMs();
    {
        std::lock_guard<std::mutex> lock(m_aliveLock);
        m_lastAlive = now;
    }
    RFX_LOG(LOGLEVEL_VERBOSE, "OnPeerAlive %d channel:%p this:%p", static_cast<int>(now),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
}

void ClientBase::SetAliveTimeout(int seconds)
{
    std::lock_guard<std::mutex> lock(m_aliveLock);
    // Restamps the peer so a new or shortened timeout counts from now rather than from an old
    // stamp.
    m_lastAlive = Clock().NowMs();
    m_aliveTimeout = seconds;
}

unsigned long ClientBase::CountDrop(int id, const char* event, bool& tracked)
{
    std::lock_guard<std::mutex> lock(m_dropLock);
    // The key keeps a view of the event text, which the Drop callers pass as string literals.
    const auto key = std::make_pair(id, std::string_view(event));
    auto it = m_drops.find(key);
    if (it == m_drops.end()) {
        // Past 64 distinct keys, new pairs share one counter and tracked turns false.
        if (m_drops.size() >= kDropKeysMax) {
            tracked = false;
            return ++m_dropsUntracked;
        }
        it = m_drops.emplace(key, 0).first;
    }
    tracked = true;
    return ++it->second;
}

int ClientBase::GetPeerStreamID(std::vector<int>& ids)
{
    // Reports this side's associated ids; nothing is asked of the peer.
    ids = AssociatedIds();
    return RFX_RECORD_OK();
}

int ClientBase::UpdateMyStreamID(const std::vector<int>&)
{
    return RFX_RECORD_OK();
}

int ClientBase::OpenStream(ScreenStream* stream, int id)
{
    RFX_LOG(LOGLEVEL_INFO, "OpenStream id:%d channel:%p this:%p", id, static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    if (!stream)
        return RFX_RECORD(ErrorCode::kInitObject, "pScreenStream", "");
    // Back-pointer and id are set before the table changes, outside the table lock.
    stream->SetClientBasePtr(this);
    stream->SetStreamID(id);
    {
        std::lock_guard<std::mutex> lock(m_streamLock);
        // A stream has one id: opened again under another, it leaves the old
        // one, which would otherwise outlive the stream.
        for (auto& other : m_streams) {
            if (other.first == id || other.second.stream != stream || !other.second.associated)
                continue;
            other.second.associated = false;
            if (other.second.use)
                other.second.use->alive = false;
        }
        // Example: a stream open as 3 and opened again as 5 leaves entry 3 disassociated with its
        // use dead; reopening an id held by another stream marks that stream's use dead too.
        StreamEntry& entry = m_streams[id];
        if (entry.use)
            entry.use->alive = false;
        entry.associated = true;
        entry.stream = stream;
        // A fresh use record each time, so pins taken on the old stream keep seeing it as
        // destroyed.
        entry.use = std::make_shared<StreamUse>();
    }
    return RFX_RECORD_OK();
}

void ClientBase::DisassociateScreenStream(ScreenStream* stream)
{
    if (!stream)
        return;
    const int id = stream->GetStreamID();
    std::unique_lock<std::mutex> lock(m_streamLock);
    auto it = m_streams.find(id);
    // Does nothing when the id now belongs to another stream, so a stale stream cannot
    // disassociate its successor.
    if (it == m_streams.end() || it->second.stream != stream)
        return;
    it->second.associated = false;
    std::shared_ptr<StreamUse> use = it->second.use;
    if (!use)
        return;
    use->alive = false;
    // Calls on other threads finish first; one on this thread is the caller.
    const auto self = std::this_thread::get_id();
    // Example: callers {T1, T2} seen from T1 count 1 of 2, so it waits; once T2's pin ends they
    // are {T1}, 1 of 1, and it returns. No callers at all returns at once.
    m_streamUseCond.wait(lock, [&] {
        return static_cast<size_t>(std::count(use->callers.begin(), use->callers.end(), self)) == use->callers.size();
    });
}

int ClientBase::ShowMessage(const wchar_t* message, MessageLevelEnum level, const wchar_t* title)
{
    RFX_LOG(LOGLEVEL_DEBUG, "ShowMessage lvl:%d title:%ls message:%ls this:%p", level, title ? title : L"",
            message ? message : L"", static_cast<void*>(this));
    return RFX_RECORD_OK();
}

int ClientBase::OnShowMessage(const wchar_t* message, MessageLevelEnum level, const wchar_t* title)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnShowMessage lvl:%d title:%ls message:%ls this:%p", level, title ? title : L"",
            message ? message : L"", static_cast<void*>(this));
    return RFX_RECORD_OK();
}

void ClientBase::OnGetMyStreamID(std::vector<int>&)
{
}
void ClientBase::OnPeerUpdateStreamID(const std::vector<int>&)
{
}

int ClientBase::ForwardMessage(int id, unsigned long size, const char* data)
{
    RFX_LOG(LOGLEVEL_VERBOSE, "ForwardMessage id:%d size:%d channel:%p this:%p", id, static_cast<int>(size),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    if (size > 0 && !data)
        return RFX_RECORD(ErrorCode::kInitObject, "ForwardMessage data", "");
    if (size > kMaxForwardMessageSize)
        return RFX_RECORD(ErrorCode::kSizeLimit, "Forwarded message size exceeds the limit!", "");
    // The lock covers the whole frame and is shared with the keep-alive probe.
    std::lock_guard<std::mutex> lock(m_clientSendLock);
    // Eight-byte header: size, then id, each written by writeGu32.
    std::string body(8, '\0');
    writeGu32(&body[0], static_cast<unsigned int>(size));
    writeGu32(&body[4], static_cast<unsigned int>(id));
    // Header and data in one gathered write, so no other frame lands between.
    int written = AckCommandWithBinary(kCodeForward, "ForwardMessage", body, data, static_cast<int>(size), false);
    // A count short of 17 + size is a partial send and records kImageSendFailed; negative counts
    // pass through.
    if (written < 0 || static_cast<unsigned long>(written) < 17 + size)
        return written < 0 ? written : RFX_RECORD(ErrorCode::kImageSendFailed, "", "");
    return RecordSendOk(__LINE__, __FILE__);
}

int ClientBase::RecvForwardMessageData(std::string& body)
{
    body.assign(8, '\0');
    // 0 or a negative count returns as is, before anything is checked.
    int n = Read(&body[0], 8, 0, m_running, Timings().readMs);
    if (n <= 0)
        return n;
    if (n < 8)
        return RFX_RECORD(ErrorCode::kInitObject, "RecvForwardMessageData header", "");
    const unsigned int size = readGu32(&body[0]);
    if (size > kMaxForwardMessageSize) {
        RFX_LOG(LOGLEVEL_WARN, "Forwarded message size over limit! size:%u channel:%p this:%p", size,
                static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
        return RFX_RECORD(ErrorCode::kSizeLimit, "Received forwarded message size exceeds the limit!", "");
    }
    // The body grows as its bytes arrive, so a peer that declares the limit
    // and sends a few bytes costs what it sent, not the declared size.
    const long long start = static_cast<long long>(Clock().NowMs());
    const long long limitMs = Timings().bodyMs;
    size_t have = 0;
    while (have < size) {
        // Each step reads what is already held or kForwardReadStep, whichever is larger, so the
        // body at most doubles per read: with a step S it holds S, 2S, 4S, 8S until the declared
        // size.
        const size_t step = std::min<size_t>(size - have, std::max<size_t>(have, kForwardReadStep));
        // One deadline of bodyMs covers the whole body, not each read.
        const long long remaining = limitMs - (static_cast<long long>(Clock().NowMs()) - start);
        if (remaining <= 0)
            return RFX_RECORD(ErrorCode::kInitObject, "RecvForwardMessageData short payload", "");
        body.resize(8 + have + step);
        const int got = Read(&body[8 + have], static_cast<int>(step), 0, m_running, static_cast<int>(remaining));
        // A peer that closes before any body byte ends the read with 0; after some bytes, a short
        // read is an error.
        if (got < 0 || (got == 0 && have == 0))
            return got;
        if (got < static_cast<int>(step))
            return RFX_RECORD(ErrorCode::kInitObject, "RecvForwardMessageData short payload", "");
        have += static_cast<size_t>(got);
    }
    // Returns 8 + size, the header and payload held in body.
    return static_cast<int>(body.size());
}

int ClientBase::OnForwardMessageImpl(char* body)
{
    const unsigned int size = readGu32(body);
    const int id = static_cast<int>(readGu32(body + 4));
    RFX_LOG(LOGLEVEL_DEBUG, "OnForwardMessageImpl id:%d size:%d channel:%p this:%p", id, static_cast<int>(size),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
    // A zero-size message is delivered with a null data pointer.
    OnForwardMessage(id, size, size ? body + 8 : nullptr);
    return -1;
}

void ClientBase::OnForwardMessage(int id, unsigned long size, const char*)
{
    RFX_LOG(LOGLEVEL_DEBUG, "OnForwardMessage id:%d size:%d channel:%p this:%p", id, static_cast<int>(size),
            static_cast<void*>(GetChannel().get()), static_cast<void*>(this));
}

void ClientBase::Disconnect()
{
    RFX_LOG(LOGLEVEL_INFO, "Disconnect channel:%p this:%p", static_cast<void*>(GetChannel().get()),
            static_cast<void*>(this));
    CloseConnect();
}

std::vector<int> ClientBase::AssociatedIds()
{
    std::vector<int> ids;
    // A copy taken under the lock, so callers walk it while streams open and close.
    std::lock_guard<std::mutex> lock(m_streamLock);
    for (auto& entry : m_streams)
        if (entry.second.associated)
            ids.push_back(entry.first);
    return ids;
}

void ClientBase::OnDisconnect()
{
    // The cause of the close stays recorded: no success is recorded here.
    const std::vector<int> ids = AssociatedIds();
    // Each stream is pinned for its OnDisconnect; once a callback tells this thread to leave, the
    // remaining streams and the final Disconnect are skipped.
    for (int id : ids) {
        Pin pin(*this, id, AnyStream);
        if (pin.stream())
            pin.stream()->OnDisconnect();
        if (ConnectionThreads::MustLeave())
            return;
    }
    Disconnect();
}

// Each request listed below only records success and returns it.
#define RFX_REQUEST_NOOP(signature)                                                                                    \
    int ClientBase::signature                                                                                          \
    {                                                                                                                  \
        return RFX_RECORD_OK();                                                                                        \
    }
RFX_REQUEST_NOOP(SetRetransmit(int, bool))
RFX_REQUEST_NOOP(StartSend(int, ScreenParamType*, LayoutActionTypeEnum))
RFX_REQUEST_NOOP(StopSend(int, unsigned long))
RFX_REQUEST_NOOP(PauseSend(int))
RFX_REQUEST_NOOP(ResumeSend(int))
RFX_REQUEST_NOOP(StartRecv(int, ScreenParamType*))
RFX_REQUEST_NOOP(StopRecv(int, unsigned long))
RFX_REQUEST_NOOP(PauseRecv(int))
RFX_REQUEST_NOOP(ResumeRecv(int))
RFX_REQUEST_NOOP(ChangeLayout(int, LayoutActionTypeEnum))
RFX_REQUEST_NOOP(NotifyScreenParamChanged(int, ScreenParamType))
RFX_REQUEST_NOOP(RequestChangeScreenParam(int, ScreenParamType))
RFX_REQUEST_NOOP(RequestMute(int, bool))
RFX_REQUEST_NOOP(VolumeNotification(int, unsigned short))
RFX_REQUEST_NOOP(RequestFullFrame(int, unsigned long))
RFX_REQUEST_NOOP(RequestThumbnail(int, VideoParamType))
RFX_REQUEST_NOOP(SendPointerNotification(int, PointerParamType))
#undef RFX_REQUEST_NOOP

void ClientBase::StopThumbnail(int)
{
}
void ClientBase::OnDisconnectNotification()
{
}

int ClientBase::OnStartSend(int id, ScreenParamType* param)
{
    Pin pin(*this, id, SendingStream);
    if (!pin.stream())
        return pin.Refuse();
    // The sending side is always started with LAYOUT_AUTO.
    if (pin.send()->OnStart(param, LAYOUT_AUTO))
        return RFX_RECORD_OK();
    // The stream's error is copied only while it still exists; otherwise the code already recorded
    // here is returned.
    if (pin.alive())
        CopyError(pin.stream());
    return GetErrorCode();
}

int ClientBase::OnStopSend(int id)
{
    Pin pin(*this, id, SendingStream);
    // Events for missing streams are dropped and answer 0; requests such as start are refused with
    // the lookup's code.
    return pin.stream() ? pin.send()->OnStop() : pin.Drop("OnStopSend");
}

int ClientBase::OnPauseSend(int id)
{
    Pin pin(*this, id, SendingStream);
    return pin.stream() ? pin.send()->OnPause() : pin.Drop("OnPauseSend");
}

int ClientBase::OnResumeSend(int id)
{
    Pin pin(*this, id, SendingStream);
    return pin.stream() ? pin.send()->OnResume() : pin.Drop("OnResumeSend");
}

int ClientBase::OnStartRecv(int id, ScreenParamType* param, LayoutActionTypeEnum layout)
{
    Pin pin(*this, id, ReceivingStream);
    if (!pin.stream())
        return pin.Refuse();
    if (pin.recv()->OnStart(param, layout))
        return RFX_RECORD_OK();
    if (pin.alive())
        CopyError(pin.stream());
    return GetErrorCode();
}

int ClientBase::OnStopRecv(int id)
{
    Pin pin(*this, id, ReceivingStream);
    return pin.stream() ? pin.recv()->OnStop() : pin.Drop("OnStopRecv");
}

int ClientBase::OnPauseRecv(int id)
{
    Pin pin(*this, id, ReceivingStream);
    return pin.stream() ? pin.recv()->OnPause() : pin.Drop("OnPauseRecv");
}

int ClientBase::OnResumeRecv(int id)
{
    Pin pin(*this, id, ReceivingStream);
    return pin.stream() ? pin.recv()->OnResume() : pin.Drop("OnResumeRecv");
}

int ClientBase::OnSetRetransmit(int id, bool enable)
{
    Pin pin(*this, id, ReceivingStream);
    return pin.stream() ? pin.recv()->OnSetRetransmit(enable) : pin.Drop("OnSetRetransmit");
}

bool ClientBase::OnChangeLayout(int id, LayoutActionTypeEnum layout)
{
    Pin pin(*this, id, ReceivingStream);
    if (!pin.stream()) {
        // The lookup's code is recorded, but the caller sees only false.
        pin.Refuse();
        return false;
    }
    if (pin.recv()->OnChangeLayout(layout))
        return true;
    if (pin.alive())
        RFX_RECORD(pin.stream()->GetErrorCode(), "", "");
    return false;
}

int ClientBase::OnRequestChangeScreenParam(int id, ScreenParamType param)
{
    Pin pin(*this, id, SendingStream);
    // A missing stream makes this a dropped event: it answers 0 without recording.
    if (!pin.stream())
        return pin.Drop("OnRequestChangeScreenParam");
    if (pin.send()->OnRequestChangeScreenParam(param))
        return RFX_RECORD_OK();
    if (pin.alive())
        CopyError(pin.stream());
    return GetErrorCode();
}

bool ClientBase::OnRequestMute(int id, bool mute)
{
    Pin pin(*this, id, SendingStream);
    // Drop returns 0, so a missing stream gives false.
    if (!pin.stream())
        return pin.Drop("OnRequestMute") != 0;
    if (pin.send()->OnRequestMute(mute))
        return true;
    if (pin.alive())
        RFX_RECORD(pin.stream()->GetErrorCode(), "", "");
    return false;
}

void ClientBase::OnScreenParamChanged(int id, ScreenParamType param)
{
    Pin pin(*this, id, ReceivingStream);
    if (!pin.stream())
        pin.Drop("OnScreenParamChanged");
    else
        pin.recv()->OnScreenParamChanged(param);
}

int ClientBase::OnRequestFullFrame(int id)
{
    Pin pin(*this, id, SendingStream);
    if (!pin.stream())
        return pin.Refuse();
    if (pin.send()->OnRequestFullFrame())
        return RFX_RECORD_OK();
    // A refusal always records kFullFrameRejected, whatever the stream recorded.
    return RFX_RECORD(ErrorCode::kFullFrameRejected, "", "");
}

int ClientBase::OnCloseStream(int id)
{
    // A stream of either gender may be closed.
    Pin pin(*this, id, AnyStream);
    if (!pin.stream())
        return pin.Refuse();
    pin.stream()->CloseStream();
    return RFX_RECORD_OK();
}

int ClientBase::OnVolumeNotification(int id, int volume)
{
    Pin pin(*this, id, ReceivingStream);
    // The volume is narrowed to 16 bits for the receiving stream.
    return pin.stream() ? pin.recv()->OnVolumeNotification(static_cast<unsigned short>(volume))
                        : pin.Drop("OnVolumeNotification");
}

int ClientBase::OnPointerNotification(int id, PointerParamType param)
{
    // Input events go to a stream of either gender.
    Pin pin(*this, id, AnyStream);
    return pin.stream() ? pin.stream()->OnPointerNotification(param) : pin.Drop("OnPointerNotification");
}

int ClientBase::OnKeyboardLEDStateNotification(int id, bool num, bool caps, bool scroll)
{
    Pin pin(*this, id, AnyStream);
    return pin.stream() ? pin.stream()->OnKeyboardLEDStateNotification(num, caps, scroll)
                        : pin.Drop("OnKeyboardLEDStateNotification");
}

int ClientBase::OnTouchNotification(int id, int state, int touchId, int x, int y)
{
    Pin pin(*this, id, AnyStream);
    return pin.stream() ? pin.stream()->OnTouchNotification(state, touchId, x, y) : pin.Drop("OnTouchNotification");
}

int ClientBase::OnKeyboardNotification(int id, unsigned short code, int state, bool shift, bool ctrl, bool alt)
{
    Pin pin(*this, id, AnyStream);
    return pin.stream() ? pin.stream()->OnKeyboardNotification(code, state, shift, ctrl, alt)
                        : pin.Drop("OnKeyboardNotification");
}

void ClientBase::OnKeyboardStringNotification(int id, std::string text)
{
    Pin pin(*this, id, AnyStream);
    if (!pin.stream())
        pin.Drop("OnKeyboardStringNotification");
    else
        pin.stream()->OnKeyboardStringNotification(std::move(text));
}

int ClientBase::OnMouseNotification(int id, int x, int y, bool button1, bool button2, bool button3, int wheel)
{
    Pin pin(*this, id, AnyStream);
    return pin.stream() ? pin.stream()->OnMouseNotification(x, y, button1, button2, button3, wheel)
                        : pin.Drop("OnMouseNotification");
}

int ClientBase::OnABSMouseNotification(int id, int x, int y)
{
    Pin pin(*this, id, AnyStream);
    return pin.stream() ? pin.stream()->OnABSMouseNotification(x, y) : pin.Drop("OnABSMouseNotification");
}

int ClientBase::OnRequestThumbnail(int id, VideoParamType param)
{
    Pin pin(*this, id, SendingStream);
    if (!pin.stream())
        return pin.Refuse();
    int result = pin.send()->OnRequestThumbnail(param);
    if (result < 0) {
        if (pin.alive())
            CopyError(pin.stream());
        // Prefers the recorded code when it is negative, else the stream's own negative result.
        return GetErrorCode() < 0 ? GetErrorCode() : result;
    }
    return RFX_RECORD_OK();
}

int ClientBase::OnStopThumbnail(int id)
{
    Pin pin(*this, id, SendingStream);
    if (!pin.stream())
        return pin.Drop("OnStopThumbnail");
    // Answers 0 whether or not stopping did anything.
    pin.send()->OnStopThumbnail();
    return 0;
}

} // namespace Reflexon2
