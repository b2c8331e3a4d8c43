#pragma once

#include "common/ICLoggerModel.h"
#include "common/ICLoggerStream.h"

// The capture library's one way into the application log:
//     CAPTURE_LOG(LogDebug) << "void EDSDesktop::mpUpdateCurrentCursor()";
#define CAPTURE_LOG(level) ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::level)
