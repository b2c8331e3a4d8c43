#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QVariantList>

class QObject;

// One session with the desktop's screen-cast portal, combined with its
// remote-desktop portal when the desktop offers it (one question to the
// presenter covers both). The handshake and the session's signals run on a
// thread of its own, so no caller waits while the presenter decides; callers
// poll state() or wait for it with a bound.
//
// Input calls are sent without waiting for an answer, in call order, and
// return false when the session is not running or lacks that device.
class PortalSession
{
public:
    enum class State { Pending, Ready, Refused, Closed, Failed };

    // A stream the presenter picked, in desktop pixels (size 0 when the
    // portal does not say).
    struct Stream
    {
        uint32_t nodeId = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };

    // Source types of the screen-cast portal: a monitor, or a virtual
    // monitor the compositor adds for the session (an extended display).
    static constexpr uint32_t kSourceMonitor = 1;
    static constexpr uint32_t kSourceVirtual = 4;

    struct Options
    {
        std::string busAddress; // empty: the session bus
        std::string restoreTokenFile; // empty: the presenter is asked every time
        bool withInput = true; // also ask for pointer and keyboard
        uint32_t sourceType = kSourceMonitor; // what the presenter picks
        std::chrono::milliseconds callTimeout{10000};
        std::chrono::milliseconds answerTimeout{180000}; // the presenter's choice
    };

    // Device bits of the remote-desktop portal.
    static constexpr uint32_t kKeyboard = 1;
    static constexpr uint32_t kPointer = 2;

    // Starts the handshake at once.
    explicit PortalSession(Options options);
    ~PortalSession();

    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // The process's session with default options, started on first use.
    static std::shared_ptr<PortalSession> shared();
    // That session while it is asking or running, never starting one; null otherwise.
    static std::shared_ptr<PortalSession> current();
    // A way to the session of the main display: start true may start one
    // (the presenter is asked), false only finds the one already asked for.
    using Source = std::function<std::shared_ptr<PortalSession>(bool start)>;
    // The process's shared session: shared() or current().
    static Source processSource();
    // Always the one session given (null: none).
    static Source fixedSource(std::shared_ptr<PortalSession> session);
    // Lets the shared session go (ended with its last user); the
    // application calls it at shutdown.
    static void endShared();
    // Whether the screen-cast portal answers on the session bus.
    static bool available(const std::string& busAddress = std::string());
    // The source types the screen-cast portal offers (0 without a portal).
    static uint32_t availableSourceTypes(const std::string& busAddress = std::string());
    static std::string defaultRestoreTokenFile();

    // Closes the session with the portal (a virtual monitor goes with it);
    // its streams then stop. Not from the session's own callbacks.
    void end();

    State state() const;
    // Whether end() was called: a session ended by us, not by the desktop.
    bool endRequested() const;
    // Waits until the handshake has ended (or the time is up); the state.
    State waitSettled(std::chrono::milliseconds limit) const;
    static const char* stateName(State state);

    std::vector<Stream> streams() const;
    // A PipeWire remote for one stream, owned by the caller, or -1. Every
    // stream needs a connection of its own: the first is the one opened
    // while starting, later ones are asked of the portal (a blocking call,
    // bounded by the call time-out).
    int openPipeWireRemote();
    uint32_t devices() const;
    bool cursorEmbedded() const;
    // The stream describes the pointer beside the picture; we draw it.
    bool cursorMetadata() const;

    bool notifyPointerMotionAbsolute(uint32_t nodeId, double x, double y);
    bool notifyPointerButton(int evdevButton, bool pressed);
    bool notifyPointerAxisDiscrete(int steps); // positive scrolls down
    bool notifyKeyboardKeysym(uint32_t keysym, bool pressed);

private:
    friend class PortalSessionRunner;

    // Ends the session thread (idempotent); also run for every live session
    // when the application object goes, after which Qt's loops stop serving.
    void shutdown();
    static void shutdownAll();

    void run();
    void settle(State state);
    bool send(uint32_t device, const char* method, const QVariantList& args);

    const Options m_options;
    const std::string m_connectionName;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    State m_state = State::Pending;
    std::vector<Stream> m_streams;
    int m_fd = -1;
    uint32_t m_devices = 0;
    bool m_cursorEmbedded = false;
    bool m_cursorMetadata = false;
    std::string m_sessionHandle;
    bool m_stopping = false;
    QObject* m_runner = nullptr; // lives on the session thread while it runs
    std::mutex m_joinMutex;
    std::thread m_thread;
};
