/*
 * One controller binds one renderer from the shared registry and keeps that renderer's state for
 * the playback interface. QueryDevice starts a login thread that looks for the target address in
 * the registry's renderer list every 500 ms; on a match it copies the renderer, reads the starting
 * transport, volume and mute figures from the renderer layer, and starts the binding workers.
 * m_rendererLock guards the renderer record and target address, m_textLock the media description,
 * URI and served path, m_threadsLock serialises stopping and starting workers, and m_workersLock
 * the thread objects. The destructor waits out any pending action, stops every thread, stops
 * serving its file and leaves the registry; the last live controller closes the log.
 */
#include "dlna/playback/KSDController.h"

#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNALog.h"
#include "dlna/playback/DLNAUtils.h"
#include "dlna/playback/KSDControllerRegistry.h"
#include "dlna/playback/LocalMediaServer.h"
#include "dlna/playback/VideoFileStream.h"

#include <cstring>
#include <pthread.h>

// One flag for all controllers; every destructor clears it.
std::atomic<bool> KSDController::s_pauseFlag{false};

namespace
{

// A renderer is looked for this many times more after the first, 500 ms apart.
constexpr int kLoginTries = 10;
constexpr int kLoginWaitMs = 500;
// Closing waits this long for the workers to leave their loops.
constexpr int kCloseSlices = 10;
// Up to 10 slices of 200 ms, about 2 s in all.
constexpr int kCloseSliceMs = 200;
// Longest IPv4 text the target address takes.
constexpr size_t kAddressMax = 31;

// Live controller count; the controller that brings it to 0 closes the log.
std::mutex g_countLock;
unsigned int g_liveControllers = 0;

} // namespace

KSDController::KSDController()
{
    // Every construction calls this, but only the first, with the file present, opens the log.
    InitLogger();
    m_serial = KSDControllerRegistry::Instance().Add(this, m_instance);
    {
        std::lock_guard<std::mutex> guard(g_countLock);
        ++g_liveControllers;
    }
    DLNA_LOG("======== Constructor KSController by ID: %d ========", m_instance);
}

KSDController::~KSDController()
{
    DLNA_LOG("======== Destructor KSController by ID: %d ========", m_instance);
    // The stop flags are raised first so every loop sees them; the wait below then polls in 800 ms
    // steps for as long as an action wait is pending.
    s_pauseFlag = false;
    m_stop = true;
    m_inDestruction = true;
    while (m_actionEvent.GetWaitingState())
        m_generalEvent.WaitUntilTimeout(800);
    {
        // With m_closeLock held, m_closeDisabled is raised and the current and every earlier close
        // thread are joined before the workers are stopped.
        std::lock_guard<std::mutex> guard(m_closeLock);
        m_closeDisabled = true;
        JoinThread(m_closeThread);
        for (std::thread& old : m_oldCloseThreads)
            JoinThread(old);
    }
    CloseAllThreads1();
    CloseLoginLoop();
    // Bound or not, its file is served no longer.
    StopServingOwnFile();
    // No reply reaches this controller from here on.
    KSDControllerRegistry::Instance().Remove(m_serial);
    DLNA_LOG("======== Reset all event by ID: %d ========", m_instance);
    // Decided under the counter lock; the logger itself is destroyed outside it.
    bool last;
    {
        std::lock_guard<std::mutex> guard(g_countLock);
        last = --g_liveControllers == 0;
    }
    if (last)
        DestoryLogger();
}

// Hooks with no effect here; LoginLoop calls OnConnect once a renderer is bound.
void KSDController::OnDisconnect(int)
{
}

void KSDController::OnStop(int)
{
}

void KSDController::OnConnect()
{
}

// Joining the calling thread would throw std::system_error, so that thread is detached instead.
void KSDController::JoinThread(std::thread& thread)
{
    if (!thread.joinable())
        return;
    // A hook may destroy its controller from the thread being joined.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

// The thread object is moved out under m_workersLock and joined outside it, so the lock is never
// held while waiting for the thread.
void KSDController::JoinLoginThread()
{
    std::thread login;
    {
        std::lock_guard<std::mutex> workers(m_workersLock);
        login = std::move(m_loginThread);
    }
    JoinThread(login);
}

void KSDController::StartListener(const char*)
{
    // The text argument is ignored; the registry starts listening for this instance.
    KSDControllerRegistry::Instance().StartListener(m_instance);
}

bool KSDController::Bound() const
{
    std::lock_guard<std::mutex> guard(m_rendererLock);
    return m_rendererSet;
}

bool KSDController::DMRExists() const
{
    return Bound();
}

// Empty while unbound.
std::string KSDController::BoundKey() const
{
    std::lock_guard<std::mutex> guard(m_rendererLock);
    return m_rendererSet ? m_renderer.key : std::string();
}

std::string KSDController::RendererName() const
{
    std::lock_guard<std::mutex> guard(m_rendererLock);
    return m_renderer.friendlyName;
}

std::string KSDController::GetBoundAddress() const
{
    std::lock_guard<std::mutex> guard(m_rendererLock);
    return m_rendererSet ? m_renderer.address : std::string();
}

// Goes through the registry's renderer list, skipping entries without an address, and binds the
// first whose address text equals the wanted one exactly. An empty wanted address therefore never
// matches; -1 when nothing matches.
int KSDController::SetMediaRenderer(const char* address)
{
    std::string wanted = address ? address : "";
    for (const RendererLayer::Renderer& renderer : KSDControllerRegistry::Instance().Renderers()) {
        if (renderer.address.empty())
            continue;
        if (renderer.address == wanted) {
            DLNA_LOG("======== Set Main DMR Renderer from :%s %s ========", renderer.address.c_str(),
                     renderer.friendlyName.c_str());
            std::lock_guard<std::mutex> guard(m_rendererLock);
            m_renderer = renderer;
            m_rendererSet = true;
            return 0;
        }
        DLNA_LOG("======== Comparison failed between :%s %s by ID: %d ========", renderer.address.c_str(),
                 wanted.c_str(), m_instance);
    }
    return -1;
}

void KSDController::QueryDevice(const char* address)
{
    DLNA_LOG("======== Query Device to IP %s by ID %d ========", address ? address : "", m_instance);
    // Any current binding and login loop end before the new search starts.
    CloseDevice();
    CloseLoginLoop();
    std::string target = address ? address : "";
    // Longer texts are no IPv4 address: nothing can match them.
    if (target.size() > kAddressMax)
        target.clear();
    {
        std::lock_guard<std::mutex> guard(m_rendererLock);
        m_targetAddress = target;
    }
    // CloseLoginLoop above emptied m_loginThread; assigning a new thread to a joinable std::thread
    // would call std::terminate.
    std::lock_guard<std::mutex> threads(m_threadsLock);
    m_loginPaused = false;
    m_stop = false;
    m_loginStopped = false;
    std::lock_guard<std::mutex> workers(m_workersLock);
    m_loginThread = std::thread([this] { LoginLoop(); });
}

// Raises m_stop and arms the login event before stopping it: StopEvent wakes only when armed, so
// this bumps the wake counter and ends a WaitUntilTimeout already in progress.
void KSDController::CloseLoginLoop()
{
    std::lock_guard<std::mutex> threads(m_threadsLock);
    DLNA_LOG("======== Close Login Loop by ID: %d ========", m_instance);
    m_stop = true;
    m_loginEvent.StartEvent();
    m_loginEvent.StopEvent();
    JoinLoginThread();
    DLNA_LOG("======== Close Login Loop Over by ID: %d ========", m_instance);
}

void KSDController::StopQueryDevice()
{
    DLNA_LOG("======== StopQueryDevice by ID: %d ========", m_instance);
    CloseLoginLoop();
    std::lock_guard<std::mutex> guard(m_rendererLock);
    // The target is cleared only after the loop has been joined, so no later round can bind it.
    m_targetAddress.clear();
}

void KSDController::LoginLoop()
{
    pthread_setname_np(pthread_self(), "dlna-login");
    DLNA_LOG("======== Login Loop is Start by ID: %d ========", m_instance);
    // count rises after each miss and the loop returns at the miss that finds it equal to
    // kLoginTries: 11 lookups with 10 waits between them, about 5 s.
    int count = 0;
    for (;;) {
        // After a binding m_loginPaused stays true, so later rounds only mark the loop stopped and
        // wait for m_stop.
        if (m_loginPaused) {
            m_loginStopped = true;
        } else {
            std::string target;
            {
                std::lock_guard<std::mutex> guard(m_rendererLock);
                target = m_targetAddress;
            }
            if (SetMediaRenderer(target.c_str()) == 0) {
                DLNA_LOG("======== Finding the DMR by ID: %d ========", m_instance);
                m_loginPaused = true;
                // The renderer's figures are read before callers see it bound.
                InitCurrDMRVaris();
                m_progress = 0;
                m_dmrState = 5;
                m_connectionState = true;
                OnConnect();
                BindingAllThredFun();
                // Wakes anyone waiting for the connection to be made.
                m_connectEvent.StopEvent();
                DLNA_LOG("======== Login Loop is Close by ID: %d ========", m_instance);
                m_loginStopped = true;
            } else if (count == kLoginTries) {
                DLNA_LOG("======== Login Loop is Return by ID: %d ========", m_instance);
                return;
            } else {
                DLNA_LOG("======== try to connect for %d time by ID: %d ========", count, m_instance);
                ++count;
            }
        }
        // One 500 ms slice per round; CloseLoginLoop's wake ends it early, and m_stop ends the
        // loop.
        if (WaitStop(m_loginEvent, 1, kLoginWaitMs)) {
            m_loginStopped = true;
            DLNA_LOG("======== Login Loop is Stop by ID: %d ========", m_instance);
            return;
        }
    }
}

// m_stop is checked before each slice and once after the last; a wake only shortens a slice and
// does not end the loop by itself.
bool KSDController::WaitStop(Event& event, int slices, int ms)
{
    for (int i = 0; i < slices; ++i) {
        if (m_stop)
            return true;
        event.WaitUntilTimeout(ms);
    }
    return m_stop;
}

// The renderer is copied under the lock and the layer queried without it; with no layer, or a
// failed lookup, the default Connection values are used.
int KSDController::InitCurrDMRVaris()
{
    RendererLayer::Renderer renderer;
    {
        std::lock_guard<std::mutex> guard(m_rendererLock);
        if (!m_rendererSet)
            return DLNA_ERR_NO_DEVICE;
        renderer = m_renderer;
    }
    RendererLayer::Connection connection;
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    if (layer)
        layer->GetConnection(renderer.key, connection);
    m_transportState = connection.transportState;
    // Only the exact status text "ERROR_OCCURRED" sets the error flag to 1.
    m_transportError = connection.transportStatus == "ERROR_OCCURRED" ? 1 : 0;
    DLNA_LOG("======== Init DMR State:%s Status:%s by ID: %d ========", strConverter4State(connection.transportState),
             m_transportError == 1 ? "ERROR_OCCURRED" : "OK", m_instance);
    if (renderer.supportsVolume) {
        // The level is narrowed to int8_t; missing limits default to 0 and 100.
        m_volume = static_cast<int8_t>(connection.volume);
        m_minVolume = renderer.hasMinVolume ? renderer.minVolume : 0;
        m_maxVolume = renderer.hasMaxVolume ? renderer.maxVolume : 100;
        DLNA_LOG("======== Current Volume: %d  The Max: %d  The Min: %d by ID: %d ========", m_volume.load(),
                 m_maxVolume.load(), m_minVolume.load(), m_instance);
    } else {
        DLNA_LOG("======== Not Supports Volume Ability by ID: %d ========", m_instance);
        // An unsupported ability is marked by storing the error code itself, which GetVolLevelEx
        // and GetMuteStateEx then return.
        m_volume = DLNA_ERR_UNSUPPORTED_ACTION;
    }
    if (renderer.supportsMute) {
        m_muteState = connection.mute;
        DLNA_LOG("======== The mute state is %s by ID: %d ========", connection.mute == 1 ? "mute" : "unmute",
                 m_instance);
    } else {
        DLNA_LOG("======== Not Supports Mute Ability by ID: %d ========", m_instance);
        m_muteState = DLNA_ERR_UNSUPPORTED_ACTION;
    }
    return 0;
}

// m_threadsLock is held throughout, as CloseAllThreadsLocked requires.
int KSDController::CloseDevice()
{
    std::lock_guard<std::mutex> threads(m_threadsLock);
    if (!Bound())
        return 0;
    std::string name;
    {
        std::lock_guard<std::mutex> guard(m_rendererLock);
        name = m_renderer.friendlyName;
        m_targetAddress.clear();
    }
    DLNA_LOG("======== CloseDevice from %s by ID: %d ========", name.c_str(), m_instance);
    CloseAllThreadsLocked();
    DLNA_LOG("======== Reset Current Renderer by ID: %d ========", m_instance);
    {
        std::lock_guard<std::mutex> guard(m_rendererLock);
        m_renderer = RendererLayer::Renderer();
        m_rendererSet = false;
    }
    m_connectionState = false;
    // 1 is the value strConverter4State names "STOPPED".
    m_transportState = 1;
    // Playback over: this renderer's file is no longer served.
    return StopServingOwnFile();
}

int KSDController::StopServingOwnFile()
{
    std::string served;
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        // Swapped out under the lock, so a second call passes an empty path.
        served.swap(m_servedPath);
    }
    return VideoFileStream::StopServing(served);
}

bool KSDController::AllStopped() const
{
    // A worker that was never started has nothing to stop: waiting for its
    // flag held every client's teardown for the whole two seconds.
    auto stopped = [](const std::atomic<bool>& flag, const std::thread& worker) { return flag || !worker.joinable(); };
    std::lock_guard<std::mutex> workers(m_workersLock);
    return stopped(m_refreshStopped, m_refreshThread) && stopped(m_coverStopped, m_coverThread) &&
        stopped(m_loginStopped, m_loginThread) && stopped(m_stopDetectionStopped, m_stopDetectionThread);
}

void KSDController::CloseAllThreads1()
{
    std::lock_guard<std::mutex> threads(m_threadsLock);
    CloseAllThreadsLocked();
}

// The caller must hold m_threadsLock. m_stop is raised and each worker's event is armed and then
// stopped so a wait in progress ends; then up to 2 s pass until every started worker reports
// stopped, and all threads are joined whether or not they did.
void KSDController::CloseAllThreadsLocked()
{
    DLNA_LOG("======== Close All Thread by ID: %d ========", m_instance);
    m_stop = true;
    for (Event* e : {&m_positionEvent, &m_coverEvent, &m_stopDetectionEvent, &m_loginEvent}) {
        e->StartEvent();
        e->StopEvent();
    }
    // Nothing ever stops this local event, so each slice lasts its full 200 ms.
    Event wait;
    for (int i = 0; i < kCloseSlices && !AllStopped(); ++i)
        wait.WaitUntilTimeout(kCloseSliceMs);
    // Joined before m_workersLock is taken here, because JoinLoginThread takes that lock itself
    // and std::mutex is not recursive.
    JoinLoginThread();
    std::lock_guard<std::mutex> workers(m_workersLock);
    JoinThread(m_refreshThread);
    JoinThread(m_stopDetectionThread);
    JoinThread(m_coverThread);
    DLNA_LOG("======== All thread are close now by ID: %d ========", m_instance);
}

void KSDController::ResetDMR()
{
    DLNA_LOG("======== Reset Current Renderer by ID: %d ========", m_instance);
    std::lock_guard<std::mutex> guard(m_rendererLock);
    m_renderer = RendererLayer::Renderer();
    m_rendererSet = false;
}

int KSDController::GetDMRState() const
{
    // 6 while unbound.
    return Bound() ? m_dmrState.load() : 6;
}

int KSDController::GetPlayStateEx() const
{
    return Bound() ? m_transportState.load() : 6;
}

// While a seek is pending, the seek target is reported and stored as the progress.
int KSDController::GetTrackPos()
{
    if (m_seekPending) {
        m_progress = m_seekTarget.load();
        return m_seekTarget;
    }
    return m_progress;
}

void KSDController::SetTrackDur(const char* text)
{
    // "01:30:00" gives 5400.
    m_trackDuration = static_cast<int>(TimeFormatConverterM2S(text));
}

int KSDController::GetMediaDurationEx() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    int duration = m_media.duration;
    // Negative values and the DLNA_NO_DURATION mark both report 0.
    return (duration < 0 || duration == DLNA_NO_DURATION) ? 0 : duration;
}

int KSDController::GetVolLevelEx() const
{
    if (m_volume == DLNA_ERR_UNSUPPORTED_ACTION)
        DLNA_LOG("======== The target device is unsupported volume by ID: %d ========", m_instance);
    return m_volume;
}

int KSDController::GetMuteStateEx() const
{
    if (m_muteState == DLNA_ERR_UNSUPPORTED_ACTION) {
        DLNA_LOG("======== The target device is unsupported mute by ID: %d ========", m_instance);
        return m_muteState;
    }
    DLNA_LOG("The mute state is %s", m_muteState == 1 ? "mute" : "unmute");
    return m_muteState;
}

int64_t KSDController::GetFileSize() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_media.fileSize;
}

std::string KSDController::GetMediaFileName() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_media.fileName;
}

bool KSDController::GetRepeatEx() const
{
    DLNA_LOG("======== Get the repeat flag %d by ID: %d ========", m_repeat.load() ? 1 : 0, m_instance);
    return m_repeat;
}

void KSDController::SetRepeatEx(bool repeat)
{
    m_repeat = repeat;
    DLNA_LOG("======== Set the repeat flag %d by ID: %d ========", repeat ? 1 : 0, m_instance);
}

void KSDController::SetMediaInfoParasEx(unsigned int duration, int64_t fileSize, int64_t bitRate)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_media.duration = static_cast<int>(duration);
    m_media.fileSize = fileSize;
    m_media.bitRate = bitRate;
}

void KSDController::SetMediaResolutionEx(int width, int height)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    // 1920 and 1080 give "1920x1080".
    m_media.resolution = std::to_string(width) + "x" + std::to_string(height);
}

void KSDController::SetCurrentPlaybackURI(const char* uri)
{
    // A null URI keeps the previous one.
    if (!uri)
        return;
    std::lock_guard<std::mutex> guard(m_textLock);
    m_currentPlaybackURI = uri;
}

std::string KSDController::GetCurrentPlaybackURI() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_currentPlaybackURI;
}

// True when the renderer reports an empty URI, or one whose host is among this host's addresses;
// false while unbound, without a layer, when the lookup fails or when no URI is reported.
bool KSDController::isTheMainRenderer()
{
    std::string key = BoundKey();
    std::shared_ptr<RendererLayer> layer = KSDControllerRegistry::Instance().Layer();
    RendererLayer::Connection connection;
    if (key.empty() || !layer || !layer->GetConnection(key, connection) || !connection.hasAVTransportURI)
        return false;
    DLNA_LOG("Media URL %s", connection.avTransportURI.c_str());
    if (connection.avTransportURI.empty())
        return true;
    std::string host = connection.avTransportURI;
    size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host = host.substr(scheme + 3);
    host = host.substr(0, host.find_first_of(":/"));
    return Compare2HostAllIP(host.c_str());
}

int KSDController::EnhanceDeviceDiscover()
{
    DLNA_LOG("======== Enable the enhance discover by ID: %d ========", m_instance);
    // Only logs; nothing is changed.
    return 0;
}

int KSDController::SetMediaInfo(const wchar_t* path, int)
{
    // The probe runs on a copy without m_textLock held, and the copy then replaces m_media whole.
    MediaPreparation media;
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        media = m_media;
    }
    int result = DLNAProbeAndCheck(path, media, m_instance);
    std::lock_guard<std::mutex> guard(m_textLock);
    m_media = media;
    return result;
}

int KSDController::GetMediaURI(const wchar_t* path, std::string& url, const char* host, unsigned short port)
{
    DLNA_LOG("======== Start to generate the Media URI by PWS by ID: %d ========", m_instance);
    // The bound renderer's address, empty while unbound.
    std::string peer = GetBoundAddress();
    VideoFileStream stream;
    stream.SetBinding(host ? host : "", peer);
    // The server is shut down and set up again on the given port before the file is added; each
    // failing step maps to its own error code.
    int result = stream.Shutdown();
    if (result < 0) {
        DLNA_LOG("======== PWS Shutdown Failed by reason %d by ID: %d ========", result, m_instance);
        return DLNA_ERR_PWS_SHUTDOWN;
    }
    result = stream.Initialize(port, false);
    if (result < 0) {
        DLNA_LOG("======== PWS Initialize Failed by reason %d by ID: %d ========", result, m_instance);
        return DLNA_ERR_PWS_INIT;
    }
    OnMediaServerStarted();
    std::string urlPath;
    result = stream.Start(path, urlPath);
    if (result < 0) {
        DLNA_LOG("======== PWS Start Failed by reason %d by ID: %d ========", result, m_instance);
        return DLNA_ERR_PWS_REGISTER;
    }
    url = "http://" + std::string(host ? host : "") + ":" + std::to_string(port) + urlPath;
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        // After the swap m_servedPath holds the new path and urlPath the previous one.
        m_servedPath.swap(urlPath);
    }
    // The renderer's previous file is withdrawn; other renderers keep theirs.
    if (!urlPath.empty())
        LocalMediaServer::Instance().DeregisterByURL(urlPath);
    return 0;
}

std::string KSDController::GetMediaMetaData(const std::string& uri)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    // Stored as well as returned, because Compare2FileByFileSize reads it later.
    m_media.storedMetadata = DLNABuildMetadata(uri, m_media);
    DLNA_LOG("======== MetaData: %s by ID:%d ========", m_media.storedMetadata.c_str(), m_instance);
    return m_media.storedMetadata;
}

int KSDController::Compare2FileByFileSize() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    // Compares the stored metadata with the file size from the probe.
    return DLNACompareFileSize(m_media.storedMetadata, m_media.fileSize);
}
