#pragma once

// A native-generation log that formats every line (so bad format arguments
// still show) and writes them nowhere.
#include "common/Logger.h"

inline Logger& nullLog()
{
    static Logger* logger = [] {
        auto* l = new Logger();
        l->Open("/dev/null", 800, true);
        return l;
    }();
    return *logger;
}
