/*
 * Serves one file per Start through the process-wide LocalMediaServer and records each outcome
 * with RecordResult. SetBinding supplies the local and renderer addresses and Initialize supplies
 * the port; Start uses both, so they must be set before it. Stop withdraws only this object's
 * registration, while Shutdown stops the shared server for everyone.
 */
#include "dlna/playback/PWSStream.h"

#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNAUtils.h"
#include "dlna/playback/LocalMediaServer.h"

#include <vector>

PWSStream::PWSStream()
{
    // The server is part of this program: nothing to load.
    RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
}

PWSStream::~PWSStream() = default;

void PWSStream::SetBinding(const std::string& host, const std::string& peer)
{
    m_host = host;
    m_peer = peer;
}

int PWSStream::Initialize(unsigned short& port)
{
    m_port = port;
    if (LocalMediaServer::Instance().Init(port) != 0) {
        std::string text = std::to_string(port);
        return RecordResult(DLNA_ERR_PWS_INIT, text.c_str(), nullptr, __LINE__, __FILE__);
    }
    return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
}

int PWSStream::Start(const wchar_t* path, std::string& url)
{
    std::vector<char> narrow(4096);
    // A null path, or one that WideCharToChar fails on, is reported as a registration error.
    if (!path || WideCharToChar(path, narrow.data(), narrow.size()) != 0)
        return RecordResult(DLNA_ERR_PWS_REGISTER, nullptr, nullptr, __LINE__, __FILE__);
    std::string registered;
    // The server may have stopped since Initialize (another renderer's
    // playback ended): it is started again with the registration.
    const int served = LocalMediaServer::Instance().Serve(static_cast<unsigned short>(m_port), narrow.data(), m_host,
                                                          m_peer, registered);
    // A port failure keeps its own code; any other failure becomes a registration error.
    if (served == DLNA_ERR_PWS_INIT)
        return RecordResult(DLNA_ERR_PWS_INIT, std::to_string(m_port).c_str(), nullptr, __LINE__, __FILE__);
    if (served != 0)
        return RecordResult(DLNA_ERR_PWS_REGISTER, narrow.data(), nullptr, __LINE__, __FILE__);
    url = registered;
    m_registeredURL = registered;
    return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
}

int PWSStream::Stop()
{
    std::string url;
    // The stored URL is emptied before deregistering, whatever the result, so a second Stop does
    // not try to withdraw it again.
    url.swap(m_registeredURL);
    if (!LocalMediaServer::Instance().DeregisterByURL(url))
        return RecordResult(DLNA_ERR_PWS_DEREGISTER, url.c_str(), nullptr, __LINE__, __FILE__);
    return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
}

int PWSStream::Shutdown()
{
    if (!LocalMediaServer::Instance().Shutdown())
        return RecordResult(DLNA_ERR_PWS_SHUTDOWN, nullptr, nullptr, __LINE__, __FILE__);
    return RecordResult(DLNA_OK, nullptr, nullptr, __LINE__, __FILE__);
}
