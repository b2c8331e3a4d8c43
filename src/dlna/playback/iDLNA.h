#pragma once

#include "dlna/playback/KSDController.h"

#include <cstdint>
#include <string>

// The object through which the sender engine plays a local media file on a
// receiver that is a DLNA media renderer. Every operation logs, checks that a
// renderer is bound, refuses while the object is being destroyed, and runs
// one controller action. Results: 0 or a negative DLNA code.
//
// MediaSourceByLocalFile prepares and hands over the medium but does not
// start it: the engine calls Play next.
class iDLNA : public KSDController
{
public:
    iDLNA();
    ~iDLNA() override;

    // Files above 2 GB are common for video: the size is 64-bit.
    virtual void SetMediaInfoParas(unsigned int duration, int64_t fileSize, int bitRate);
    virtual void SetMediaResolution(int width, int height);
    virtual void SetRepeat(bool repeat);

    void DMRDiscover(const char* address);
    // 0 once the renderer at that IPv4 address is bound, -1 after about 10 s.
    int ConnectOpen(const char* ip);
    int ConnectClose();
    int Play();
    int Stop();
    int PauseResume();
    int SeekMediaFile(int seconds);
    int GetMaxVolLevel();
    int GetMinVolLevel();
    int GetVolLevel();
    int SetVolLevel(int volume);
    int SetMuteState();
    // 1 sound on (also for a renderer without mute), 0 muted.
    int GetMuteState();
    int GetMediaProgress();
    int GetMediaDuration();
    int MediaSourceByLocalFile(const wchar_t* path, const char* host, unsigned short port, int kind);
    int MediaSourceByURI(const wchar_t* uri, int kind);

private:
    // -6528903 when no renderer is bound, -6528901 while destroying, else 0.
    int Check(const char* operation);
    int PrepareLocalFile(const wchar_t* path, const char* host, unsigned short port);
};
