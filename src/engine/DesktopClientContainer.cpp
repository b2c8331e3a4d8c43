/*
 * Routes the presenter's requests to one DesktopClient per receiver address, plus a "DEFAULT"
 * client that handles local work. Each receiver gets its own DispatchQueue, created on the first
 * post and retired on the facade's thread once it is idle and the receiver has no client. Clients
 * are created and deleted on a creator thread through a mailbox that runs the work and waits for
 * it, while the shared map lock guards the lookups. MapReadGuard makes the read lock reentrant per
 * thread, and client signals reach the facade's thread through mMailbox. Login and loss reports
 * keep a login order that decides which single receiver gets the sound. Settings are stored under
 * mSettingsLock, applied to the default client at once and queued to the receivers; playback
 * requests run in order on their own queue against the default client.
 */
#include "engine/DesktopClientContainer.h"

#include "engine/ClientEngineBase.h"
#include "engine/DesktopClient.h"
#include "engine/DispatchQueue.h"
#include "engine/EngineLog.h"
#include "engine/ReceiverProfile.h"

#include <QHostInfo>
#include <QSet>
#include <QVideoFrame>

namespace
{
// The container whose map lock this thread holds for reading, so a nested
// call uses the held lock instead of taking it twice.
thread_local const DesktopClientContainer* tReadHolder = nullptr;

// What a queued moderation request answers when it is given no device.
constexpr int kNoResult = -1;
// What a queued operation answers at once; its outcome comes as a signal.
constexpr int kQueued = 0;
// At shutdown each receiver's queue may finish what it was asked (a logout
// the presenter asked for reaches the receiver); every step has its own
// time-out well below this.
constexpr int kDrainLimitMs = 60000;

// True only for the two sharing types that onClientInfoChanged copies onto the window's display
// info; every other type counts as not sharing.
bool sharing(ClientInfo* info)
{
    const ClientInfo::SharingType type = info->sharingType();
    return type == ClientInfo::SCREEN_MIRROR || type == ClientInfo::VIDEO_STREAM;
}

// Registers the pointer and enum types carried by signals, so that queued and blocking-queued
// connections (such as the legacy start event) can store their arguments.
void registerTypes()
{
    qRegisterMetaType<Device*>("Device*");
    qRegisterMetaType<LoginResultCode>("LoginResultCode");
    qRegisterMetaType<HardwareKeyCode>("HardwareKeyCode");
    qRegisterMetaType<QImage*>("QImage*");
}
} // namespace

// Takes the container's map lock for reading unless this thread already holds it for the same
// container. Only the guard that took the lock releases it and restores the previous holder, so
// guards nest on one thread and a guard for a second container puts the first one's mark back when
// it goes.
class DesktopClientContainer::MapReadGuard
{
public:
    explicit MapReadGuard(const DesktopClientContainer* container) : mContainer(container)
    {
        // Nested on this thread: the outer guard owns the lock, and this one leaves mOwns false so
        // that its destructor does nothing.
        if (tReadHolder == container)
            return;
        container->mClientMapLock.lock_shared();
        // Saved so that a guard for another container, taken while one is held, restores the outer
        // container's mark on release.
        mPrevious = tReadHolder;
        tReadHolder = container;
        mOwns = true;
    }
    ~MapReadGuard()
    {
        if (!mOwns)
            return;
        // Restored before unlocking, so the thread never claims a lock it no longer holds.
        tReadHolder = mPrevious;
        mContainer->mClientMapLock.unlock_shared();
    }
    MapReadGuard(const MapReadGuard&) = delete;
    MapReadGuard& operator=(const MapReadGuard&) = delete;

    // Lets findOrCreate refuse a creation that would wait on the creator thread while this thread
    // still holds the read lock.
    static bool heldBy(const DesktopClientContainer* container) { return tReadHolder == container; }

private:
    const DesktopClientContainer* mContainer;
    const DesktopClientContainer* mPrevious = nullptr;
    bool mOwns = false;
};

// One receiver's serial queue and the number of blocks posted to it that have not finished yet.
struct DesktopClientContainer::ReceiverQueue
{
    // The thread's name shows the receiver: "Rx 192.168.1.20".
    explicit ReceiverQueue(const QString& key) : queue("Rx " + key.toStdString()) { }
    DispatchQueue queue;
    // Raised in post and lowered in blockDone, always under mQueueLock; the queue is retired only
    // when this is zero.
    int pending = 0;
};

// Builds the creator thread and its objects before anything can ask for a client. The default
// client is created here directly under the write lock, not through the creator.
DesktopClientContainer::DesktopClientContainer(QObject* context)
    : mContext(context), mDisplayKey(ClientCreator::kDefaultKey)
{
    // Done before any connection that queues these types is made.
    registerTypes();
    mCreatorThread = std::make_unique<QThread>();
    mCreatorThread->setObjectName(QStringLiteral("ClientCreator"));
    mCreatorThread->start(QThread::InheritPriority);
    // The hub is handed to the creator and to the default client, so it must exist before both;
    // the destructor resets it last.
    mScreenShare = std::make_unique<ScreenShareHub>();
    mClientCreator = std::make_unique<ClientCreator>(mContext, mScreenShare.get());
    // The creator and its mailbox live on the creator thread, so the work that mailbox runs
    // executes there.
    mClientCreator->moveToThread(mCreatorThread.get());
    mCreatorMailbox = std::make_unique<ThreadMailbox>();
    mCreatorMailbox->moveToThread(mCreatorThread.get());
    // mMailbox stays on the constructing thread, so the blocks posted to it run on the facade's
    // thread.
    mMailbox = std::make_unique<ThreadMailbox>();

    // Exclusive lock for the insert, released before the rest of construction.
    std::unique_lock<std::shared_mutex> guard(mClientMapLock);
    auto* client = new DesktopClient(mContext, true);
    client->setScreenShare(mScreenShare.get());
    connectClientSignals(client, true);
    mClientMap.insert(ClientCreator::kDefaultKey, client);
    // mDisplayInfo stays the default client's info; onClientInfoChanged copies the sharing
    // receiver's state onto it.
    mDisplayInfo = client->getClientInfo();
    mDefaultClient = client;
    guard.unlock();
    mPlaybackQueue = std::make_unique<DispatchQueue>("DLNA");

    // A profile that names a receiver address starts the prepared-volume login; an empty address
    // skips it.
    const ReceiverProfile profile = ReceiverProfile::forRunningProgram();
    if (!profile.profileIP().isEmpty())
        startDiskImageLogin(profile.profileIP(), profile.profileLoginCode());
}

// Shuts down in dependency order. It ends the disk-image login, unwires the clients, cancels
// screen waits, and closes and drains the receiver queues. It then drains the playback queue and
// deletes the default client, after which the creator deletes the rest before its thread stops and
// the hub goes.
DesktopClientContainer::~DesktopClientContainer()
{
    ENGINE_LOG(LogDebug) << "virtual DesktopClientContainer::~DesktopClientContainer()";
    // Ended first, so its forwarded signals no longer reach this facade during shutdown.
    mDiskImageLogin.reset();
    {
        // No receiver client may reach the facade while it goes: a blocking
        // start request would wait on this thread, which waits on the queues.
        std::lock_guard<std::mutex> slotGuard(mSlotLock);
        // mClosing also stops claimWiring from wiring a client created on a queue that is still
        // draining, and stops blockDone from posting retirements.
        mClosing = true;
        for (DesktopClient* client : qAsConst(mWired)) {
            // Both the client's and its info's connections to this facade are cut, so no report
            // arrives while the facade is being torn down.
            QObject::disconnect(client, nullptr, this, nullptr);
            QObject::disconnect(client->getClientInfo(), nullptr, this, nullptr);
        }
        mWired.clear();
    }
    {
        // A start waiting for the presenter's screen answer would hold its queue.
        MapReadGuard guard(this);
        // Under the read guard, so the map cannot change while each client's wait is cancelled.
        for (DesktopClient* client : qAsConst(mClientMap))
            client->cancelScreenAccessWait();
    }
    // What the presenter asked last (a logout before quitting) still runs;
    // nothing new is accepted.
    std::map<QString, std::unique_ptr<ReceiverQueue>> queues;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        // From here on post drops every new block; blocks already queued still run.
        mQueuesClosed = true;
        for (auto& entry : mQueues)
            entry.second->queue.async([] {});
    }
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        // Taken out under the lock and drained without it. A draining block calls blockDone, which
        // takes mQueueLock, finds no queue and returns.
        queues.swap(mQueues);
    }
    // Each queue gets up to kDrainLimitMs. One that overruns is logged, and the clear below
    // destroys it all the same.
    for (auto& entry : queues)
        if (!entry.second->queue.sync(std::chrono::milliseconds(kDrainLimitMs)))
            ENGINE_LOG(LogWarn) << "DesktopClientContainer: a receiver's queue did not finish in time";
    queues.clear();
    // The playback queue uses the "DEFAULT" client: it ends before that client.
    if (!mPlaybackQueue->sync(std::chrono::milliseconds(kDrainLimitMs)))
        ENGINE_LOG(LogWarn) << "DesktopClientContainer: the playback queue did not finish in time";
    mPlaybackQueue.reset();
    {
        std::unique_lock<std::shared_mutex> guard(mClientMapLock);
        // The default client is deleted here directly, matching its direct creation; the others
        // are left to the creator.
        if (DesktopClient* client = mClientMap.take(ClientCreator::kDefaultKey))
            delete client;
    }
    // run executes on the creator thread and returns when the work is done, so every remaining
    // client is gone before the thread is told to exit.
    mCreatorMailbox->run([this] { mClientCreator->deleteAllObjects(&mClientMap, &mClientKeys, &mClientMapLock); });
    // The creator's objects are reset only after their thread has stopped. The hub goes last
    // because the clients used it.
    mCreatorThread->exit(0);
    mCreatorThread->wait();
    mCreatorMailbox.reset();
    mClientCreator.reset();
    mCreatorThread.reset();
    mScreenShare.reset();
}

// ---- receiver queues ----------------------------------------------------------------------------------------------

void DesktopClientContainer::post(const QString& key, std::function<void()> block)
{
    // The default client has no queue, since its calls run on the caller's thread, so a post for
    // it, or for an empty key, is dropped.
    if (key.isEmpty() || key == ClientCreator::kDefaultKey)
        return;
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (mQueuesClosed) {
        ENGINE_LOG(LogDebug) << "DesktopClientContainer: an operation asked during shutdown was dropped";
        return;
    }
    // operator[] creates an empty slot on first use; the queue's thread is then named after the
    // key.
    std::unique_ptr<ReceiverQueue>& slot = mQueues[key];
    if (!slot)
        slot = std::make_unique<ReceiverQueue>(key);
    // Counted before the block is queued, so blockDone on another block cannot see zero while this
    // one is still waiting.
    ++slot->pending;
    slot->queue.async([this, key, block = std::move(block)] {
        block();
        // Runs after the block on the queue's own thread, and may offer the queue for retirement.
        blockDone(key);
    });
}

// Returns the union of listed clients and live queues, so a receiver whose client is being created
// or has just been deleted is still reached. The default key is removed. The map read lock is
// taken before mQueueLock, the same order retireQueue uses.
QSet<QString> DesktopClientContainer::receiverKeys() const
{
    QSet<QString> keys;
    {
        MapReadGuard guard(this);
        for (auto it = mClientMap.cbegin(); it != mClientMap.cend(); ++it)
            keys.insert(it.key());
        std::lock_guard<std::mutex> lock(mQueueLock);
        for (const auto& entry : mQueues)
            keys.insert(entry.first);
    }
    keys.remove(ClientCreator::kDefaultKey);
    return keys;
}

void DesktopClientContainer::postToReceivers(std::function<void(DesktopClient*)> f)
{
    // Each receiver gets its own copy of f on its own queue. A receiver with a queue but no client
    // skips it, because onQueueClient is called without create here.
    const QSet<QString> keys = receiverKeys();
    for (const QString& key : keys)
        post(key, [this, key, f] { onQueueClient(key, false, false, f); });
}

// All playback requests run in order on the "DLNA" queue against the default client. A request is
// dropped once closing has started or when the queue refuses it (async returns false).
void DesktopClientContainer::postPlayback(std::function<void(DesktopClient*)> block)
{
    if (mClosing || !mPlaybackQueue->async([this, block = std::move(block)] { block(mDefaultClient); }))
        ENGINE_LOG(LogDebug) << "DesktopClientContainer: a playback operation asked during shutdown was dropped";
}

// True if everything queued for playback finished within limitMs.
bool DesktopClientContainer::settlePlayback(int limitMs)
{
    return mPlaybackQueue->sync(std::chrono::milliseconds(limitMs));
}

// Called on the queue's own thread after each block. When the count reaches zero the queue is
// offered for retirement on the facade's thread; a missing queue (already taken by the destructor)
// ends the call early.
void DesktopClientContainer::blockDone(const QString& key)
{
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        auto it = mQueues.find(key);
        if (it == mQueues.end())
            return;
        idle = --it->second->pending == 0;
    }
    // Posted rather than done here, because retiring destroys the queue, and this block is running
    // on that queue's own thread.
    if (idle && !mClosing)
        mMailbox->post([this, key] { retireQueue(key); });
}

// Removes a queue only if its receiver has no listed client and nothing was posted since it went
// idle; a listed client keeps its queue for its next request. For example, a logout's block
// deletes the client and pending drops from 1 to 0, so this removes the queue. A login posted in
// between raises pending, so the queue stays.
void DesktopClientContainer::retireQueue(const QString& key)
{
    std::unique_ptr<ReceiverQueue> gone;
    {
        MapReadGuard guard(this);
        if (mClientMap.contains(key))
            return;
        std::lock_guard<std::mutex> lock(mQueueLock);
        auto it = mQueues.find(key);
        if (it == mQueues.end() || it->second->pending != 0)
            return;
        // Moved out so that the join below happens with neither lock held.
        gone = std::move(it->second);
        mQueues.erase(it);
    }
    // Joins a thread with nothing left to do.
    gone.reset();
}

// Waits up to limitMs for everything queued for key; a key without a queue counts as settled.
bool DesktopClientContainer::settle(const QString& key, int limitMs)
{
    DispatchQueue* queue = nullptr;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        auto it = mQueues.find(key);
        if (it == mQueues.end())
            return true;
        queue = &it->second->queue;
    }
    // Queues are retired on this thread only, so the pointer outlives the wait.
    return queue->sync(std::chrono::milliseconds(limitMs));
}

// Number of live receiver queues; retired ones are not counted.
int DesktopClientContainer::queueCount() const
{
    std::lock_guard<std::mutex> lock(mQueueLock);
    return static_cast<int>(mQueues.size());
}

// ---- client lookup, creation and deletion -------------------------------------------------------------------------

DesktopClient* DesktopClientContainer::findOrCreate(const QString& key, bool create)
{
    {
        // Checks first under the read lock; a listed client is returned without any creation.
        MapReadGuard guard(this);
        if (DesktopClient* client = mClientMap.value(key))
            return client;
    }
    if (!create)
        return nullptr;
    // The lookup guard has gone, so a guard still held here means an outer caller on this thread
    // holds the read lock.
    if (MapReadGuard::heldBy(this)) {
        // A creation request sent while holding the read lock would never return.
        ENGINE_LOG(LogError) << "DesktopClientContainer: client creation refused inside a held lock";
        return nullptr;
    }
    // The creator runs createObject on its thread while this call waits; capturing key by
    // reference holds only because run waits.
    mCreatorMailbox->run(
        [this, &key] { mClientCreator->createObject(key, &mClientMap, &mClientKeys, &mClientMapLock); });
    // Read again: the creator has inserted the client, or the lookup yields null if it did not.
    MapReadGuard guard(this);
    return mClientMap.value(key);
}

// Runs f on the receiver's client on the calling (queue) thread, creating the client when create
// is set. The first caller to claim a new client connects its signals and pushes the stored
// settings before f runs, so a login already sees them. With loginCheck it then rewires a legacy
// receiver and sets its sound. False means the default key or no client, and then f did not run.
template <typename F>
bool DesktopClientContainer::onQueueClient(const QString& key, bool create, bool loginCheck, F&& f)
{
    if (key == ClientCreator::kDefaultKey)
        return false;
    // Only this queue deletes the key's client, so it stays while f runs.
    DesktopClient* client = findOrCreate(key, create);
    if (!client)
        return false;
    // claimWiring succeeds once per key until deleteClientOf removes the key, so a second creating
    // call does not connect the same client's signals twice.
    if (create && claimWiring(key, client)) {
        connectClientSignals(client, false);
        setAllSettings(client);
    }
    f(client);
    if (loginCheck) {
        checkFirstGeneration(client);
        // Whatever the login came to, the client's sound follows the holder.
        applySound(key, client);
    }
    return true;
}

// Runs f on the calling thread with the read guard held for the whole call, so the client cannot
// be deleted while f runs. It returns whether the key had a client and refuses the default key.
template <typename F>
bool DesktopClientContainer::withClient(const QString& key, F&& f)
{
    if (key == ClientCreator::kDefaultKey)
        return false;
    MapReadGuard guard(this);
    DesktopClient* client = mClientMap.value(key);
    if (!client)
        return false;
    f(client);
    return true;
}

// Same as withClient for the client listed under the default key.
template <typename F>
bool DesktopClientContainer::withDefaultClient(F&& f)
{
    MapReadGuard guard(this);
    DesktopClient* client = mClientMap.value(ClientCreator::kDefaultKey);
    if (!client)
        return false;
    f(client);
    return true;
}

// Callable from any thread; it reaches a start that is waiting for the screen answer without going
// through the receiver's queue, which that waiting start is blocking.
void DesktopClientContainer::cancelScreenAccessWait(const QString& key)
{
    withClient(key, [](DesktopClient* c) { c->cancelScreenAccessWait(); });
}

// Runs f (a logout or a disconnect) on the receiver's client on its queue, then unwires the
// client, deletes it on the creator thread and passes the sound on. When the queue finds no
// client, none of the steps after f happen.
template <typename F>
void DesktopClientContainer::deleteClientOf(const QString& key, F f)
{
    if (key.isEmpty() || key == ClientCreator::kDefaultKey)
        return;
    // A start still waiting for the presenter's screen answer gives up first.
    cancelScreenAccessWait(key);
    post(key, [this, key, f] {
        if (!onQueueClient(key, false, false, f))
            return;
        {
            std::lock_guard<std::mutex> slotGuard(mSlotLock);
            // Unwired before deletion, so senderKeyLocked and onClientInfoChanged no longer see
            // the client.
            mWired.remove(key);
        }
        // Blocks until the creator has removed and deleted the client; capturing key by reference
        // holds because run waits.
        mCreatorMailbox->run(
            [this, &key] { mClientCreator->deleteObject(key, &mClientMap, &mClientKeys, &mClientMapLock); });
        // Called after deletion, so the next receiver in the login order is asked to sound only
        // once this one no longer can.
        soundAfterDeletion(key);
        // The client's last state changes may have been read while it was still
        // listed; look again now that it is gone.
        mMailbox->post([this] { onClientInfoChanged(); });
    });
}

// Records the client under key unless the facade is closing or the key is already wired; true
// tells the caller to connect the signals and push the settings.
bool DesktopClientContainer::claimWiring(const QString& key, DesktopClient* client)
{
    if (key == ClientCreator::kDefaultKey)
        return false;
    std::lock_guard<std::mutex> slotGuard(mSlotLock);
    if (mClosing || mWired.contains(key))
        return false;
    mWired.insert(key, client);
    return true;
}

// A receiver on the legacy protocol gets its start event through a blocking queued connection
// instead.
void DesktopClientContainer::checkFirstGeneration(DesktopClient* client)
{
    if (client->baseStationProperty().ProtocolType == Reflexon2::PROTOCOL_LEGACY)
        reconnectClientSignalsForV1(client);
}

// The creator's key list, copied under the read guard.
QList<QString> DesktopClientContainer::clientKeys() const
{
    MapReadGuard guard(this);
    return mClientKeys;
}

// The map's own keys, the default key included.
QList<QString> DesktopClientContainer::mapKeys() const
{
    MapReadGuard guard(this);
    return mClientMap.keys();
}

// The pointer is returned after the guard is released, so it stays valid only while nothing
// deletes the client.
DesktopClient* DesktopClientContainer::clientOf(const QString& key) const
{
    MapReadGuard guard(this);
    return mClientMap.value(key);
}

// ---- wiring -------------------------------------------------------------------------------------------------------

template <typename... Args>
void DesktopClientContainer::relay(DesktopClient* client, void (ClientEngine::*signal)(Args...))
{
    // A client emits on its receiver's or its worker's thread; the facade's
    // listeners hear it on the facade's thread, through the mailbox, which
    // orders what the client wrote before the listener reads it.
    connect(
        client, signal, this,
        [this, signal](Args... args) {
            // Already on the facade's thread: the signal is emitted at once, in order with the
            // caller.
            if (QThread::currentThread() == thread()) {
                Q_EMIT(this->*signal)(args...);
                return;
            }
            // The arguments are copied into the posted block by value; a pointer argument is
            // copied as a pointer.
            mMailbox->post([this, signal, args...] { Q_EMIT(this->*signal)(args...); });
        },
        Qt::DirectConnection);
}

// The default client's signals are relayed as they are. A receiver client also reports login and
// loss through direct handlers, which update the sound order on the emitting thread, and changes
// to its info trigger onClientInfoChanged.
void DesktopClientContainer::connectClientSignals(DesktopClient* client, bool isDefault)
{
    if (!client)
        return;
    using E = ClientEngine;
    using C = DesktopClientContainer;
    // Only the default client's local features (discovery, updates, hot keys, testing) are relayed
    // from it.
    if (isDefault) {
        relay(client, &E::loginByDefaultIP);
        relay(client, &E::deviceAppended);
        relay(client, &E::softwareUpdateResult);
        relay(client, &E::downloadProgress);
        relay(client, &E::companionStartRequested);
        relay(client, &E::nearcueResult);
        relay(client, &E::downloadFile);
        relay(client, &E::keyDown);
        relay(client, &E::hotkeyControl);
        relay(client, &E::saveTestingResult);
        relay(client, &E::changeTestingResult);
        return;
    }
    // Direct, so the login order is updated on the client's thread before onLoginReported sends
    // loginResult on, in that order.
    connect(
        client, &E::loginResult, this,
        [this, client](Device* device, LoginResultCode code) { onLoginReported(client, device, code); },
        Qt::DirectConnection);
    // Both this direct handler and the onConnectClose connection below fire on connectClose. This
    // one was connected first, so it updates the sound state before onConnectClose runs.
    connect(
        client, &E::connectClose, this, [this, client](QString) { onLossReported(client); }, Qt::DirectConnection);
    relay(client, &E::sendImageResult);
    relay(client, &E::mirrorResult);
    relay(client, &E::imageReceived);
    relay(client, &E::recvResolutionChanged);
    // Auto connections, so these slots run on the facade's thread when the client emits from
    // another thread; the slots identify the receiver through sender().
    connect(client, &E::receiveSenderStartEvent, this, &C::onReceiveSenderStartEvent);
    connect(client, &E::receiveSenderStopEvent, this, &C::onReceiveSenderStopEvent);
    connect(client, &E::connectClose, this, &C::onConnectClose);
    relay(client, &E::stopLiveCamera);
    relay(client, &E::moderationStartResult);
    relay(client, &E::moderationStreamAdded);
    relay(client, &E::moderationStreamRemoved);
    relay(client, &E::moderationStreamStatusChanged);
    relay(client, &E::moderationThumbnailReceived);
    relay(client, &E::moderationClientLoggedIn);
    relay(client, &E::moderationClientLoggedOut);
    relay(client, &E::moderationStateChanged);
    // Any of these four property changes re-checks which receiver the window shows as sharing.
    ClientInfo* info = client->getClientInfo();
    connect(info, &ClientInfo::sharingTypeChanged, this, &C::onClientInfoChanged);
    connect(info, &ClientInfo::streamStateChanged, this, &C::onClientInfoChanged);
    connect(info, &ClientInfo::layoutTypeChanged, this, &C::onClientInfoChanged);
    connect(info, &ClientInfo::videoProgressChanged, this, &C::onClientInfoChanged);
}

// Replaces the auto connection with a blocking queued one, so the client's thread waits until the
// facade's thread has handled the start event. Under this connection type the event must be
// emitted from a thread other than the facade's.
void DesktopClientContainer::reconnectClientSignalsForV1(DesktopClient* client)
{
    ENGINE_LOG(LogDebug) << "void DesktopClientContainer::reconnectClientSignalsForV1(DesktopClient *)";
    disconnect(client, &ClientEngine::receiveSenderStartEvent, this,
               &DesktopClientContainer::onReceiveSenderStartEvent);
    connect(client, &ClientEngine::receiveSenderStartEvent, this, &DesktopClientContainer::onReceiveSenderStartEvent,
            Qt::BlockingQueuedConnection);
}

// ---- find or create -----------------------------------------------------------------------------------------------

void DesktopClientContainer::login(Device* device, QString loginCode)
{
    if (!device)
        return;
    // Devices come from the receiver list or the registry and outlive the run.
    const QString key = device->getIP();
    // Posted under the address: the block creates the client if needed, wires it, pushes the
    // settings, logs in, then checks the protocol and applies the sound.
    post(key, [this, key, device, loginCode] {
        onQueueClient(key, true, true, [&](DesktopClient* c) { c->login(device, loginCode); });
    });
}

void DesktopClientContainer::loginByIP(QString ip, QString loginCode)
{
    ENGINE_LOG(LogDebug) << "virtual void DesktopClientContainer::loginByIP(QString, QString)";
    // Same path as login, keyed by the address string itself.
    post(ip, [this, ip, loginCode] {
        onQueueClient(ip, true, true, [&](DesktopClient* c) { c->loginByIP(ip, loginCode); });
    });
}

void DesktopClientContainer::loginByIP_VALDOR(QString ip, QString loginCode, bool checkHostName, QString hostName)
{
    ENGINE_LOG(LogDebug) << "virtual void DesktopClientContainer::loginByIP_VALDOR(QString, QString, bool, QString)";
    post(ip, [this, ip, loginCode, checkHostName, hostName] {
        onQueueClient(ip, true, true,
                      [&](DesktopClient* c) { c->loginByIP_VALDOR(ip, loginCode, checkHostName, hostName); });
    });
}

void DesktopClientContainer::mirroringByIP(QString ip, QString loginCode, bool mirroring, bool reveVoz)
{
    ENGINE_LOG(LogDebug) << "virtual void DesktopClientContainer::mirroringByIP(QString, QString, bool, bool)";
    post(ip, [this, ip, loginCode, mirroring, reveVoz] {
        onQueueClient(ip, true, true, [&](DesktopClient* c) { c->mirroringByIP(ip, loginCode, mirroring, reveVoz); });
    });
}

void DesktopClientContainer::screenShot(Device* device, QString path)
{
    // Saves the picture last received from the receiver: a client that does
    // not exist has none.
    if (device)
        withClient(device->getIP(), [&](DesktopClient* c) { c->screenShot(device, path); });
}

// Answers false at once. The real answer arrives as oneToManySupported(key, supported), emitted
// from the receiver's queue thread. That answer is false when no client could be made, and nothing
// comes if the post is dropped.
bool DesktopClientContainer::isOneToManySupported(Device* device)
{
    if (!device)
        return false;
    // Asking a receiver that is not connected connects to it: on its queue,
    // with the client a later login reuses.
    const QString key = device->getIP();
    post(key, [this, key] {
        bool supported = false;
        if (!onQueueClient(key, true, false, [&](DesktopClient* c) {
                supported = c->isOneToManySupported(ClientEngineBase::deviceFor(key));
            }))
            ENGINE_LOG(LogDebug) << "DesktopClientContainer::isOneToManySupported: no client for the address";
        Q_EMIT oneToManySupported(key, supported);
    });
    return false;
}

// Resolves the name synchronously (QHostInfo::fromName blocks the caller) and logs in to the first
// address with an empty login code. A lookup error reports LOGIN_RECEIVER_INFO_FAILED; a lookup
// without addresses returns with no report.
void DesktopClientContainer::loginByName(QString name)
{
    if (name.isEmpty())
        return;
    const QHostInfo info = QHostInfo::fromName(name);
    if (info.error() != QHostInfo::NoError) {
        ENGINE_LOG(LogDebug) << "virtual void DesktopClientContainer::loginByName(QString)"
                             << ", host lookup error, error code = " << static_cast<int>(info.error());
        Q_EMIT loginResult(nullptr, LOGIN_RECEIVER_INFO_FAILED);
        return;
    }
    if (info.addresses().isEmpty())
        return;
    const QString ip = info.addresses().first().toString();
    if (ip.isEmpty()) {
        ENGINE_LOG(LogDebug) << "DesktopClientContainer::loginByName error";
        Q_EMIT loginResult(nullptr, LOGIN_RECEIVER_INFO_FAILED);
        return;
    }
    loginByIP(ip, QString());
}

// ---- look up and delete -------------------------------------------------------------------------------------------

void DesktopClientContainer::logout(Device* device)
{
    ENGINE_LOG(LogDebug) << "virtual void DesktopClientContainer::logout(Device *)";
    if (!device)
        return;
    // The key is read now; the queued block looks the device up again in the registry by this key.
    const QString key = device->getIP();
    deleteClientOf(key, [key](DesktopClient* c) { c->logout(ClientEngineBase::deviceFor(key)); });
}

void DesktopClientContainer::disconnectByIP(QString ip)
{
    ENGINE_LOG(LogDebug) << "virtual void DesktopClientContainer::disconnectByIP(QString)";
    // Deleted the same way as a logout, through the receiver's queue.
    deleteClientOf(ip, [ip](DesktopClient* c) { c->disconnectByIP(ip); });
}

// ---- by address ---------------------------------------------------------------------------------------------------

// Queued on the receiver's own thread; the registry's device stands for the
// caller's, which may not outlive the call.
#define VEYLIS_QUEUED(call)                                                                                            \
    do {                                                                                                               \
        if (!device)                                                                                                   \
            break;                                                                                                     \
        const QString key = device->getIP();                                                                           \
        post(key, [=] {                                                                                                \
            Device* const device = ClientEngineBase::deviceFor(key);                                                   \
            onQueueClient(key, false, false, [&](DesktopClient* c) { c->call; });                                      \
        });                                                                                                            \
    } while (0)

// A synchronous query on the caller's thread under the read guard; a null device or an unlisted
// receiver gives the fallback.
#define VEYLIS_BY_ADDRESS_RESULT(type, fallback, call)                                                                 \
    do {                                                                                                               \
        type result = fallback;                                                                                        \
        if (device)                                                                                                    \
            withClient(device->getIP(), [&](DesktopClient* c) { result = c->call; });                                  \
        return result;                                                                                                 \
    } while (0)

void DesktopClientContainer::startSendImage(Device* device)
{
    VEYLIS_QUEUED(startSendImage(device));
}
void DesktopClientContainer::sendImage(Device* device, uchar* data, int a, int b, int c)
{
    // The caller owns the bytes only for the call: this one stays synchronous.
    if (device)
        withClient(device->getIP(), [&](DesktopClient* client) {
            // The cast reaches the base class's raw-data overload, which DesktopClient's own
            // sendImage overloads hide.
            static_cast<ClientEngine*>(client)->sendImage(device, data, a, b, c);
        });
}
void DesktopClientContainer::sendImage(Device* device, QString path, QRect region)
{
    // DesktopClient overrides one overload and hides the others.
    if (!device)
        return;
    const QString key = device->getIP();
    // Captured by value, so path and region remain valid inside the queued block.
    post(key, [=] {
        onQueueClient(key, false, false, [&](DesktopClient* c) {
            static_cast<ClientEngine*>(c)->sendImage(ClientEngineBase::deviceFor(key), path, region);
        });
    });
}
void DesktopClientContainer::sendImage(Device* device, QString path, QRect region, int id)
{
    VEYLIS_QUEUED(sendImage(device, path, region, id));
}
void DesktopClientContainer::sendImageById(Device* device, QString id, QRect region)
{
    VEYLIS_QUEUED(sendImageById(device, id, region));
}
void DesktopClientContainer::stopSendImage(Device* device)
{
    VEYLIS_QUEUED(stopSendImage(device));
}
void DesktopClientContainer::stopSendImage(Device* device, int streamId)
{
    VEYLIS_QUEUED(stopSendImage(device, streamId));
}
void DesktopClientContainer::startMirroring(Device* device)
{
    VEYLIS_QUEUED(startMirroring(device));
}
void DesktopClientContainer::pauseMirroring(Device* device)
{
    VEYLIS_QUEUED(pauseMirroring(device));
}
void DesktopClientContainer::resumeMirroring(Device* device)
{
    VEYLIS_QUEUED(resumeMirroring(device));
}
void DesktopClientContainer::stopMirroring(Device* device)
{
    // Cancelled at once rather than queued: a start waiting for the screen answer holds this
    // receiver's queue, and the stop would wait behind it.
    if (device)
        cancelScreenAccessWait(device->getIP());
    VEYLIS_QUEUED(stopMirroring(device));
}
void DesktopClientContainer::startReceive(Device* device)
{
    VEYLIS_QUEUED(startReceive(device));
}
void DesktopClientContainer::stopReceive(Device* device)
{
    VEYLIS_QUEUED(stopReceive(device));
}
void DesktopClientContainer::sendPoint(Device* device, int x, int y)
{
    VEYLIS_QUEUED(sendPoint(device, x, y));
}
void DesktopClientContainer::closestNearcue(Device* device)
{
    VEYLIS_QUEUED(closestNearcue(device));
}

// Moderation requests go out on the receiver's connection, after whatever
// that receiver is busy with: queued. What came of them the receiver tells
// through its moderation events; a refusal here is logged.
#define VEYLIS_QUEUED_REQUEST(name, call)                                                                              \
    do {                                                                                                               \
        if (!device)                                                                                                   \
            return kNoResult;                                                                                          \
        const QString key = device->getIP();                                                                           \
        post(key, [=] {                                                                                                \
            Device* const device = ClientEngineBase::deviceFor(key);                                                   \
            onQueueClient(key, false, false, [&](DesktopClient* c) {                                                   \
                const int result = c->call;                                                                            \
                if (result < 0)                                                                                        \
                    ENGINE_LOG(LogWarn) << "DesktopClientContainer: " name " failed:" << result;                       \
            });                                                                                                        \
        });                                                                                                            \
        return kQueued;                                                                                                \
    } while (0)

// Answers kQueued (0) at once, or kNoResult (-1) when there is no device; a negative result from
// the client comes later and is only logged.
int DesktopClientContainer::startModeration(Device* device, QString password)
{
    VEYLIS_QUEUED_REQUEST("startModeration", startModeration(device, password));
}
int DesktopClientContainer::stopModeration(Device* device)
{
    VEYLIS_QUEUED_REQUEST("stopModeration", stopModeration(device));
}
int DesktopClientContainer::startStream(Device* device, int streamId, int mode)
{
    VEYLIS_QUEUED_REQUEST("startStream", startStream(device, streamId, mode));
}
int DesktopClientContainer::stopStream(Device* device, int streamId)
{
    VEYLIS_QUEUED_REQUEST("stopStream", stopStream(device, streamId));
}
int DesktopClientContainer::closeStream(Device* device, int streamId)
{
    VEYLIS_QUEUED_REQUEST("closeStream", closeStream(device, streamId));
}
#undef VEYLIS_QUEUED_REQUEST
// A receiver without a client reports false.
bool DesktopClientContainer::isConnectWithRFXv1(Device* device)
{
    VEYLIS_BY_ADDRESS_RESULT(bool, false, isConnectWithRFXv1(device));
}
bool DesktopClientContainer::isConnectWithRFXv2(Device* device)
{
    VEYLIS_BY_ADDRESS_RESULT(bool, false, isConnectWithRFXv2(device));
}
bool DesktopClientContainer::isSupportCurrentOS(Device* device)
{
    VEYLIS_BY_ADDRESS_RESULT(bool, false, isSupportCurrentOS(device));
}
bool DesktopClientContainer::isReveVoz(Device* device)
{
    VEYLIS_BY_ADDRESS_RESULT(bool, false, isReveVoz(device));
}

// Answered by the default client on the caller's thread.
void DesktopClientContainer::answerCompanionStart(quint64 requestId, bool accepted)
{
    withDefaultClient([&](DesktopClient* c) { c->answerCompanionStart(requestId, accepted); });
}

void DesktopClientContainer::answerDiskImageLogin(bool accepted)
{
    // Ignored when no prepared-volume login is running.
    if (mDiskImageLogin)
        mDiskImageLogin->confirmLogin(accepted);
}

void DesktopClientContainer::startDiskImageLogin(const QString& ip, const QString& loginCode, int delayMs,
                                                 DiskImageLogin::Probe probe)
{
    // Only one such login at a time: a second call while one exists, or an empty address, does
    // nothing.
    if (mDiskImageLogin || ip.isEmpty())
        return;
    // Only the address's length reaches the log; the code never does.
    ENGINE_LOG(LogInfo) << "[DesktopClientContainer] a prepared volume names a receiver, address length" << ip.size();
    mDiskImageLogin = std::make_unique<DiskImageLogin>(std::move(probe));
    // Its suggestion and default-address signals are forwarded as the facade's own signals.
    connect(mDiskImageLogin.get(), &DiskImageLogin::sgConfirmLogin, this, &ClientEngine::diskImageLoginSuggested);
    connect(mDiskImageLogin.get(), &DiskImageLogin::loginByDefaultIP, this, &ClientEngine::loginByDefaultIP);
    mDiskImageLogin->start(ip, loginCode, delayMs);
}
bool DesktopClientContainer::isDlnaSupported(Device* device)
{
    VEYLIS_BY_ADDRESS_RESULT(bool, false, isDlnaSupported(device));
}
bool DesktopClientContainer::is4to1SplitSupported(Device* device)
{
    VEYLIS_BY_ADDRESS_RESULT(bool, false, is4to1SplitSupported(device));
}
bool DesktopClientContainer::isModerationSupported(Device* device)
{
    VEYLIS_BY_ADDRESS_RESULT(bool, false, isModerationSupported(device));
}

#undef VEYLIS_QUEUED
#undef VEYLIS_BY_ADDRESS_RESULT

// ---- the "DEFAULT" client -----------------------------------------------------------------------------------------

#define VEYLIS_DEFAULT(call) withDefaultClient([&](DesktopClient* c) { c->call; })

// Runs on the caller's thread under the read guard; gives the fallback when the default client is
// missing.
#define VEYLIS_DEFAULT_RESULT(type, fallback, call)                                                                    \
    do {                                                                                                               \
        type result = fallback;                                                                                        \
        withDefaultClient([&](DesktopClient* c) { result = c->call; });                                                \
        return result;                                                                                                 \
    } while (0)

void DesktopClientContainer::startDiscovery()
{
    VEYLIS_DEFAULT(startDiscovery());
}
void DesktopClientContainer::stopDiscovery()
{
    VEYLIS_DEFAULT(stopDiscovery());
}
QString DesktopClientContainer::getIpByName(QString name)
{
    VEYLIS_DEFAULT_RESULT(QString, {}, getIpByName(name));
}
QList<QString> DesktopClientContainer::getVideoFolderList()
{
    VEYLIS_DEFAULT_RESULT(QList<QString>, {}, getVideoFolderList());
}
int DesktopClientContainer::getVideoAmount(QString folder)
{
    VEYLIS_DEFAULT_RESULT(int, 0, getVideoAmount(folder));
}
QList<QString> DesktopClientContainer::getVideos(QString folder)
{
    VEYLIS_DEFAULT_RESULT(QList<QString>, {}, getVideos(folder));
}
QString DesktopClientContainer::getVideoFileByIdentifier(QString folder, QString id)
{
    VEYLIS_DEFAULT_RESULT(QString, {}, getVideoFileByIdentifier(folder, id));
}
// Answers kQueued at once; the outcome comes as dlnaVideoResult with the device address, emitted
// from the playback queue's thread.
int DesktopClientContainer::setDlnaVideo(QString deviceIp, QString file)
{
    postPlayback([this, deviceIp, file](DesktopClient* c) {
        Q_EMIT dlnaVideoResult(deviceIp, c->setDlnaVideo(deviceIp, file));
    });
    return kQueued;
}
int DesktopClientContainer::setDlnaPlayingState(ClientInfo::StreamState state)
{
    postPlayback([this, state](DesktopClient* c) { Q_EMIT dlnaActionResult(c->setDlnaPlayingState(state)); });
    return kQueued;
}
int DesktopClientContainer::seekDlnaVideo(int position)
{
    postPlayback([this, position](DesktopClient* c) { Q_EMIT dlnaActionResult(c->seekDlnaVideo(position)); });
    return kQueued;
}
// The volume arrives through dlnaVolumeResult; the 0 returned here is kQueued, not a volume.
int DesktopClientContainer::getDlnaVolume()
{
    postPlayback([this](DesktopClient* c) { Q_EMIT dlnaVolumeResult(c->getDlnaVolume()); });
    return kQueued;
}
int DesktopClientContainer::setDlnaVolume(int volume)
{
    postPlayback([this, volume](DesktopClient* c) { Q_EMIT dlnaActionResult(c->setDlnaVolume(volume)); });
    return kQueued;
}
void DesktopClientContainer::showProgressDialog()
{
    VEYLIS_DEFAULT(showProgressDialog());
}
void DesktopClientContainer::hideProgressDialog()
{
    VEYLIS_DEFAULT(hideProgressDialog());
}
void DesktopClientContainer::startNearcue()
{
    VEYLIS_DEFAULT(startNearcue());
}
void DesktopClientContainer::stopNearcue()
{
    VEYLIS_DEFAULT(stopNearcue());
}
void DesktopClientContainer::unregisterHotkey()
{
    VEYLIS_DEFAULT(unregisterHotkey());
}
void DesktopClientContainer::registerHotkey()
{
    VEYLIS_DEFAULT(registerHotkey());
}
void DesktopClientContainer::registerHotkey(uint id, QString keySequence)
{
    VEYLIS_DEFAULT(registerHotkey(id, keySequence));
}
QString DesktopClientContainer::getCurrentKeyFromCode(quint32 code)
{
    VEYLIS_DEFAULT_RESULT(QString, {}, getCurrentKeyFromCode(code));
}
bool DesktopClientContainer::isAZERTYKeyboard()
{
    VEYLIS_DEFAULT_RESULT(bool, false, isAZERTYKeyboard());
}
void DesktopClientContainer::mutePC(bool mute)
{
    VEYLIS_DEFAULT(mutePC(mute));
}
bool DesktopClientContainer::isMutePC()
{
    VEYLIS_DEFAULT_RESULT(bool, false, isMutePC());
}
bool DesktopClientContainer::isSwitchAudioDevice()
{
    VEYLIS_DEFAULT_RESULT(bool, false, isSwitchAudioDevice());
}
bool DesktopClientContainer::isRemoteControl()
{
    VEYLIS_DEFAULT_RESULT(bool, false, isRemoteControl());
}
bool DesktopClientContainer::setUoIP(bool on, QString value)
{
    VEYLIS_DEFAULT_RESULT(bool, false, setUoIP(on, value));
}
bool DesktopClientContainer::isToken()
{
    VEYLIS_DEFAULT_RESULT(bool, false, isToken());
}
QString DesktopClientContainer::getAppVersion()
{
    VEYLIS_DEFAULT_RESULT(QString, {}, getAppVersion());
}
void DesktopClientContainer::updateApp()
{
    VEYLIS_DEFAULT(updateApp());
}
void DesktopClientContainer::stopDownloadApp()
{
    VEYLIS_DEFAULT(stopDownloadApp());
}
void DesktopClientContainer::checkForUpdate(bool asked)
{
    VEYLIS_DEFAULT(checkForUpdate(asked));
}
void DesktopClientContainer::setRevevoz(bool on, QString code)
{
    VEYLIS_DEFAULT(setRevevoz(on, code));
}
QString DesktopClientContainer::getUserName()
{
    VEYLIS_DEFAULT_RESULT(QString, {}, getUserName());
}
QString DesktopClientContainer::getTestingResult()
{
    VEYLIS_DEFAULT_RESULT(QString, {}, getTestingResult());
}
QString DesktopClientContainer::getTestingAppLog()
{
    VEYLIS_DEFAULT_RESULT(QString, {}, getTestingAppLog());
}
void DesktopClientContainer::downloadDriver(int type)
{
    VEYLIS_DEFAULT(downloadDriver(type));
}
void DesktopClientContainer::doAutoTesting(CCommandLineParser::SParserData data)
{
    VEYLIS_DEFAULT(doAutoTesting(data));
}

#undef VEYLIS_DEFAULT
#undef VEYLIS_DEFAULT_RESULT

void DesktopClientContainer::showDeviceInfo(QString ip)
{
    // The receiver shows its identification when it is contacted: queued.
    post(ip, [this, ip] {
        // A receiver with a client shows its info through that client. Otherwise the default
        // client contacts the address, still on that address's queue.
        if (!onQueueClient(ip, false, false, [&](DesktopClient* c) { c->showDeviceInfo(ip); }))
            withDefaultClient([&](DesktopClient* c) { c->showDeviceInfo(ip); });
    });
}

// ---- answered by the facade alone ---------------------------------------------------------------------------------

ClientInfo* DesktopClientContainer::getClientInfo()
{
    MapReadGuard guard(this);
    return displayInfoLocked();
}

// The caller holds the read guard. With fewer than two listed clients the display is the default
// client's info; with two or more it is the info of the client under mDisplayKey when one is
// listed, else the default's.
ClientInfo* DesktopClientContainer::displayInfoLocked() const
{
    DesktopClient* client = nullptr;
    if (mClientMap.size() >= 2)
        client = mClientMap.value(mDisplayKey);
    if (!client)
        client = mClientMap.value(ClientCreator::kDefaultKey);
    return client ? client->getClientInfo() : nullptr;
}

QList<QString> DesktopClientContainer::getAlbumList()
{
    return {};
}
int DesktopClientContainer::getPhotoAmount(QString)
{
    return 0;
}
QList<QString> DesktopClientContainer::getAlbumPhotos(QString)
{
    return {};
}
QImage DesktopClientContainer::getPhotoImage(QString, int)
{
    return QImage();
}
QImage DesktopClientContainer::getPhotoByIdentifier(QString)
{
    return QImage();
}
void DesktopClientContainer::startCameraSharing(Device*, QSize)
{
}
void DesktopClientContainer::sendCameraFrame(Device*, QVideoFrame)
{
}
void DesktopClientContainer::stopCameraSharing(Device*)
{
}
void DesktopClientContainer::shareIntent()
{
}

// ---- settings -----------------------------------------------------------------------------------------------------

// A receiver's client may be starting or stopping (holding its control lock
// while the receiver answers): receivers take a setting on their queues.
#define VEYLIS_STORE_AND_BROADCAST(field, value, call)                                                                 \
    do {                                                                                                               \
        {                                                                                                              \
            std::lock_guard<std::mutex> settings(mSettingsLock);                                                       \
            field = value;                                                                                             \
        }                                                                                                              \
        mDefaultClient->call;                                                                                          \
        postToReceivers([=](DesktopClient* c) { c->call; });                                                           \
    } while (0)

// The stored flag changes under the sound lock and then the settings lock, the order every path
// that takes both uses. The default client gets the value at once, and decideSound then chooses
// which receiver sounds.
void DesktopClientContainer::setAudioProjecton(bool on)
{
    ENGINE_LOG(LogDebug) << "virtual void DesktopClientContainer::setAudioProjecton(bool)";
    {
        std::lock_guard<std::mutex> sound(mSoundLock);
        std::lock_guard<std::mutex> settings(mSettingsLock);
        mAudioProjection = on;
    }
    mDefaultClient->setAudioProjecton(on);
    // Turned on, the sound still goes to one receiver.
    decideSound();
}

void DesktopClientContainer::setRemoteControl(bool on)
{
    // Stored so that clients created later get it through setAllSettings; applied now to the
    // default client and queued to each receiver.
    VEYLIS_STORE_AND_BROADCAST(mRemoteControl, on, setRemoteControl(on));
}

void DesktopClientContainer::setWebSlide(bool on)
{
    VEYLIS_STORE_AND_BROADCAST(mWebSlide, on, setWebSlide(on));
}

void DesktopClientContainer::setKeepAspectRatio(bool keep)
{
    VEYLIS_STORE_AND_BROADCAST(mKeepAspectRatio, keep, setKeepAspectRatio(keep));
}

void DesktopClientContainer::setUserName(QString name)
{
    VEYLIS_STORE_AND_BROADCAST(mUserName, name, setUserName(name));
}

#undef VEYLIS_STORE_AND_BROADCAST

bool DesktopClientContainer::setExtendDisplay(bool on)
{
    // Applied synchronously to every listed client under the read guard, receivers included;
    // returns the requested value.
    MapReadGuard guard(this);
    applyExtendDisplayLocked(on);
    return on;
}

// The caller holds the read guard; the stored value is what setAllSettings gives new clients.
void DesktopClientContainer::applyExtendDisplayLocked(bool on)
{
    {
        std::lock_guard<std::mutex> settings(mSettingsLock);
        mExtendDisplay = on;
    }
    for (DesktopClient* c : qAsConst(mClientMap))
        c->setExtendDisplay(on);
}

bool DesktopClientContainer::activateExtendDisplay(bool on)
{
    MapReadGuard guard(this);
    DesktopClient* client = mClientMap.value(ClientCreator::kDefaultKey);
    // The setting is stored and spread only when the default client manages to activate the
    // extended display; a refusal leaves everything as it was.
    if (!client || !client->activateExtendDisplay(on))
        return false;
    applyExtendDisplayLocked(on);
    return true;
}

// New clients always start with sound off; applySound, run after the login, turns it on only for
// the holder.
void DesktopClientContainer::setAllSettings(DesktopClient* client)
{
    if (!client)
        return;
    // On the client's queue, with no lock held while the client runs: a
    // setter that stores after this copy posts its change to this same
    // queue, so it reaches the client after this push.
    int layout;
    bool remoteControl, webSlide, keepAspectRatio, extendDisplay;
    QString userName;
    {
        std::lock_guard<std::mutex> settings(mSettingsLock);
        layout = mLayoutType;
        remoteControl = mRemoteControl;
        webSlide = mWebSlide;
        keepAspectRatio = mKeepAspectRatio;
        extendDisplay = mExtendDisplay;
        userName = mUserName;
    }
    client->changeLayoutType(layout);
    client->setRemoteControl(remoteControl);
    client->setWebSlide(webSlide);
    client->setKeepAspectRatio(keepAspectRatio);
    client->setExtendDisplay(extendDisplay);
    client->setUserName(userName);
    // The sound comes with a login, to one receiver.
    client->setAudioProjecton(false);
}

void DesktopClientContainer::switchAudioProjection()
{
    ENGINE_LOG(LogDebug) << "virtual void DesktopClientContainer::switchAudioProjection()";
    // Moves the sound to the first receiver without turning it on: muted
    // (the window shows it), the sound stays off until it is unmuted.
    mDefaultClient->setAudioProjecton(decideSound());
}

QString DesktopClientContainer::wiredKeyOf(DesktopClient* client) const
{
    // Empty for a client that is not, or is no longer, wired.
    std::lock_guard<std::mutex> slotGuard(mSlotLock);
    return senderKeyLocked(client);
}

// Runs on the client's thread. A successful login appends the receiver to the login order once. If
// projection is stored on and nobody holds the sound, the first receiver in the order becomes the
// holder. For example, with projection on, logins by A then B give the order [A, B] with A
// holding, and B's login leaves the holder alone.
void DesktopClientContainer::onLoginReported(DesktopClient* client, Device* device, LoginResultCode code)
{
    // A failed login leaves the order and the holder untouched.
    const QString key = code == LOGIN_SUCCESS ? wiredKeyOf(client) : QString();
    const bool here = QThread::currentThread() == thread();
    {
        std::lock_guard<std::mutex> sound(mSoundLock);
        // A second login to a receiver keeps its place.
        if (!key.isEmpty() && !mLoginOrder.contains(key)) {
            mLoginOrder.append(key);
            bool stored = false;
            {
                std::lock_guard<std::mutex> settings(mSettingsLock);
                stored = mAudioProjection;
            }
            if (stored && mSoundHolder.isEmpty() && mLoginOrder.first() == key)
                mSoundHolder = key;
        }
        // The window lists receivers as their results reach it: in this order.
        if (!here)
            mMailbox->post([this, device, code] { Q_EMIT loginResult(device, code); });
    }
    // On the facade's thread the signal is emitted directly, after the lock is released, so a
    // listener may call back into the facade.
    if (here)
        Q_EMIT loginResult(device, code);
}

void DesktopClientContainer::onLossReported(DesktopClient* client)
{
    // Runs on the client's thread as its connection closes. mSounding is left for
    // soundAfterDeletion to clear.
    const QString key = wiredKeyOf(client);
    if (key.isEmpty())
        return;
    std::lock_guard<std::mutex> sound(mSoundLock);
    mLoginOrder.removeAll(key);
    // The window asks whether the sound moves on; until then nobody has it.
    if (mSoundHolder == key)
        mSoundHolder.clear();
}

// Picks the holder: the first receiver in login order when projection is stored on, nobody
// otherwise. It then queues applySound on every receiver and returns the stored flag. With the
// order [A, B] and projection on, A holds and B is told to stay off.
bool DesktopClientContainer::decideSound()
{
    bool on = false;
    {
        std::lock_guard<std::mutex> sound(mSoundLock);
        {
            std::lock_guard<std::mutex> settings(mSettingsLock);
            on = mAudioProjection;
        }
        mSoundHolder = on && !mLoginOrder.isEmpty() ? mLoginOrder.first() : QString();
    }
    // Every receiver, so that one that still sounds is told to stop.
    const QSet<QString> keys = receiverKeys();
    for (const QString& key : keys)
        postApplySound(key);
    return on;
}

// Runs on the deleted receiver's queue. The receiver leaves the order and mSounding; if it held
// the sound, the next receiver in order takes it when projection is on. Example: with the order
// [A, B] and A holding, deleting A gives the order [B] and the holder B, and B's queue is asked to
// apply it.
void DesktopClientContainer::soundAfterDeletion(const QString& key)
{
    QString next;
    {
        std::lock_guard<std::mutex> sound(mSoundLock);
        mLoginOrder.removeAll(key);
        if (mSounding == key)
            mSounding.clear();
        if (mSoundHolder == key) {
            bool stored = false;
            {
                std::lock_guard<std::mutex> settings(mSettingsLock);
                stored = mAudioProjection;
            }
            mSoundHolder = stored && !mLoginOrder.isEmpty() ? mLoginOrder.first() : QString();
        }
        next = mSoundHolder;
    }
    if (!next.isEmpty())
        postApplySound(next);
}

// Goes through the receiver's queue, so the sound change is ordered after whatever that receiver
// is already doing.
void DesktopClientContainer::postApplySound(const QString& key)
{
    post(key, [this, key] { onQueueClient(key, false, false, [&](DesktopClient* c) { applySound(key, c); }); });
}

// Lets at most one receiver sound at a time, named by mSounding. The holder turns on only when
// nobody else is sounding. Any other receiver turns off, and if it was the one sounding it clears
// mSounding and asks the holder again. Example: A sounds and the holder moves to B. B finds
// mSounding is A and stays off; A turns off, clears it and posts B, which now turns on.
void DesktopClientContainer::applySound(const QString& key, DesktopClient* client)
{
    bool on = false;
    {
        std::lock_guard<std::mutex> sound(mSoundLock);
        on = mSoundHolder == key && (mSounding.isEmpty() || mSounding == key);
        if (on)
            mSounding = key;
    }
    // Applied outside mSoundLock; the state is checked again under the lock afterwards.
    client->setAudioProjecton(on);
    if (on)
        return;
    QString next;
    {
        std::lock_guard<std::mutex> sound(mSoundLock);
        // This receiver was not the one sounding, so no holder is waiting on it.
        if (mSounding != key)
            return;
        mSounding.clear();
        next = mSoundHolder;
    }
    // The holder waited for this receiver to fall silent.
    if (!next.isEmpty())
        postApplySound(next);
}

// Shows the stored layout. Off the display's thread the setter only posts
// the change, which is done under the settings lock so the posts keep the
// order of the stores; on its thread the setter emits, so the lock is let go
// first (a later store posts its own change, which comes after this one).
void DesktopClientContainer::syncDisplayLayoutLocked()
{
    ClientInfo* display = displayInfoLocked();
    if (!display)
        return;
    if (display->thread() != QThread::currentThread()) {
        std::lock_guard<std::mutex> settings(mSettingsLock);
        display->setLayoutType(static_cast<ClientInfo::LayoutType>(mLayoutType));
        return;
    }
    int layout;
    {
        std::lock_guard<std::mutex> settings(mSettingsLock);
        layout = mLayoutType;
    }
    // Skipped when already equal, so no change notification is emitted without a change.
    if (display->layoutType() != layout)
        display->setLayoutType(static_cast<ClientInfo::LayoutType>(layout));
}

// Shows the stored layout at once, then offers the new one to every receiver; each receiver that
// accepts stores it and redisplays. Returns true without waiting for any receiver.
bool DesktopClientContainer::changeLayoutType(int layoutType)
{
    {
        MapReadGuard guard(this);
        syncDisplayLayoutLocked();
    }
    // A receiver may refuse (a legacy one in conference mode); the layout is
    // kept once one takes it.
    postToReceivers([this, layoutType](DesktopClient* c) {
        // A refusal leaves the stored layout as it was.
        if (!c->changeLayoutType(layoutType))
            return;
        MapReadGuard guard(this);
        {
            std::lock_guard<std::mutex> settings(mSettingsLock);
            mLayoutType = layoutType;
        }
        syncDisplayLayoutLocked();
    });
    return true;
}

// Toggles between auto layout and full screen. The new value is stored before any receiver
// answers, unlike changeLayoutType, then set on the default client and queued to each receiver.
// Any stored value other than auto becomes auto.
void DesktopClientContainer::switchAutoLayout()
{
    ENGINE_LOG(LogDebug) << "[DesktopClientContainer::switchAutoLayout]";
    int layout = ClientInfo::AUTO_LAYOUT;
    {
        MapReadGuard guard(this);
        {
            std::lock_guard<std::mutex> settings(mSettingsLock);
            mLayoutType = mLayoutType == ClientInfo::AUTO_LAYOUT ? ClientInfo::FULL_SCREEN : ClientInfo::AUTO_LAYOUT;
            layout = mLayoutType;
        }
        syncDisplayLayoutLocked();
    }
    mDefaultClient->changeLayoutType(layout);
    postToReceivers([layout](DesktopClient* c) { c->changeLayoutType(layout); });
}

void DesktopClientContainer::reInitializMirroringResources()
{
    // Only clients whose stream is stopped rebuild their resources. The default client is checked
    // now; each receiver checks its own state when its queued block runs.
    const auto reinit = [](DesktopClient* c) {
        if (c->getClientInfo()->streamState() == ClientInfo::STREAM_STOP)
            c->reInitializMirroringResources();
    };
    reinit(mDefaultClient);
    postToReceivers(reinit);
}

void DesktopClientContainer::setLog()
{
    // Synchronous over every listed client under the read guard.
    MapReadGuard guard(this);
    for (DesktopClient* c : qAsConst(mClientMap))
        c->setLog();
}

// ---- slots --------------------------------------------------------------------------------------------------------

QString DesktopClientContainer::senderKeyLocked(QObject* sender) const
{
    // The sender is only compared, never used, until it is found among the
    // wired clients: a queued report may outlive the client that sent it.
    if (!sender)
        return QString();
    // A linear search over the wired clients; the caller holds mSlotLock.
    for (auto it = mWired.cbegin(); it != mWired.cend(); ++it)
        if (static_cast<QObject*>(it.value()) == sender)
            return it.key();
    return QString();
}

// Copies the first wired receiver that is sharing a screen or a video stream onto the display
// info. When nobody is sharing but the previous check found someone, the display is set to stopped
// once; later calls with nobody sharing change nothing.
void DesktopClientContainer::onClientInfoChanged()
{
    bool found = false;
    bool fallBack = false;
    ClientInfo::SharingType type = ClientInfo::SHARE_NONE;
    ClientInfo::StreamState state = ClientInfo::STREAM_STOP;
    int progress = 0;
    {
        std::lock_guard<std::mutex> slotGuard(mSlotLock);
        ENGINE_LOG(LogDebug) << "[DesktopClientContainer::onClientInfoChanged] mClientMap.size = " << mWired.size() + 1;
        for (auto it = mWired.cbegin(); it != mWired.cend(); ++it) {
            ENGINE_LOG(LogDebug) << "key = " << it.key();
            ClientInfo* info = it.value()->getClientInfo();
            if (sharing(info)) {
                found = true;
                type = info->sharingType();
                state = info->streamState();
                progress = info->videoProgress();
                ENGINE_LOG(LogDebug) << "LayoutType = " << static_cast<int>(info->layoutType());
                // Only the first sharing receiver, in mWired's order, is shown.
                break;
            }
        }
        // The sharing receiver stopped (or went) and its last change arrived
        // late: the window must not keep showing a share that has ended.
        fallBack = !found && mDisplayFollowsReceiver;
        mDisplayFollowsReceiver = found;
    }
    // The window's bindings run from these setters: no lock is held.
    ClientInfo* display = mDisplayInfo;
    if (fallBack) {
        display->setStreamState(ClientInfo::STREAM_STOP);
        return;
    }
    if (!found)
        return;
    ENGINE_LOG(LogDebug) << "SharingType = " << static_cast<int>(type);
    ENGINE_LOG(LogDebug) << "StreamState = " << static_cast<int>(state);
    display->setSharingType(type);
    display->setStreamState(state);
    display->setVideoProgress(progress);
}

// Meaningful only inside a slot called through a connection, where sender() is set; empty if the
// sender is not wired or no longer is.
QString DesktopClientContainer::wiredSenderKey()
{
    std::lock_guard<std::mutex> slotGuard(mSlotLock);
    const QString key = senderKeyLocked(sender());
    if (!key.isEmpty())
        ENGINE_LOG(LogDebug) << "client == senderClient, ip is" << key;
    return key;
}

void DesktopClientContainer::onReceiveSenderStartEvent()
{
    ENGINE_LOG(LogDebug) << "[DesktopClientContainer::onReceiveSenderStartEvent]";
    const QString key = wiredSenderKey();
    if (key.isEmpty())
        return;
    // The receiver asked for the share: it starts on the receiver's queue.
    post(key, [this, key] {
        // Runs on the receiver's queue, since the start may wait for the screen answer and for the
        // receiver.
        onQueueClient(key, false, false, [&](DesktopClient* c) {
            // The registry's device outlives the queued results that carry it.
            c->startMirroring(ClientEngineBase::deviceFor(key));
            // The layout is read on the queue thread after the start and then set on the facade's
            // thread through a queued call.
            const ClientInfo::LayoutType layout = c->getClientInfo()->layoutType();
            QMetaObject::invokeMethod(
                this, [this, layout] { mDisplayInfo->setLayoutType(layout); }, Qt::QueuedConnection);
        });
    });
}

void DesktopClientContainer::onReceiveSenderStopEvent()
{
    ENGINE_LOG(LogDebug) << "[DesktopClientContainer::onReceiveSenderStopEvent]";
    const QString key = wiredSenderKey();
    if (key.isEmpty())
        return;
    // Cancelled before the stop is posted, for the same reason as in stopMirroring.
    cancelScreenAccessWait(key);
    post(key, [this, key] {
        onQueueClient(key, false, false, [&](DesktopClient* c) { c->stopMirroring(ClientEngineBase::deviceFor(key)); });
    });
}

void DesktopClientContainer::onConnectClose(QString)
{
    ENGINE_LOG(LogDebug) << "[DesktopClientContainer::onConnectClose]";
    // Reports the receiver's address rather than the client's argument; a sender that is no longer
    // wired reports nothing.
    const QString key = wiredSenderKey();
    if (!key.isEmpty())
        Q_EMIT connectClose(key);
}
