#pragma once

#include "common/ICLoggerModel.h"

// The DLNA library's diagnostics, one line each, into the application log
// tagged "[upnp]". (The DLNA_LOG file is the user's own opt-in trace.)
#define UPNP_LOG(...) ICLoggerModel::smfGetInstance()->mpLogFrom("upnp", ICLoggerModel::LogDebug, __VA_ARGS__)
