#pragma once

#include "common/KSErrorHandler.h"

#include <string>

// The transcoding media source: not available, every operation says so.
class PWSTStream : public KSErrorHandler
{
public:
    int Initialize(unsigned short& port);
    int Start(const wchar_t* path, std::string& url);
    int Stop(const wchar_t* path);
    virtual int Shutdown();
    bool IsStopFinished() { return true; }
    void OnTranscodingFinished() { }
};
