/*
 * Wraps two media sources, a transcoding one and a plain one, behind one initialize, start, stop
 * and shutdown sequence, choosing between them by the transcode flag given to Initialize. Start
 * and Stop act only after a successful Initialize, and Start hands back the URL that the chosen
 * source produces. c_nRefCount is shared by every instance and guarded by g_refLock; it counts
 * users of the plain source, so a later plain initialization joins the running one instead of
 * setting it up again. Shutdown and the static StopServing leave the actual stopping of the plain
 * server to LocalMediaServer.
 */
#include "dlna/playback/VideoFileStream.h"

#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/LocalMediaServer.h"

#include <mutex>

// Shared by every instance; while it is 0, the next Initialize always sets the chosen source up
// afresh instead of joining.
int VideoFileStream::c_nRefCount = 0;

namespace
{

// Guards c_nRefCount: controllers of several receivers prepare media at once.
std::mutex g_refLock;

} // namespace

VideoFileStream::VideoFileStream() = default;

VideoFileStream::~VideoFileStream()
{
    Shutdown();
}

void VideoFileStream::SetBinding(const std::string& host, const std::string& peer)
{
    m_plain.SetBinding(host, peer);
}

// Runs entirely under g_refLock and has three outcomes. An instance already initialized for plain
// serving, asked again for plain while the count is above 0, only adds a user. A transcode request
// on a plain instance while users exist is refused with DLNA_ERR_PWS_MULTIPLE. Anything else
// initializes the chosen source on port and sets the count to 1 on success or 0 on failure.
// Example: count 2 and a plain request on an initialized plain instance give count 3 with no
// source call.
int VideoFileStream::Initialize(unsigned short port, bool transcode)
{
    std::lock_guard<std::mutex> guard(g_refLock);
    Logger* log = GetLogger();
    if (log)
        log->Write(__FILE__, __LINE__, LOGLEVEL_DEBUG, "Initialize %hu %d %d %d", port, m_initialized, transcode,
                   c_nRefCount);
    if (m_initialized && !transcode && !m_transcode && c_nRefCount > 0) {
        ++c_nRefCount;
        return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
    }
    if (transcode && !m_transcode && c_nRefCount > 0)
        return RecordResult(DLNA_ERR_PWS_MULTIPLE, nullptr, nullptr, __LINE__, __FILE__);
    m_transcode = transcode;
    m_port = port;
    int result = transcode ? m_transcoder.Initialize(port) : m_plain.Initialize(port);
    if (result == 0) {
        m_initialized = true;
        c_nRefCount = 1;
    } else {
        m_initialized = false;
        c_nRefCount = 0;
    }
    // Only the reinitializing path clears m_started; the joining path above returns with it
    // unchanged.
    m_started = false;
    return RecordResult(result, nullptr, nullptr, __LINE__, __FILE__);
}

// A second call while started returns DLNA_OK and leaves url untouched. On a source error the
// recorded text names the source and its code, e.g. bTranscode=0,pws(t) err=-3.
int VideoFileStream::Start(const wchar_t* path, std::string& url)
{
    if (!m_initialized)
        return RecordResult(DLNA_ERR_PWS_NOT_RUNNING, nullptr, nullptr, __LINE__, __FILE__);
    if (m_started)
        return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
    int result = m_transcode ? m_transcoder.Start(path, url) : m_plain.Start(path, url);
    if (result != 0) {
        m_started = false;
        std::string text =
            "bTranscode=" + std::string(m_transcode ? "1" : "0") + ",pws(t) err=" + std::to_string(result);
        return RecordResult(DLNA_ERR_PWS_REGISTER, text.c_str(), nullptr, __LINE__, __FILE__);
    }
    m_started = true;
    return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
}

// Releases one user even when the source's Stop reports an error, and returns that result. An
// instance that is not started returns DLNA_OK without touching the count, so repeated Stops
// decrement only once. The plain source is stopped without the path.
int VideoFileStream::Stop(const wchar_t* path)
{
    if (!m_initialized)
        return RecordResult(DLNA_ERR_PWS_NOT_RUNNING, nullptr, nullptr, __LINE__, __FILE__);
    if (!m_started)
        return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
    int result = m_transcode ? m_transcoder.Stop(path) : m_plain.Stop();
    {
        std::lock_guard<std::mutex> guard(g_refLock);
        --c_nRefCount;
    }
    m_started = false;
    return RecordResult(result, nullptr, nullptr, __LINE__, __FILE__);
}

// Holds g_refLock throughout and leaves the count as it is. The transcoding source is shut down
// directly; the plain one is only asked to stop if unused, and the result is then always DLNA_OK.
int VideoFileStream::Shutdown()
{
    std::lock_guard<std::mutex> guard(g_refLock);
    if (!m_initialized)
        return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
    m_initialized = false;
    if (m_transcode)
        return RecordResult(m_transcoder.Shutdown(), nullptr, nullptr, __LINE__, __FILE__);
    // While the plain server serves a file it keeps running, whoever started
    // it: it stops with the last registration.
    LocalMediaServer::Instance().StopWhenUnused();
    return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
}

// All stopping happens inside Stop, so there is never anything left to wait for.
bool VideoFileStream::IsStopFinished()
{
    return true;
}

// Static, so it needs no instance. The count is reset to 0 only when the server really stopped, so
// that the next plain Initialize sets the source up afresh instead of joining a stopped one.
int VideoFileStream::StopServing(const std::string& urlPath)
{
    // A controller that served nothing leaves the server to the others.
    if (urlPath.empty())
        return DLNA_OK;
    LocalMediaServer& server = LocalMediaServer::Instance();
    server.DeregisterByURL(urlPath);
    // Other renderers may still be playing from the server.
    if (!server.StopWhenUnused())
        return DLNA_OK;
    {
        std::lock_guard<std::mutex> guard(g_refLock);
        c_nRefCount = 0;
    }
    return DLNA_OK;
}
