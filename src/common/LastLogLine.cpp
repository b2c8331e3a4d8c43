#include "common/LastLogLine.h"

#include "common/ICLoggerModel.h"

void WriteLastLogLineAndCloseSinks(const char* line)
{
    ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogFatal) << line;
    // Deleting the models drains and closes every sink.
    ICLoggerModel::mfDeleteInstance();
}
