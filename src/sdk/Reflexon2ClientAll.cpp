/*
 * Presents one client over three protocol generations. A single active client is kept in a shared
 * pointer guarded by m_activeLock, and each operation is forwarded to it, adopting its result and
 * error details. Connect with a fixed type creates that generation's client. With the automatic
 * type it starts one connecting thread per generation, polls until one connects or all finish,
 * makes the winner active and joins the rest. Race state in m_candidates, m_racing and m_cancel is
 * shared under m_raceLock and signalled through m_raceChanged, so destruction can cancel a race
 * running on another thread and wait for it.
 */
#include "sdk/Reflexon2ClientAll.h"

#include "common/PlatformCompat.h"
#include "sdk/ClientAdaptorToV2.h"
#include "sdk/MyReflexon2ClientToV1.h"
#include "sdk/MyReflexon2ClientUP.h"
#include "sdk/RecvScreenStreamAll.h"
#include "sdk/SdkLock.h"
#include "sdk/SdkResult.h"
#include "sdk/SendScreenStreamAll.h"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Reflexon2
{

namespace
{
const char kNoConnectionText[] = "No connection has been established";
const char kNoProtocolText[] = "no protocol is compatible";

// The account's login name; the environment's USER when the account has no entry.
std::string LoginName()
{
    // sysconf can answer -1 when the system sets no size limit; a 16384-byte buffer is used in
    // that case.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found left null when the account has no entry, so both checks are
    // needed before falling back to USER. The name is empty when USER is also unset.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// One path serves all instances and is read only when a client facade is constructed, so
// SetCombinedLogPath affects only facades created afterwards.
std::mutex g_combinedLogLock;
std::string g_combinedLogPath;
} // namespace

void Reflexon2ClientAll::SetCombinedLogPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_combinedLogLock);
    g_combinedLogPath = path;
}

std::string Reflexon2ClientAll::CombinedLogPath()
{
    std::lock_guard<std::mutex> guard(g_combinedLogLock);
    return g_combinedLogPath;
}

Reflexon2ClientAll::Reflexon2ClientAll() : m_userName(LoginName())
{
    const std::string logPath = CombinedLogPath();
    // Logging is enabled only when a path is set and the file already exists; a missing file
    // leaves the facade without a logger.
    if (!logPath.empty() && file_existsA(logPath.c_str()) && m_log.Open(logPath.c_str(), LOGLEVEL_DEBUG, true) == 0)
        SetLogger(&m_log);
    // UserName points into m_userName, so it must be repointed whenever that string is reassigned.
    m_sender.UserName = m_userName.c_str();
}

Reflexon2ClientAll::~Reflexon2ClientAll()
{
    // Clients received this facade's logger in Connect, so they are released before the logger is
    // cleared.
    ReleaseClients();
    SetLogger(nullptr);
}

void Reflexon2ClientAll::ReleaseClients()
{
    // The race goes first, because a running automatic Connect can still install its winner;
    // SetActive(nullptr) then drops it.
    CancelConnectAndJoinThread();
    SetActive(nullptr);
}

std::shared_ptr<Reflexon2ClientBase> Reflexon2ClientAll::Active() const
{
    std::lock_guard<std::mutex> lock(m_activeLock);
    // Returns a copy, so the caller keeps the client alive even if another thread replaces it.
    return m_active;
}

void Reflexon2ClientAll::SetActive(std::shared_ptr<Reflexon2ClientBase> client)
{
    std::shared_ptr<Reflexon2ClientBase> old;
    {
        std::lock_guard<std::mutex> lock(m_activeLock);
        old = std::move(m_active);
        m_active = std::move(client);
    }
    // The old client goes outside the lock: its destructor joins threads
    // whose callbacks may ask for the active client.
    old.reset();
}

std::shared_ptr<ClientAdaptorToV2> Reflexon2ClientAll::ActiveNative() const
{
    // Null when there is no active client or when it is not the native adaptor.
    return std::dynamic_pointer_cast<ClientAdaptorToV2>(Active());
}

int Reflexon2ClientAll::From(const std::shared_ptr<Reflexon2ClientBase>& client, int result)
{
    return AdoptResult(result, client.get());
}

int Reflexon2ClientAll::NoConnection()
{
    return SDK_RECORD(sdkerr::kNoConnection, kNoConnectionText, "");
}

std::shared_ptr<Reflexon2ClientBase> Reflexon2ClientAll::CreateClient(int type)
{
    // The second length is read once and pushed only to the legacy and unified clients, and only
    // when it differs from 1000.
    const int secondMs = m_secondMs.load();
    switch (type) {
    case PROTOCOL_LEGACY: {
        auto client = std::make_shared<MyReflexon2ClientToV1>(this);
        if (secondMs != 1000)
            client->SetSecondLength(secondMs);
        return client;
    }
    case PROTOCOL_UNIFIED: {
        auto client = std::make_shared<MyReflexon2ClientUP>(this);
        if (secondMs != 1000)
            client->SetSecondLength(secondMs);
        return client;
    }
    case PROTOCOL_NATIVE:
        return std::make_shared<ClientAdaptorToV2>(this);
    default:
        return nullptr;
    }
}

int Reflexon2ClientAll::SetSenderProperty(const SenderProperty* property)
{
    if (property) {
        // Only the CommonProperty part of the sender property is copied over.
        static_cast<CommonProperty&>(m_sender) = *property;
        // Kept as our own copy: the caller's text may not outlive us.
        m_userName = property->UserName ? property->UserName : "";
        m_sender.UserName = m_userName.c_str();
    }
    // A null property changes nothing and still records success.
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientAll::Connect(const char* host, int port, int timeout)
{
    return Connect(host, port, PROTOCOL_AUTO, timeout);
}

Reflexon2ClientAll::RaceGuard::RaceGuard(Reflexon2ClientAll& self) : m_self(self)
{
    // Counting under the lock lets CancelConnectAndJoinThread see the race. Clearing m_cancel
    // forgets a cancel left over from an earlier race.
    std::lock_guard<std::mutex> lock(m_self.m_raceLock);
    ++m_self.m_racing;
    m_self.m_cancel = false;
}

Reflexon2ClientAll::RaceGuard::~RaceGuard()
{
    std::lock_guard<std::mutex> lock(m_self.m_raceLock);
    --m_self.m_racing;
    // Wakes CancelConnectAndJoinThread, which waits for the count to fall to zero.
    m_self.m_raceChanged.notify_all();
}

int Reflexon2ClientAll::Connect(const char* host, int port, ProtocolTypeEnum type, int timeout)
{
    // Host, port, timeout and type are kept for the race threads and for ReconnectNative.
    m_protocolType = type;
    m_host = host ? host : "";
    m_port = port;
    m_timeout = timeout;
    if (type == PROTOCOL_AUTO) {
        // A cancel arriving from now on is seen by this race; the count also
        // keeps a destructor on another thread waiting until this call is
        // over (the guard goes last, after the result is recorded).
        RaceGuard guard(*this);
        int connected = 0;
        const int result = ConnectEachProtocolInThread(connected);
        // The stored type becomes the winner's generation, or 0 when none was chosen.
        m_protocolType = result;
        if (result == 0)
            return SDK_RECORD(sdkerr::kNoConnection, kNoProtocolText, "");
        return From(Active(), connected);
    }
    // The old client is released before the new one is created.
    SetActive(nullptr);
    std::shared_ptr<Reflexon2ClientBase> client = CreateClient(type);
    // CreateClient returns null for any type outside the three generations.
    if (!client)
        return SDK_RECORD(sdkerr::kNoConnection, kNoProtocolText, "");
    SetActive(client);
    client->SetLogger(GetLogger());
    client->SetSenderProperty(&m_sender);
    // The generation's own limit, whatever the caller asked for.
    return From(client, client->Connect(m_host.c_str(), port, kDefaultTimeoutSeconds));
}

int Reflexon2ClientAll::ConnectEachProtocolInThread(int& connected)
{
    // Clears candidates left by an earlier race before new ones are published.
    EndRace();
    // Threads get their own copies, so later changes to the members do not reach a running
    // connect.
    const std::string host = m_host;
    const int port = m_port.load();
    const int timeout = m_timeout.load();
    std::vector<std::shared_ptr<Candidate>> candidates;
    // This order is also the preference order when several candidates are connected at the same
    // poll.
    for (int type : {PROTOCOL_LEGACY, PROTOCOL_UNIFIED, PROTOCOL_NATIVE}) {
        auto candidate = std::make_shared<Candidate>();
        candidate->client = CreateClient(type);
        candidate->client->SetLogger(GetLogger());
        candidate->client->SetSenderProperty(&m_sender);
        candidates.push_back(candidate);
    }
    {
        // Threads are started while m_raceLock is held, and each thread takes that lock first. So
        // none can begin its connect before all are published in m_candidates for a concurrent
        // EndRace.
        std::lock_guard<std::mutex> lock(m_raceLock);
        m_candidates = candidates;
        for (auto& candidate : candidates) {
            Candidate* c = candidate.get();
            // The thread uses the raw candidate, which the local vector and m_candidates keep
            // alive until EndRace joins it.
            c->thread = std::thread([this, c, host, port, timeout] { ConnectingThreadFun(*c, host, port, timeout); });
        }
    }

    std::shared_ptr<Reflexon2ClientBase> winner;
    std::shared_ptr<Candidate> won;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_raceLock);
            // Waits one poll interval or until a cancel; a cancel ends the loop with no winner.
            if (m_raceChanged.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return m_cancel; }))
                break;
        }
        bool busy = false;
        for (auto& candidate : candidates) {
            Reflexon2ClientBase& client = *candidate->client;
            // Once a unified candidate's thread has set the stored type to unified, after either a
            // connect or a refusal, that candidate wins even when it is not connected.
            if (client.GetProtocolType() == PROTOCOL_UNIFIED && m_protocolType.load() == PROTOCOL_UNIFIED) {
                winner = candidate->client;
                won = candidate;
                break;
            }
            const bool connecting = client.IsConnecting();
            if (client.IsConnected()) {
                winner = candidate->client;
                won = candidate;
                break;
            }
            // A candidate whose connect still runs stays in the race even when
            // it does not report itself connecting (the native one never does).
            if (connecting || !candidate->done.load())
                busy = true;
        }
        // Stops on a winner or when no candidate is still running; otherwise polls again.
        if (winner || !busy)
            break;
    }
    // With no generation connected, an untrusted receiver's failure says
    // more than "no protocol is compatible"; another generation that
    // connects is still preferred to it.
    bool cancelled;
    {
        std::lock_guard<std::mutex> lock(m_raceLock);
        cancelled = m_cancel;
    }
    if (!winner && !cancelled) {
        // The loop does not stop at the first match, so with several untrusted candidates the last
        // one in generation order wins.
        for (auto& candidate : candidates)
            if (candidate->untrusted.load()) {
                winner = candidate->client;
                won = candidate;
            }
    }
    // The result stays 0 without a winner, which Connect reports as no compatible protocol.
    int result = 0;
    if (winner) {
        SetActive(winner);
        result = winner->GetProtocolType();
    }
    // Local references are dropped so that after EndRace only the active client holds the winner.
    winner.reset();
    candidates.clear();
    EndRace();
    // The race's threads are joined: the winner's connect has returned.
    if (won)
        connected = won->result.load();
    return result;
}

void Reflexon2ClientAll::ConnectingThreadFun(Candidate& candidate, const std::string& host, int port, int timeout)
{
    pthread_setname_np(pthread_self(), "sdk-race");
    try {
        bool cancelled;
        {
            // A cancel set after this check is caught by EndRace instead, which disconnects
            // unconnected candidates until they finish.
            std::lock_guard<std::mutex> lock(m_raceLock);
            cancelled = m_cancel;
        }
        if (!cancelled) {
            Reflexon2ClientBase& client = *candidate.client;
            const int r = client.Connect(host.c_str(), port, timeout);
            // Stored for Connect, which returns the winner's result after the join.
            candidate.result = r;
            if (r >= 0) {
                // A successful connect returns 0, so after an automatic choice
                // no native reconnection runs before the next operations.
                m_port = r;
                // The poll loop reads this type to decide a unified win.
                m_protocolType = client.GetProtocolType();
            } else if (r == sdkerr::kUntrustedReceiver) {
                // Flags this candidate for the fallback used when no generation connects.
                candidate.untrusted = true;
            } else if (r != sdkerr::kNotThisGeneration && client.GetProtocolType() == PROTOCOL_UNIFIED) {
                // A unified-protocol receiver answered and refused: that answer
                // reaches the caller.
                m_protocolType = PROTOCOL_UNIFIED;
            }
        }
    } catch (const std::exception& e) {
        // The exception ends only the connect. done is still set below, so the race does not wait
        // for this thread forever.
        SDK_LOG(LOGLEVEL_ERROR, "connecting thread stopped by exception: %s", e.what());
    }
    std::lock_guard<std::mutex> lock(m_raceLock);
    // done is set under the lock and notified, so the poll loop and EndRace see it promptly.
    candidate.done = true;
    m_raceChanged.notify_all();
}

void Reflexon2ClientAll::EndRace()
{
    std::vector<std::shared_ptr<Candidate>> candidates;
    {
        std::lock_guard<std::mutex> lock(m_raceLock);
        // Swapping under the lock empties m_candidates, so a second EndRace finds nothing to end.
        candidates.swap(m_candidates);
    }
    // A cancel can come before a candidate's connect has started and be
    // missed by it, so unconnected candidates are cancelled again until their
    // threads are done.
    for (;;) {
        bool running = false;
        for (auto& candidate : candidates) {
            if (candidate->done.load())
                continue;
            running = true;
            // Connected candidates, the winner among them, are left connected.
            if (!candidate->client->IsConnected())
                candidate->client->Disconnect();
        }
        if (!running)
            break;
        std::unique_lock<std::mutex> lock(m_raceLock);
        // Wakes after 20 ms or once every candidate is done, then cancels the unfinished ones
        // again.
        m_raceChanged.wait_for(lock, std::chrono::milliseconds(20), [&candidates] {
            for (auto& c : candidates)
                if (!c->done.load())
                    return false;
            return true;
        });
    }
    // Every thread is joined before any candidate is destroyed, since each thread refers to its
    // candidate by raw pointer.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if ((*it)->thread.joinable())
            (*it)->thread.join();
    // Losers go here; the winner lives on as the active client.
    while (!candidates.empty())
        candidates.pop_back();
}

void Reflexon2ClientAll::CancelConnectAndJoinThread()
{
    {
        std::unique_lock<std::mutex> lock(m_raceLock);
        // A positive count means an automatic Connect is running, possibly on another thread.
        if (m_racing > 0) {
            m_cancel = true;
            m_raceChanged.notify_all();
            // The racing call ends its race itself; its candidates are
            // cancelled, so this takes as long as their cancellation.
            while (m_racing > 0)
                m_raceChanged.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    // Ends any candidates still published when no race was counted.
    EndRace();
}

void Reflexon2ClientAll::ReconnectNative()
{
    // Reconnects only when the last choice was native, a host and a non-zero port are known, and
    // the client is not connected. IsConnected also records a no-connection error when there is no
    // active client.
    if (!IsConnected() && !m_host.empty() && m_port.load() != 0 && m_protocolType.load() == PROTOCOL_NATIVE)
        Connect(m_host.c_str(), m_port.load(), PROTOCOL_NATIVE, 3);
}

int Reflexon2ClientAll::GetBaseStationProperty(BaseStationProperty* property)
{
    ReconnectNative();
    auto client = Active();
    if (!client)
        return NoConnection();
    return From(client, client->GetBaseStationProperty(property));
}

int Reflexon2ClientAll::GetBaseStationCapability(BaseStationCapability* capability)
{
    ReconnectNative();
    auto client = Active();
    if (!client)
        return NoConnection();
    return From(client, client->GetBaseStationCapability(capability));
}

int Reflexon2ClientAll::Login(const char* user, const char* password)
{
    ReconnectNative();
    auto client = Active();
    if (!client)
        return NoConnection();
    return From(client, client->Login(user, password));
}

int Reflexon2ClientAll::GetBaseStationStatus(BaseStationStatus* status)
{
    // Unlike the calls above, no native reconnection is tried first.
    auto client = Active();
    if (!client)
        return NoConnection();
    return From(client, client->GetBaseStationStatus(status));
}

int Reflexon2ClientAll::GetPeerStreamID(std::vector<int>& ids)
{
    // The list is cleared first, and success is recorded even with no active client. The client's
    // own return value is ignored.
    ids.clear();
    if (auto client = Active())
        client->GetPeerStreamID(ids);
    return SDK_RECORD(0, nullptr, nullptr);
}

int Reflexon2ClientAll::ForwardMessage(int id, unsigned long size, const char* data, std::string& reply)
{
    auto client = Active();
    if (!client)
        return NoConnection();
    return From(client, client->ForwardMessage(id, size, data, reply));
}

int Reflexon2ClientAll::ForwardMessage(int id, unsigned long size, const char* data)
{
    auto client = Active();
    if (!client)
        return NoConnection();
    return From(client, client->ForwardMessage(id, size, data));
}

int Reflexon2ClientAll::OpenStream(ScreenStreamBase* stream, int streamId, bool audio, bool video)
{
    if (!stream)
        return SDK_RECORD(sdkerr::kInitFailed, "pScreenStream", "");
    // The generation chosen by the last Connect decides which inner stream the facade creates.
    const auto type = static_cast<ProtocolTypeEnum>(m_protocolType.load());
    ScreenStreamBase* inner = nullptr;
    const StreamGenderTypeEnum gender = stream->GetGenderType();
    if (gender == STREAM_GENDER_SEND) {
        auto* facade = dynamic_cast<SendScreenStreamAll*>(stream);
        if (!facade)
            return SDK_RECORD(sdkerr::kInitFailed, "pScreenStream", "");
        facade->SetLogger(GetLogger());
        if (const int failed = facade->InstantiateScreenStream(type); failed < 0)
            return AdoptResult(failed, facade);
        inner = facade->InnerStream();
    } else if (gender == STREAM_GENDER_RECV) {
        auto* facade = dynamic_cast<RecvScreenStreamAll*>(stream);
        if (!facade)
            return SDK_RECORD(sdkerr::kInitFailed, "pScreenStream", "");
        facade->SetLogger(GetLogger());
        if (const int failed = facade->InstantiateScreenStream(type); failed < 0)
            return AdoptResult(failed, facade);
        // The receive facade creates an inner stream only for the native type, so inner can be
        // null here for other generations.
        inner = facade->InnerStream();
    } else {
        return SDK_RECORD(sdkerr::kInitFailed, "pScreenStream->GetGenderType()", "");
    }
    // The connection is checked only after the facade has its inner stream, so a failed OpenStream
    // can still leave one created.
    auto client = Active();
    if (!client)
        return NoConnection();
    return From(client, client->OpenStream(inner, streamId, audio, video));
}

void Reflexon2ClientAll::Disconnect()
{
    // Waits for the process-wide lock (bounded) instead of skipping: a
    // disconnect that did nothing must not look like one that happened.
    if (!SdkLock::TryLockBounded()) {
        // Busy is recorded and no disconnect happens.
        SDK_RECORD(sdkerr::kBusy, "Disconnect", "");
        return;
    }
    if (auto client = Active())
        client->Disconnect();
    SdkLock::Get().unlock();
}

bool Reflexon2ClientAll::IsConnected()
{
    auto client = Active();
    if (!client) {
        // Records the error so the caller can read why false was returned.
        SetError(sdkerr::kNoConnection, kNoConnectionText, "");
        return false;
    }
    return client->IsConnected();
}

bool Reflexon2ClientAll::GetSecure() const
{
    auto native = ActiveNative();
    // False unless the active client is the native adaptor.
    return native ? native->Native().GetSecure() : false;
}

namespace
{
template <typename Call>
int Moderate(Reflexon2ClientAll& self, const std::shared_ptr<ClientAdaptorToV2>& native, Call call)
{
    // The call runs on the adaptor's underlying client, and that client's error details are
    // adopted rather than the adaptor's.
    Reflexon2ClientToV2& client = native->Native();
    return self.AdoptResult(call(client), &client);
}
} // namespace

// Without an active native adaptor, these calls record the no-JSON-RPC-peer error.
#define SDK_MODERATION(call)                                                                                           \
    do {                                                                                                               \
        auto native = ActiveNative();                                                                                  \
        if (!native)                                                                                                   \
            return SDK_RECORD(sdkerr::kNoJsonRpcPeer, nullptr, nullptr);                                               \
        return Moderate(*this, native, [&](Reflexon2ClientToV2& client) { return call; });                             \
    } while (0)

int Reflexon2ClientAll::ModerationStart(const char* password)
{
    SDK_MODERATION(client.ModerationStart(password));
}

int Reflexon2ClientAll::ModerationStop()
{
    SDK_MODERATION(client.ModerationStop());
}

int Reflexon2ClientAll::ModerationStreamStart(int streamId, PresentLevelTypeEnum level)
{
    SDK_MODERATION(client.ModerationStreamStart(streamId, level));
}

int Reflexon2ClientAll::ModerationStreamStop(int streamId)
{
    SDK_MODERATION(client.ModerationStreamStop(streamId));
}

int Reflexon2ClientAll::ModerationStreamClose(int streamId)
{
    SDK_MODERATION(client.ModerationStreamClose(streamId));
}

int Reflexon2ClientAll::ModerationRequestThumbnail(int streamId, VideoParamType param)
{
    SDK_MODERATION(client.ModerationRequestThumbnail(streamId, param));
}

int Reflexon2ClientAll::ModerationStopThumbnail(int streamId)
{
    SDK_MODERATION(client.ModerationStopThumbnail(streamId));
}

void Reflexon2ClientAll::SendThumbnail(unsigned a, unsigned b, unsigned c, unsigned char* data)
{
    auto client = Active();
    // Only a connection chosen as unified supports thumbnails; otherwise this logs and records
    // nothing.
    if (m_protocolType.load() == PROTOCOL_UNIFIED && client) {
        client->SendThumbnail(a, b, c, data);
        return;
    }
    SDK_LOG(LOGLEVEL_INFO, "sendThumbnail is NOT supported");
}

int Reflexon2ClientAll::CheckModerationMode() const
{
    auto client = Active();
    // Returns -1 with an error log unless the connection is unified.
    if (m_protocolType.load() == PROTOCOL_UNIFIED && client)
        return client->CheckModerationMode();
    if (Logger* logger = const_cast<Reflexon2ClientAll*>(this)->GetLogger())
        logger->Write(__FILE__, __LINE__, LOGLEVEL_ERROR, "CheckModerationMode is not yet supported!\n");
    return -1;
}

const char* Reflexon2ClientAll::StartModeration()
{
    auto client = Active();
    if (m_protocolType.load() == PROTOCOL_UNIFIED && client)
        return client->StartModeration();
    SDK_LOG(LOGLEVEL_ERROR, "StartModeration is not yet supported!\n");
    // Callers get null when moderation is unsupported.
    return nullptr;
}

void Reflexon2ClientAll::StopModeration(const char* moderationId)
{
    auto client = Active();
    if (m_protocolType.load() == PROTOCOL_UNIFIED && client) {
        client->StopModeration(moderationId);
        return;
    }
    SDK_LOG(LOGLEVEL_ERROR, "StopModeration is not yet supported!\n");
}

} // namespace Reflexon2
