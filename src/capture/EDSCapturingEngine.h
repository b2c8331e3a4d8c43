#pragma once

#include "capture/EDSCapturingEngineListener.h"
#include "capture/EDSCapturingStream.h"
#include "platform/DisplayServer.h"

#include <QObject>
#include <QSize>

#include <memory>

// A display-stream capturer of the main display at a target resolution that
// passes every complete frame, without copying, to its listener. The stream
// restarts whenever the resolution, the cursor setting or the frame-rate
// limit changes. Driven from its owner's thread.
class EDSCapturingEngine : public QObject, public EDSCapturingEngineListener
{
    Q_OBJECT

public:
    explicit EDSCapturingEngine(EDSCapturingEngineListener* listener,
                                std::shared_ptr<DisplayServer> server = DisplayServer::shared());
    ~EDSCapturingEngine() override;

    // Running; with a stream only while both target dimensions are >= 0.
    void mpStart();
    void mpStop();
    void mpRestart();
    void mpSetTargetResolution(QSize size);
    void mpSetCaptureMouse(bool capture);
    void mpSetMaxFramesPerSecond(float fps);
    void mpExtendDisplay(bool extend) { mvExtendDisplay = extend; }

    void mpHandleFrameCallback(char* data, unsigned long bytesPerRow, QSize size) override;

    bool mfIsRunning() const { return mvRunning; }
    // How many streams this engine has made (each start or restart with a target makes one).
    int mfStreamCount() const { return mvStreamCount; }
    bool mfHasStream() const { return mvStream != nullptr; }

private:
    bool mvExtendDisplay = false;
    bool mvRunning = false;
    QSize mvTargetResolution{-1, -1};
    bool mvCaptureMouse = false;
    float mvMaxFramesPerSecond = 25.0f;
    std::unique_ptr<EDSCapturingStream> mvStream;
    EDSCapturingEngineListener* mvListener;
    std::shared_ptr<DisplayServer> mvServer;
    int mvStreamCount = 0;
};
