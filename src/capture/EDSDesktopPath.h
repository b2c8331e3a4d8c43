#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

// One display path of the desktop configuration model.
struct EDSDesktopPath
{
    int mvID = 0;
    QString mvPosition; // "Center", "Left", "Right", "Top" or "Bottom"
    QRect mvGeometry; // (0, 0) to (-1, -1) until known
    int mvNumber = 0;
    bool mvPrimary = false;
    bool mvActive = false;
    bool mvOptimizeResolution = false;
    QString mvAdapterName, mvAdapterString, mvMonitorName, mvMonitorString;
    int mvBitsPerPixel = 0;
    QString mvDeviceKey;
    int mvRefreshRate = 0;
    int mvProgressive = 0;
    QString mvDeviceID;
    QList<QSize> mvSupportedModes;
};
