/*
 * Holds the binding, port and registered URL that pass from SetBinding and Initialize through
 * Start to Stop.
 */
#pragma once

#include "common/KSErrorHandler.h"

#include <string>

// The plain media source over the process's local media server.
class PWSStream : public KSErrorHandler
{
public:
    PWSStream();
    ~PWSStream() override;

    void SetBinding(const std::string& host, const std::string& peer);
    int Initialize(unsigned short& port);
    int Start(const wchar_t* path, std::string& url);
    int Stop();
    int Shutdown();
    // Stop deregisters within the call, so there is never anything left to wait for.
    bool IsStopFinished() { return true; }

private:
    std::string m_host;
    std::string m_peer;
    int m_port = 0;
    std::string m_registeredURL;
};
