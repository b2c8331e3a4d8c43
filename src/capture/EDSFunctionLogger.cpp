/*
 * Logs entry on construction and, on destruction, logs exit with the milliseconds measured by a
 * timer started just before the entry line.
 */
#include "capture/EDSFunctionLogger.h"

#include "capture/CaptureLog.h"

EDSFunctionLogger::EDSFunctionLogger(const QString& name) : mvName(name)
{
    mvStart.start();
    CAPTURE_LOG(LogDebug) << QString("Entering %1.").arg(mvName);
}

EDSFunctionLogger::~EDSFunctionLogger()
{
    CAPTURE_LOG(LogDebug) << QString("Leaving %1. Function took %2 ms.").arg(mvName).arg(mvStart.elapsed());
}
