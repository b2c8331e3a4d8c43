/*
 * Carries out each renderer command for the sender. Each command logs with the instance id, checks
 * that a renderer is bound and that the object is not being destroyed, then calls the matching Ex
 * action of the controller base. Play, Stop and PauseResume wait kSettleMs after the action before
 * returning its result. ConnectOpen starts the listener, queries the address and polls the
 * connection state, waiting on m_connectEvent between polls. Media loading stops the renderer
 * first, builds the URL and metadata for the file or URI, and hands both to MediaSourceByURIEx;
 * with repeat on, an unchanged file is sent as an empty URL and empty metadata.
 */
#include "dlna/playback/iDLNA.h"

#include "dlna/playback/CVideoInfo.h"
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNALog.h"
#include "dlna/playback/DLNAUtils.h"

#include <vector>

namespace
{

// ConnectOpen looks this many times, a second apart.
constexpr int kConnectChecks = 10;
constexpr int kConnectCheckMs = 1000;
// Texts handed to a renderer: longer ones are refused, never cut.
constexpr size_t kPathTextMax = 1024;
constexpr size_t kUriTextMax = 2048;
// Renderer controllers wait this long after an action for its effects.
constexpr int kSettleMs = 500;

// ok is false when text is null or WideCharToChar returns nonzero; the result is then an empty
// string, never a partial one.
std::string Narrow(const wchar_t* text, size_t max, bool& ok)
{
    std::vector<char> buffer(max);
    ok = text && WideCharToChar(text, buffer.data(), buffer.size()) == 0;
    return ok ? std::string(buffer.data()) : std::string();
}

} // namespace

iDLNA::iDLNA()
{
    DLNA_LOG("======== iDLNA Constructor by ID %d ========", m_instance);
}

iDLNA::~iDLNA()
{
    DLNA_LOG("======== iDLNA Destructor by ID %d ========", m_instance);
}

// The device check comes first, so with no renderer bound the destruction flag is never consulted
// and the no-device code wins.
int iDLNA::Check(const char* operation)
{
    if (!DMRExists()) {
        DLNA_LOG("======== The target device didn't connect or discover by ID: %d ========", m_instance);
        return DLNA_ERR_NO_DEVICE;
    }
    if (m_inDestruction) {
        DLNA_LOG("======== %s didn't execute due to destructor section by ID %d ========", operation, m_instance);
        return DLNA_ERR_ACTION_FAILED;
    }
    return 0;
}

void iDLNA::DMRDiscover(const char*)
{
    DLNA_LOG("======== Start to device discover by ID %d ========", m_instance);
    StartListener(nullptr);
}

// The state is read both before and after each wait, so a connection that completes during a wait
// ends the loop at once. After kConnectChecks waits of up to kConnectCheckMs each (about 10 s),
// one last check runs. Only then is the query withdrawn with StopQueryDevice.
int iDLNA::ConnectOpen(const char* ip)
{
    DLNA_LOG("======== ConnectOpen IP: %s by ID %d ========", ip ? ip : "", m_instance);
    // The search runs once per process; binding needs it.
    StartListener(nullptr);
    m_connectEvent.StartEvent();
    QueryDevice(ip);
    for (int i = 0; i < kConnectChecks; ++i) {
        if (GetConnectionState())
            return 0;
        m_connectEvent.WaitUntilTimeout(kConnectCheckMs);
        if (GetConnectionState())
            return 0;
    }
    if (GetConnectionState())
        return 0;
    StopQueryDevice();
    DLNA_LOG("======== ConnectOpen IP: %s failed by ID %d ========", ip ? ip : "", m_instance);
    return DLNA_ERR_CONNECT_FAILED;
}

// Refuses only during destruction. It needs no bound renderer and does no disconnect work, so it
// otherwise always returns 0.
int iDLNA::ConnectClose()
{
    DLNA_LOG("======== ConnectClose by ID %d ========", m_instance);
    if (m_inDestruction) {
        DLNA_LOG("======== ConnectClose didn't execute due to destructor section by ID %d ========", m_instance);
        return DLNA_ERR_ACTION_FAILED;
    }
    return 0;
}

int iDLNA::Play()
{
    DLNA_LOG("======== Play by ID %d ========", m_instance);
    int check = Check("Play");
    if (check != 0)
        return check;
    int result = PlayEx();
    // A local Event that nothing else can signal, so the wait always lasts the full kSettleMs.
    Event settle;
    settle.WaitUntilTimeout(kSettleMs);
    return result;
}

// Applies its own checks instead of Check. s_pauseFlag refuses as well, and an instance that never
// played returns 0 without sending any stop to the renderer.
int iDLNA::Stop()
{
    DLNA_LOG("======== Stop by ID %d ========", m_instance);
    if (!DMRExists()) {
        DLNA_LOG("======== The target device didn't connect or discover by ID: %d ========", m_instance);
        return DLNA_ERR_NO_DEVICE;
    }
    if (s_pauseFlag || m_inDestruction) {
        DLNA_LOG("======== Stop may be pending at busy loop by ID: %d ========", m_instance);
        return DLNA_ERR_ACTION_FAILED;
    }
    if (!isPlayed()) {
        DLNA_LOG("======== The Instance didn't do playing so it could not do STOP action for QLX logout prevent by ID: "
                 "%d ========",
                 m_instance);
        return 0;
    }
    int result = StopEx();
    Event settle;
    settle.WaitUntilTimeout(kSettleMs);
    return result;
}

int iDLNA::PauseResume()
{
    DLNA_LOG("======== PauseResume by ID %d ========", m_instance);
    int check = Check("PauseResume");
    if (check != 0)
        return check;
    int result;
    // Chooses the action from the cached renderer state: 2 sends PlayEx, 0 sends PauseResumeEx,
    // and any other value fails with DLNA_ERR_ACTION_FAILED. The settle wait runs in all three
    // cases.
    int state = m_dmrState;
    if (state == 2)
        result = PlayEx();
    else if (state == 0)
        result = PauseResumeEx();
    else
        result = DLNA_ERR_ACTION_FAILED;
    Event settle;
    settle.WaitUntilTimeout(kSettleMs);
    return result;
}

int iDLNA::SeekMediaFile(int seconds)
{
    DLNA_LOG("======== SeekMediaFile Seek Time: %d by ID %d ========", seconds, m_instance);
    int check = Check("SeekMediaFile");
    if (check != 0)
        return check;
    return SeekMediaFileEx(seconds);
}

// Check's error code and the renderer's level come back through the same return value; the other
// volume getters behave the same way.
int iDLNA::GetMaxVolLevel()
{
    DLNA_LOG("======== GetMaxVolLevel by ID %d ========", m_instance);
    int check = Check("GetMaxVolLevel");
    return check != 0 ? check : GetMaxVol();
}

int iDLNA::GetMinVolLevel()
{
    DLNA_LOG("======== GetMinVolLevel by ID %d ========", m_instance);
    int check = Check("GetMinVolLevel");
    return check != 0 ? check : GetMinVol();
}

int iDLNA::GetVolLevel()
{
    DLNA_LOG("======== GetVolLevel by ID %d ========", m_instance);
    int check = Check("GetVolLevel");
    return check != 0 ? check : GetVolLevelEx();
}

int iDLNA::SetVolLevel(int volume)
{
    DLNA_LOG("======== SetVolLevel %d by ID %d ========", volume, m_instance);
    int check = Check("SetVolLevel");
    return check != 0 ? check : SetVolLevelEx(volume);
}

// Toggles the mute state. A cached state of 1 sends SetMuteStateEx(false), and any other value
// sends true. A renderer cached as DLNA_ERR_UNSUPPORTED_ACTION gets no request at all.
int iDLNA::SetMuteState()
{
    DLNA_LOG("======== SetMuteState by ID %d ========", m_instance);
    int check = Check("SetMuteState");
    if (check != 0)
        return check;
    int state = m_muteState;
    if (state == DLNA_ERR_UNSUPPORTED_ACTION) {
        DLNA_LOG("======== The target device is unsupported mute by ID: %d ========", m_instance);
        return DLNA_ERR_UNSUPPORTED_ACTION;
    }
    DLNA_LOG("The mute state is %s", state == 1 ? "mute" : "unmute");
    return SetMuteStateEx(state != 1);
}

// Reports the inverse of the cached state: cached 1 returns 0, and any other value except the two
// special ones returns 1. With no renderer bound it returns 0 instead of an error code. An
// unsupported renderer reports 1, and a cached -2 returns DLNA_ERR_UNSUPPORTED_ACTION.
int iDLNA::GetMuteState()
{
    DLNA_LOG("======== GetMuteState by ID %d ========", m_instance);
    if (!DMRExists()) {
        DLNA_LOG("======== The target device didn't connect or discover by ID: %d ========", m_instance);
        return 0;
    }
    if (m_inDestruction) {
        DLNA_LOG("======== GetMuteState didn't execute due to destructor section by ID %d ========", m_instance);
        return DLNA_ERR_ACTION_FAILED;
    }
    int state = m_muteState;
    if (state == DLNA_ERR_UNSUPPORTED_ACTION) {
        DLNA_LOG("======== The target device is unsupported mute by ID: %d ========", m_instance);
        return 1;
    }
    DLNA_LOG("The mute state is %s", state == 1 ? "mute" : "unmute");
    if (state == -2)
        return DLNA_ERR_UNSUPPORTED_ACTION;
    return state == 1 ? 0 : 1;
}

// Unlike the other getters, this one neither logs nor checks destruction, and it returns 0 when no
// renderer is bound.
int iDLNA::GetMediaProgress()
{
    if (!DMRExists()) {
        DLNA_LOG("======== The target device didn't connect or discover by ID %d ========", m_instance);
        return 0;
    }
    return GetTrackPos();
}

int iDLNA::GetMediaDuration()
{
    DLNA_LOG("======== GetMediaDuration by ID %d ========", m_instance);
    if (!DMRExists()) {
        DLNA_LOG("======== The target device didn't connect or discover by ID %d ========", m_instance);
        return 0;
    }
    if (m_inDestruction) {
        DLNA_LOG("======== GetMediaDuration didn't execute due to destructor section by ID %d ========", m_instance);
        return DLNA_ERR_ACTION_FAILED;
    }
    return GetMediaDurationEx();
}

void iDLNA::SetMediaInfoParas(unsigned int duration, int64_t fileSize, int bitRate)
{
    DLNA_LOG("======== Set MediaInfo Parameter by ID %d ========", m_instance);
    SetMediaInfoParasEx(duration, fileSize, bitRate);
}

void iDLNA::SetMediaResolution(int width, int height)
{
    DLNA_LOG("======== Set Video resolution by ID %d ========", m_instance);
    SetMediaResolutionEx(width, height);
}

void iDLNA::SetRepeat(bool repeat)
{
    DLNA_LOG("======== Set Repeat Flag to %d by ID %d ========", repeat ? 1 : 0, m_instance);
    SetRepeatEx(repeat);
}

// Without repeat, it probes the file with SetMediaInfo, builds the URI for host and port, derives
// the metadata and hands both over. With repeat, the file is compared by size with the one already
// loaded. If it is unchanged, or if SetMediaInfo fails on it, the renderer gets an empty URL and
// empty metadata; otherwise the new URI is built as in the first case.
int iDLNA::PrepareLocalFile(const wchar_t* path, const char* host, unsigned short port)
{
    DLNA_LOG("======== Before SetUri, We do the Stop action first by ID %d ========", m_instance);
    // The renderer is stopped before every new source, even when a later step then fails and
    // nothing new is handed over.
    StopEx();
    if (!GetRepeatEx()) {
        DLNA_LOG("======== The repeat flag didn't open  by ID %d ========", m_instance);
        int result = SetMediaInfo(path, 0);
        if (result != 0) {
            DLNA_LOG("======== The media may not exist or the codec is not supported %d  by ID %d ========", result,
                     m_instance);
            return result;
        }
        std::string url;
        result = GetMediaURI(path, url, host, port);
        if (result != 0) {
            DLNA_LOG("======== Generating the URI is failed for reason %d  by ID %d ========", result, m_instance);
            return result;
        }
        std::string metadata = GetMediaMetaData(url);
        return MediaSourceByURIEx(url, metadata);
    }

    CVideoInfo probe;
    // The probe is closed before its size is read. When the file cannot be opened,
    // Compare2FileByFileSize decides instead, and a return of 0 counts as unchanged.
    bool opened = probe.Open(path) != 0;
    probe.Close();
    bool unchanged = opened ? probe.GetFileSize() == GetFileSize() : Compare2FileByFileSize() == 0;
    if (unchanged)
        return MediaSourceByURIEx(std::string(), std::string());
    if (SetMediaInfo(path, 0) != 0)
        return MediaSourceByURIEx(std::string(), std::string());
    std::string url;
    int result = GetMediaURI(path, url, host, port);
    if (result != 0) {
        DLNA_LOG("======== Generating the URI is failed for reason %d ========", result);
        return result;
    }
    std::string metadata = GetMediaMetaData(url);
    return MediaSourceByURIEx(url, metadata);
}

// m_busy stays true for the whole preparation, including the stop and URI building. It is cleared
// on every outcome because the single return follows it. A path that Narrow could not convert
// fails only after the device checks pass, so a missing renderer still reports as missing.
int iDLNA::MediaSourceByLocalFile(const wchar_t* path, const char* host, unsigned short port, int kind)
{
    m_busy = true;
    bool ok = false;
    std::string narrow = Narrow(path, kPathTextMax, ok);
    DLNA_LOG("======== MediaSourceByLocalFile %s\tMediaType %d by ID %d ========", narrow.c_str(), kind, m_instance);
    int check = Check("MediaSourceByLocalFile");
    if (check == 0 && !ok)
        check = DLNA_ERR_ACTION_FAILED;
    int result = check != 0 ? check : PrepareLocalFile(path, host, port);
    m_busy = false;
    return result;
}

// Unlike MediaSourceByLocalFile, this skips the bound-renderer check. It also stops the renderer
// before the length test, so an overlong URI still ends current playback.
int iDLNA::MediaSourceByURI(const wchar_t* uri, int kind)
{
    bool ok = false;
    std::string narrow = Narrow(uri, kUriTextMax, ok);
    DLNA_LOG("======== MediaSourceByURI File %s\tMediaType %d by ID %d ========", narrow.c_str(), kind, m_instance);
    if (m_inDestruction) {
        DLNA_LOG("======== MediaSourceByURI didn't execute due to destructor section by ID %d ========", m_instance);
        return DLNA_ERR_ACTION_FAILED;
    }
    DLNA_LOG("======== Before SetUri, We do the Stop action first. by ID %d ========", m_instance);
    StopEx();
    // A URI longer than a renderer takes is refused, never cut.
    if (!ok)
        return DLNA_ERR_ACTION_FAILED;
    std::string metadata;
    // Metadata comes only from a successful SetMediaInfo. On failure, kinds 0 and 1 are refused,
    // while any other kind is sent with empty metadata.
    if (SetMediaInfo(uri, kind) == 0) {
        metadata = GetMediaMetaData(narrow);
    } else if (kind == 0 || kind == 1) {
        DLNA_LOG("======== Absent the duration for this URI, please use the SetMediaInfoParas to set duration by ID: "
                 "%d ========",
                 m_instance);
        return DLNA_ERR_ACTION_FAILED;
    }
    return MediaSourceByURIEx(narrow, metadata);
}
