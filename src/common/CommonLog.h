#pragma once

#include "common/ICLoggerModel.h"

// The common library's one way into the application log, printf-style:
//     COMMON_LOG(LogWarn, "thread %s stopped", name);
#define COMMON_LOG(level, ...) ICLoggerModel::smfGetInstance()->mpLogFrom("common", ICLoggerModel::level, __VA_ARGS__)
