#pragma once

#include "dlna/playback/Event.h"
#include "dlna/playback/MediaPreparation.h"
#include "dlna/playback/RendererLayer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Binds one DLNA media renderer, chosen by its IPv4 address among the
// renderers the process-wide layer has found, and turns the layer's
// asynchronous actions into blocking operations with one pending slot per
// kind of wait. While a renderer is bound three workers follow the position,
// advance the progress counter, and detect the end of playback, a takeover by
// another source, or the loss of the renderer.
//
// Threads: callers (any), the layer's thread (replies, renderer list), the
// login thread, the three workers and the close thread. A hook (OnStop,
// OnDisconnect) runs on the close thread and may destroy or rebind this
// controller.
class KSDController
{
public:
    KSDController();
    virtual ~KSDController();

    KSDController(const KSDController&) = delete;
    KSDController& operator=(const KSDController&) = delete;

    // Hooks, empty here.
    virtual void OnDisconnect(int reason);
    virtual void OnStop(int reason);
    virtual void OnConnect();
    // Runs while a file is prepared, after the media server's start and before
    // the file is handed to it (a seam for tests).
    virtual void OnMediaServerStarted() { }

    // Starts the process-wide renderer search (once per process).
    void StartListener(const char* address);
    void DeviceDiscoverEx(const char* address) { StartListener(address); }

    // 0 when a listed renderer has this address (it becomes the bound one).
    int SetMediaRenderer(const char* address);
    void QueryDevice(const char* address);
    void StopQueryDevice();
    int InitCurrDMRVaris();
    int CloseDevice();
    // Withdraws this controller's file; the media server stops with the last.
    int StopServingOwnFile();

    int PlayEx();
    int StopEx();
    int PauseResumeEx();
    int SeekMediaFileEx(int seconds);
    int SetVolLevelEx(int volume);
    int SetMuteStateEx(bool mute);
    int MediaSourceByURIEx(const std::string& uri, const std::string& metadata);
    int GetMediaProgressEx();
    int ReAcquireDMRState();
    void StopEx1();

    int GetDMRState() const;
    int GetPlayStateEx() const;
    int GetPauseState() const { return m_dmrState; }
    int GetTrackPos();
    int GetTrackDur() const { return m_reportedPosition; }
    void SetTrackDur(const char* text);
    void SetTrackPos(int seconds) { m_reportedPosition = seconds; }
    int GetTransportStatus() const { return m_transportError; }
    int GetMediaDurationEx() const;
    int GetVolLevelEx() const;
    int GetMuteStateEx() const;
    bool GetConnectionState() const { return m_connectionState; }
    void SetConnectionState(bool state) { m_connectionState = state; }
    bool GetPendingStatus() const { return m_pendingStatus; }
    void SetPendingStatus(bool pending) { m_pendingStatus = pending; }
    unsigned int GetInstanceID() const { return m_instance; }
    int GetMaxVol() const { return m_maxVolume; }
    int GetMinVol() const { return m_minVolume; }
    bool isPlayed() const { return m_played; }
    int64_t GetFileSize() const;
    bool EnterException() const { return m_inDestruction; }
    std::string GetMediaFileName() const;
    bool GetRepeatEx() const;
    void SetRepeatEx(bool repeat);
    void SetMediaInfoParasEx(unsigned int duration, int64_t fileSize, int64_t bitRate);
    void SetMediaResolutionEx(int width, int height);
    void SetCurrentPlaybackURI(const char* uri);
    std::string GetCurrentPlaybackURI() const;
    bool DMRExists() const;
    bool IsActionPending() const { return m_actionEvent.GetWaitingState(); }
    bool IsActionPending1() const { return m_positionEvent.GetWaitingState(); }
    bool IsActionPending2() const { return m_reacquireEvent.GetWaitingState(); }
    void ResetDMR();
    bool isTheMainRenderer();
    int EnhanceDeviceDiscover();

    // The renderer's address as the layer reported it (for tests and logs).
    std::string GetBoundAddress() const;

protected:
    // Media preparation of the playback interface.
    int SetMediaInfo(const wchar_t* path, int kind);
    int GetMediaURI(const wchar_t* path, std::string& url, const char* host, unsigned short port);
    std::string GetMediaMetaData(const std::string& uri);
    int Compare2FileByFileSize() const;

    // The wait of Play and SetAVTransportURI: 30 s, then a quick stop.
    int GetErrCode1();
    unsigned int m_instance;
    std::atomic<bool> m_inDestruction{false};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_repeat{false};
    std::atomic<int> m_dmrState{1};
    std::atomic<int> m_volume{-2};
    std::atomic<int> m_requestedVolume{0};
    std::atomic<int> m_minVolume{0};
    std::atomic<int> m_maxVolume{100};
    std::atomic<int> m_muteState{-2};
    std::atomic<int> m_progress{0};
    std::atomic<bool> m_seekPending{false};
    std::atomic<int> m_seekTarget{0};
    std::atomic<int> m_positionBeforeSeek{0};
    // Seeks answered, and of those the ones whose landing position was taken.
    std::atomic<unsigned int> m_seeksDone{0};
    std::atomic<unsigned int> m_seeksPositioned{0};
    // Media figures and texts; guarded by m_textLock.
    MediaPreparation m_media;
    std::string m_storedURI;
    std::string m_currentPlaybackURI;
    // URL path under which the media server serves this renderer's file.
    std::string m_servedPath;
    mutable std::mutex m_textLock;
    Event m_generalEvent;

    // Shared state of the process's controllers.
    static std::atomic<bool> s_pauseFlag;

    friend class KSDControllerRegistry;

    void CloseLoginLoop();
    void LoginLoop();
    void CloseAllThreads1();
    void CloseAllThreadsLocked();
    void JoinThread(std::thread& thread);
    void JoinLoginThread();
    bool Bound() const;
    std::string BoundKey() const;
    std::string RendererName() const;
    // Wraps a reply so that it runs only while this controller lives.
    RendererLayer::Reply Guard(void (KSDController::*handler)(int));
    // The wait of the other actions: 10 s.
    int GetErrCode();

    void OnPlayResponse(int code);
    void OnStopResponse(int code);
    void OnPauseResumeResponse(int code);
    void OnSeekResponse(int code);
    void OnSetUriResponse(int code);
    void OnSetVolLevelResponse(int code);
    void OnSetMuteStateResponse(int code);
    // `seeksBeforePoll`: seeks answered when the poll went out.
    void OnGetPositionResponse(int code, int relativeSeconds, unsigned int seeksBeforePoll);
    void OnReAcquireConnectionStateResponse(int code);
    bool DropReply(const char* name);

    // Workers.
    int BindingAllThredFun();
    void RefreshMediaProgress();
    void CoverDetection();
    void PlaybackStopDectction();
    void OnStopEx(int reason);
    bool OnDisconnectEx(int reason);
    void StartCloseThread();
    void CloseDMC();
    bool AllStopped() const;
    bool WaitStop(Event& event, int slices, int ms);

    uint64_t m_serial;
    RendererLayer::Renderer m_renderer;
    bool m_rendererSet = false;
    mutable std::mutex m_rendererLock;
    std::string m_targetAddress;

    std::thread m_loginThread;
    std::thread m_refreshThread;
    std::thread m_coverThread;
    std::thread m_stopDetectionThread;
    std::thread m_closeThread;
    std::vector<std::thread> m_oldCloseThreads;
    std::mutex m_closeLock;
    std::atomic<bool> m_closing{false};
    bool m_closeDisabled = false;
    // Serialises the joins of the login and worker threads.
    std::mutex m_threadsLock;
    // The thread objects of the login thread and the workers: the login
    // thread starts the workers while a closer on another thread polls them.
    // The login thread is joined outside it, since it takes it itself.
    mutable std::mutex m_workersLock;

    std::atomic<bool> m_refreshStopped{false};
    std::atomic<bool> m_coverStopped{false};
    std::atomic<bool> m_loginStopped{false};
    std::atomic<bool> m_stopDetectionStopped{false};
    std::atomic<bool> m_loginPaused{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_endReached{false};
    std::atomic<bool> m_stoppedSeen{false};
    std::atomic<bool> m_pendingStatus{false};
    std::atomic<bool> m_played{false};
    std::atomic<bool> m_connectionState{false};
    std::atomic<bool> m_playbackEnded{false};
    std::atomic<int> m_stopReason{0};
    std::atomic<int> m_transportState{-2};
    std::atomic<int> m_transportError{-2};
    std::atomic<int> m_lastResult{0};
    std::atomic<int> m_rendererTime{0};
    std::atomic<int> m_trackDuration{0};
    std::atomic<int> m_reportedPosition{0};
    std::atomic<int> m_refreshTimeouts{0};

    Event m_positionEvent;
    Event m_loginEvent;
    Event m_coverEvent;
    Event m_actionEvent;
    Event m_reacquireEvent;
    Event m_stopDetectionEvent;
    Event m_connectEvent;
};
