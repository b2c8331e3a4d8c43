#pragma once

#include "common/KSErrorHandler.h"
#include "dlna/playback/PWSStream.h"
#include "dlna/playback/PWSTStream.h"

#include <string>

// The media source the renderer controller uses: picks the plain source
// (the transcoding one is not available) and keeps a process-wide count of
// the users of the plain server.
class VideoFileStream : public KSErrorHandler
{
public:
    VideoFileStream();
    ~VideoFileStream() override;

    // The local address facing the renderer and the renderer's address.
    void SetBinding(const std::string& host, const std::string& peer);

    virtual int Initialize(unsigned short port, bool transcode);
    virtual int Start(const wchar_t* path, std::string& url);
    virtual int Stop(const wchar_t* path);
    virtual int Shutdown();
    virtual bool IsStopFinished();

    // Ends one renderer's serving: withdraws its file (the URL path that
    // Start gave) and stops the server when no other file is registered.
    static int StopServing(const std::string& urlPath);

    static int c_nRefCount;

private:
    bool m_transcode = false;
    PWSTStream m_transcoder;
    PWSStream m_plain;
    bool m_initialized = false;
    unsigned short m_port = 0;
    bool m_started = false;
};
