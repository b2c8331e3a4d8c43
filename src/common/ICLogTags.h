#pragma once

#include "common/ICLoggerModel.h"

#include <QString>

// Level tags shared by the file and console sinks.
class ICLogTags
{
public:
    // 0 "[D]", 2 "[I]", 3 "[W]", 4 "[C]", 5 "[F]"; any other level "[U]".
    static QString fileTag(ICLoggerModel::ICLoggerModelLogLevel level);
};
