#pragma once

// The application's owner of what the libraries keep for the whole process
// and that holds a thread or a display connection: the broadcast discovery
// and its watchdog, both Bonjour browsers, the sound recorder, the local
// media server, the shared portal session and display, the shared X display
// server. None of them is left to static destruction: the destructor ends
// them in this order, on the window thread, after the Controller (and with it
// the engine and the hot keys' X connection) is gone and before the
// application object goes.
//
// It also decides what losing the display does. The toolkit ends the process
// with exit(1) when its X connection breaks, from inside the event loop, and
// Xlib does the same for a connection of ours; static destruction would then
// run under the program's live threads. Instead the process writes one log
// line, drains the log and ends at once with status 1.
class ProcessResources
{
public:
    ProcessResources() = default;
    ~ProcessResources();
    ProcessResources(const ProcessResources&) = delete;
    ProcessResources& operator=(const ProcessResources&) = delete;

    // Call after the window exists, just before the event loop runs: from
    // then on a lost display ends the process as above. Ended by the
    // destructor, or by endOfEventLoop() when the loop returns.
    void watchDisplayLoss();
    void endOfEventLoop();

private:
    bool m_watching = false;
};
