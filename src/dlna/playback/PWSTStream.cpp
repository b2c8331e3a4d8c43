/*
 * Every operation records and returns the same disabled code and does nothing else, so a caller
 * fails at whichever call it makes first.
 */
#include "dlna/playback/PWSTStream.h"

#include "dlna/playback/DLNAErrors.h"

int PWSTStream::Initialize(unsigned short&)
{
    return RecordResult(DLNA_ERR_PWST_DISABLED, nullptr, nullptr, __LINE__, __FILE__);
}

int PWSTStream::Start(const wchar_t*, std::string&)
{
    return RecordResult(DLNA_ERR_PWST_DISABLED, nullptr, nullptr, __LINE__, __FILE__);
}

int PWSTStream::Stop(const wchar_t*)
{
    return RecordResult(DLNA_ERR_PWST_DISABLED, nullptr, nullptr, __LINE__, __FILE__);
}

int PWSTStream::Shutdown()
{
    return RecordResult(DLNA_ERR_PWST_DISABLED, nullptr, nullptr, __LINE__, __FILE__);
}
