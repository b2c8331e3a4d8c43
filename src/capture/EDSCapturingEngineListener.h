#pragma once

#include <QSize>

// Receives the frames of an EDSCapturingEngine on the stream's thread: rows
// top first, 4 bytes per pixel (B, G, R, A), `bytesPerRow` apart; the pixels
// are valid only during the call.
class EDSCapturingEngineListener
{
public:
    virtual void mpHandleFrameCallback(char* data, unsigned long bytesPerRow, QSize size) = 0;

protected:
    ~EDSCapturingEngineListener() = default;
};
