#pragma once

#include "capture/EDSDesktopPath.h"

#include <QList>

// The desktop configuration model: the display paths, which one is captured
// and whether the desktop is extended.
struct EDSDesktopConfiguration
{
    int mvCapturedID = 0;
    bool mvExtendedDesktopSupport = false;
    unsigned mvTotalDesktopCount = 0;
    unsigned mvPhysicalScreenCount = 0;
    unsigned mvVirtualScreenCount = 0;
    char mvInTransition = 0;
    char mvValid = 0;
    int mvMode = 0;
    // Index of the captured path in mvPaths, -1 for none (an index, unlike a
    // pointer, stays right when the configuration is copied).
    int mvCapturedPath = -1;
    QList<EDSDesktopPath> mvPaths;
};
