#pragma once

#include "common/ICLoggerModel.h"

// The unified client's one way into the application log, printf-style:
//     UPC_LOG(LogWarn, "Unknown source id: %s", id.c_str());
#define UPC_LOG(level, ...)                                                                                            \
    ICLoggerModel::smfGetInstance()->mpLogFrom("unifiedclient", ICLoggerModel::level, __VA_ARGS__)
