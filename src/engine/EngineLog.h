#pragma once

#include "common/ICLoggerModel.h"
#include "common/ICLoggerStream.h"

// The engine's one way into the application log:
//     ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
#define ENGINE_LOG(level) ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::level)
