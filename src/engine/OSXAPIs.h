#pragma once

#include <QString>

#include <memory>

class ClientEngineBase;
class ScreenKeepAwake;

// The desktop services a client of the engine uses outside capture and
// networking: the application's version, keeping the display awake, key
// names of hot-key settings, and proximity scanning. Each client builds one;
// building it makes that client's engine the receiver of proximity reports
// until it is destroyed.
class OSXAPIs
{
public:
    explicit OSXAPIs(ClientEngineBase* engine);
    ~OSXAPIs();

    OSXAPIs(const OSXAPIs&) = delete;
    OSXAPIs& operator=(const OSXAPIs&) = delete;

    void startNearcue();
    void stopNearcue();
    // The application's version, as start-up set it.
    static QString getVersionNumber();
    // Keeps the display awake while this object lives.
    void disableScreenSaving();
    // Nothing on this desktop throttles a background application.
    static void disableAppNap();
    // The unshifted key of a shifted character of a US keyboard; digits and
    // capital letters give themselves, anything else an empty string.
    static QString getKeyFromCode(unsigned int code);

private:
    ClientEngineBase* mEngine;
    std::unique_ptr<ScreenKeepAwake> mKeepAwake;
};
