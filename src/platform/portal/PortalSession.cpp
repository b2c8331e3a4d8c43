/*
 * Runs one xdg-desktop-portal screen-cast session, with remote-desktop input when asked for and
 * available, on its own thread over its own named D-Bus connection. The constructor registers the
 * session and starts run(), which connects to the bus and hands the exchange to
 * PortalSessionRunner. The runner reads the portal's capabilities and then makes the
 * CreateSession, SelectDevices, SelectSources and Start requests, waiting for each Request's
 * Response signal. Results are published under m_mutex, and settle() moves the state out of
 * Pending and wakes waiters. Other threads read that state, open PipeWire remotes and send input
 * over the same connection, and shutdown() stops the runner.
 */
#include "platform/portal/PortalSession.h"

#include "common/ICLoggerModel.h"
#include "common/ProcessShared.h"
#include "platform/portal/PortalSessionRunner.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <QCoreApplication>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <set>

namespace
{
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Screen-cast cursor modes, and the persistence the presenter grants until
// revoked.
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kCursorMetadata = 4;
constexpr uint kPersistUntilRevoked = 2;
// The portal versions that keep a restore token.
constexpr uint kScreenCastRestoreVersion = 4;
constexpr uint kRemoteDesktopRestoreVersion = 2;
// A token is a short opaque string; anything longer in the file is not ours.
constexpr qint64 kMaxTokenBytes = 4096;

// Gives each session and each probe connection a distinct bus connection name; fetch_add keeps the
// names unique across threads.
std::atomic<int> g_connections{0};

std::mutex g_liveMutex;
// Every session constructed and not yet destroyed, so that shutdownAll() can stop all their
// threads when Qt's application object goes away.
std::set<PortalSession*> g_live;

ICLoggerStream log(ICLoggerModel::ICLoggerModelLogLevel level)
{
    return ICLoggerModel::smfGetInstance()->mfLog(level);
}

// An empty address means the user's session bus, and any other value is used as a bus address. Qt
// shares connections by name, so each caller passes a fresh one.
QDBusConnection connectBus(const std::string& address, const QString& name)
{
    if (address.empty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

// Reads a D-Bus (ii) pair, as the portal gives positions and sizes.
bool readPair(const QVariant& value, int& a, int& b)
{
    // Returns false only when the value is not a D-Bus argument, and a and b then keep their
    // previous values. Run() relies on this to leave a missing position at its defaults.
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
    return true;
}
// The descriptor in an OpenPipeWireRemote answer, as our own, or -1.
int remoteFd(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const QDBusUnixFileDescriptor handle = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    // The descriptor is duplicated with close-on-exec at 3 or above, so it stays open after the
    // QDBusUnixFileDescriptor closes its own copy.
    return handle.isValid() ? fcntl(handle.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
}
} // namespace

PortalSession::PortalSession(Options options)
    : m_options(std::move(options)), m_connectionName("veylis-portal-" + std::to_string(g_connections.fetch_add(1)))
{
    static std::once_flag once;
    // The post routine is registered once per process. Qt runs it while the application object is
    // destroyed, stopping every live session thread.
    std::call_once(once, [] { qAddPostRoutine(&PortalSession::shutdownAll); });
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        // The session is registered before its thread starts, so shutdownAll() can reach it from
        // the start.
        g_live.insert(this);
    }
    // The thread is started last, after every member that run() reads has been set.
    m_thread = std::thread(&PortalSession::run, this);
}

void PortalSession::shutdownAll()
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    // The list lock is held across every shutdown, so no session can leave the list or be
    // destroyed while it is being stopped.
    for (PortalSession* session : g_live)
        session->shutdown();
}

void PortalSession::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_stopping is set under m_mutex and read by waitFor on every tick, so the runner sees
        // the stop within about 100 ms even if the queued stop is never delivered.
        m_stopping = true;
        if (m_runner)
            QMetaObject::invokeMethod(m_runner, "stop", Qt::QueuedConnection);
    }
    // m_joinMutex lets the destructor, end() and shutdownAll() call this together; the first
    // caller joins, and the others then find the thread no longer joinable.
    std::lock_guard<std::mutex> join(m_joinMutex);
    if (!m_thread.joinable())
        return;
    if (!QCoreApplication::instance()) {
        // The process is ending and Qt's loops no longer run: the thread
        // could never see the stop. It stays blocked until the exit.
        m_thread.detach();
        return;
    }
    m_thread.join();
}

void PortalSession::end()
{
    // Unlike shutdown() alone, this also marks a pending or ready session Closed, so waiters and
    // shared() treat it as ended.
    shutdown();
    settle(State::Closed);
}

PortalSession::~PortalSession()
{
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        // The session leaves the live list first, so shutdownAll() can no longer reach it. Its
        // thread is then stopped before the connection is dropped and any descriptor never handed
        // out is closed.
        g_live.erase(this);
    }
    shutdown();
    QDBusConnection::disconnectFromBus(QString::fromStdString(m_connectionName));
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace
{
// The session owns a thread and a bus connection, which the application ends
// through endShared().
ProcessShared<PortalSession>& sharedSession()
{
    static ProcessShared<PortalSession>& shared = ProcessShared<PortalSession>::make();
    return shared;
}

// The shared session while it is asking or running; null otherwise. Under
// the slot's mutex.
std::shared_ptr<PortalSession> liveShared()
{
    const std::shared_ptr<PortalSession>& session = sharedSession().object;
    if (session) {
        // A Refused, Closed or Failed session counts as absent; the stale object stays in the slot
        // until shared() replaces it.
        const PortalSession::State state = session->state();
        if (state == PortalSession::State::Pending || state == PortalSession::State::Ready)
            return session;
    }
    return nullptr;
}
} // namespace

std::shared_ptr<PortalSession> PortalSession::shared()
{
    ProcessShared<PortalSession>& s = sharedSession();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A refused or ended session is asked for again on the next use.
    if (std::shared_ptr<PortalSession> live = liveShared())
        return live;
    Options options;
    options.restoreTokenFile = defaultRestoreTokenFile();
    // Replacing s.object drops only the slot's reference to an ended session; callers holding
    // older pointers keep that session alive.
    s.object = std::make_shared<PortalSession>(options);
    return s.object;
}

std::shared_ptr<PortalSession> PortalSession::current()
{
    ProcessShared<PortalSession>& s = sharedSession();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Never starts a session; returns the live shared one or null.
    return liveShared();
}

PortalSession::Source PortalSession::processSource()
{
    // start=true may create a session and so ask the presenter; false only looks for the current
    // one.
    return [](bool start) { return start ? shared() : current(); };
}

PortalSession::Source PortalSession::fixedSource(std::shared_ptr<PortalSession> session)
{
    // start is ignored: the same session is returned on every call, even after it has ended.
    return [session = std::move(session)](bool) { return session; };
}

void PortalSession::endShared()
{
    sharedSession().end();
}

bool PortalSession::available(const std::string& busAddress)
{
    // Each probe uses a fresh name and a short-lived connection that is dropped after the call,
    // whether the call succeeded or not.
    const QString name = QStringLiteral("veylis-portal-probe-%1").arg(g_connections.fetch_add(1));
    bool present = false;
    {
        // The connection object is scoped so that it is gone before disconnectFromBus removes the
        // named connection.
        QDBusConnection bus = connectBus(busAddress, name);
        if (bus.isConnected()) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << kScreenCast << QStringLiteral("version");
            // Starts the portal when it is only activatable.
            const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
            // Any reply counts as present, whatever version it reports; an error or the 5-second
            // timeout counts as absent.
            present = reply.type() == QDBusMessage::ReplyMessage;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return present;
}

uint32_t PortalSession::availableSourceTypes(const std::string& busAddress)
{
    const QString name = QStringLiteral("veylis-portal-probe-%1").arg(g_connections.fetch_add(1));
    uint32_t types = 0;
    {
        QDBusConnection bus = connectBus(busAddress, name);
        if (bus.isConnected()) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << kScreenCast << QStringLiteral("AvailableSourceTypes");
            const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                types = reply.arguments().first().value<QDBusVariant>().variant().toUInt();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return types;
}

std::string PortalSession::defaultRestoreTokenFile()
{
    // Follows XDG_CONFIG_HOME, falling back to ~/.config when the variable is unset or empty.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return (base + QStringLiteral("/veylis/screen-cast-restore-token")).toStdString();
}

PortalSession::State PortalSession::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool PortalSession::endRequested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

PortalSession::State PortalSession::waitSettled(std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once when the state is already settled; a session still pending after limit
    // returns Pending.
    m_changed.wait_for(lock, limit, [this] { return m_state != State::Pending; });
    return m_state;
}

const char* PortalSession::stateName(State state)
{
    switch (state) {
    case State::Pending:
        return "pending";
    case State::Ready:
        return "ready";
    case State::Refused:
        return "refused";
    case State::Closed:
        return "closed";
    case State::Failed:
        return "failed";
    }
    // Reached only for a value outside the enum.
    return "?";
}

std::vector<PortalSession::Stream> PortalSession::streams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so callers keep a consistent list without holding the lock.
    return m_streams;
}

int PortalSession::openPipeWireRemote()
{
    QString session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Ready)
            return -1;
        // The first call after Ready takes the descriptor opened during start-up and leaves -1 in
        // its place. Later calls ask the portal for a new one without auto-starting it. Every
        // returned descriptor belongs to the caller, and -1 means not Ready or a failure.
        if (m_fd >= 0) {
            const int fd = m_fd;
            m_fd = -1;
            return fd;
        }
        session = QString::fromStdString(m_sessionHandle);
    }
    QDBusMessage open =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    open << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap();
    open.setAutoStartService(false);
    // Looking the connection up by name lets any thread send over the session's own connection,
    // with the sender name the portal saw at CreateSession.
    const QDBusMessage reply = QDBusConnection(QString::fromStdString(m_connectionName))
                                   .call(open, QDBus::Block, int(m_options.callTimeout.count()));
    return remoteFd(reply);
}

uint32_t PortalSession::devices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices;
}

bool PortalSession::cursorEmbedded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cursorEmbedded;
}

bool PortalSession::cursorMetadata() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cursorMetadata;
}

void PortalSession::settle(State state)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An end is final; only a pending session becomes ready.
        if (m_state != State::Pending && !(m_state == State::Ready && state != State::Ready))
            return;
        m_state = state;
    }
    // Waiters are woken after the lock is released, and only when the state really changed.
    m_changed.notify_all();
    log(state == State::Ready ? ICLoggerModel::LogInfo : ICLoggerModel::LogWarn)
        << "PortalSession: the screen-cast session is " << stateName(state);
}

bool PortalSession::send(uint32_t device, const char* method, const QVariantList& args)
{
    QString session;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Input goes out only while Ready and only for devices the presenter granted; e.g. a key
        // with only kPointer granted returns false without a call.
        if (m_state != State::Ready || (m_devices & device) == 0)
            return false;
        session = QString::fromStdString(m_sessionHandle);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, QString::fromLatin1(method));
    // Every remote-desktop notify method starts with the session path and an empty options map,
    // followed by its own arguments.
    QVariantList all{QVariant::fromValue(QDBusObjectPath(session)), QVariantMap()};
    all.append(args);
    call.setArguments(all);
    call.setAutoStartService(false);
    // send() queues the message without waiting for a reply, so true means only that it was handed
    // to the bus.
    return QDBusConnection(QString::fromStdString(m_connectionName)).send(call);
}

bool PortalSession::notifyPointerMotionAbsolute(uint32_t nodeId, double x, double y)
{
    return send(kPointer, "NotifyPointerMotionAbsolute", {QVariant::fromValue(uint(nodeId)), x, y});
}

bool PortalSession::notifyPointerButton(int evdevButton, bool pressed)
{
    return send(kPointer, "NotifyPointerButton",
                {QVariant::fromValue(evdevButton), QVariant::fromValue(uint(pressed))});
}

bool PortalSession::notifyPointerAxisDiscrete(int steps)
{
    // Axis 0 is the vertical wheel; the sign of steps is passed through unchanged.
    return send(kPointer, "NotifyPointerAxisDiscrete", {QVariant::fromValue(uint(0)), QVariant::fromValue(steps)});
}

bool PortalSession::notifyKeyboardKeysym(uint32_t keysym, bool pressed)
{
    // The keysym goes out as a signed int, and pressed as 1 or 0.
    return send(kKeyboard, "NotifyKeyboardKeysym",
                {QVariant::fromValue(int(keysym)), QVariant::fromValue(uint(pressed))});
}

void PortalSession::run()
{
    pthread_setname_np(pthread_self(), "PortalSession");
    try {
        // This connection, created on the session thread under m_connectionName, is the one that
        // other threads reuse by name.
        QDBusConnection bus = connectBus(m_options.busAddress, QString::fromStdString(m_connectionName));
        if (!bus.isConnected()) {
            log(ICLoggerModel::LogError) << "PortalSession: no session bus: " << bus.lastError().message();
            settle(State::Failed);
            return;
        }
        PortalSessionRunner runner(*this, bus);
        bool stopping = false;
        {
            // Checking m_stopping and publishing m_runner under the same lock as shutdown() means
            // either shutdown() sees the runner and queues its stop, or this code sees the stop
            // and never runs the runner.
            std::lock_guard<std::mutex> lock(m_mutex);
            stopping = m_stopping;
            if (!stopping)
                m_runner = &runner;
        }
        // A session ended before its thread got here; settle() takes the
        // lock itself.
        if (stopping) {
            settle(State::Failed);
            return;
        }
        // Blocks until the session is refused, fails, is closed or is stopped.
        runner.run();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Cleared before the runner goes out of scope, so shutdown() never queues a call to a
            // destroyed object.
            m_runner = nullptr;
        }
    } catch (const std::exception& e) {
        log(ICLoggerModel::LogError) << "PortalSession: session thread failed: " << e.what();
    }
    // Every exit that leaves the session Pending, including an exception, ends as Failed, so
    // waiters are never left waiting.
    if (state() == State::Pending)
        settle(State::Failed);
}

// ---------------------------------------------------------------------------

PortalSessionRunner::PortalSessionRunner(PortalSession& session, QDBusConnection connection)
    : m_session(session), m_connection(std::move(connection))
{
}

// Slot for the Request's Response signal; it stores the answer and quits the waiting loop.
// request() reads code 0 as granted, 1 as refused and anything else as failure.
void PortalSessionRunner::onResponse(uint code, const QVariantMap& results)
{
    m_code = code;
    m_results = results;
    m_answered = true;
    if (m_loop)
        m_loop->quit();
}

// Slot for the session's Closed signal; it settles Closed at once, which also ends the serving
// loop in run().
void PortalSessionRunner::onClosed(const QVariantMap&)
{
    m_closed = true;
    m_session.settle(PortalSession::State::Closed);
    if (m_loop)
        m_loop->quit();
}

// Reached through the queued invocation from shutdown(), so it runs on this thread between loop
// iterations.
void PortalSessionRunner::stop()
{
    m_stopped = true;
    if (m_loop)
        m_loop->quit();
}

bool PortalSessionRunner::waitFor(const bool& flag, std::chrono::milliseconds limit)
{
    // The loop also wakes on a short tick to look at the owner's stop flag:
    // a queued stop is lost when the application object is already gone
    // (a session ended by the process's exit).
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(100);
    m_loop = &loop;
    // Each round checks the flag, a stop, a close and the deadline, then runs the loop until a
    // slot or the 100 ms tick quits it; e.g. a 30 s limit with nothing arriving takes about 300
    // rounds.
    while (!flag && !m_stopped && !m_closed && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(m_session.m_mutex);
            if (m_session.m_stopping)
                m_stopped = true;
        }
        if (!m_stopped)
            loop.exec();
    }
    // m_loop is cleared before the local loop is destroyed, so a later slot never quits a dead
    // loop.
    m_loop = nullptr;
    return flag;
}

QString PortalSessionRunner::nextToken()
{
    // Tokens only need to be unique within this connection; the counter grows with each request
    // and each session token.
    return QStringLiteral("veylis%1").arg(++m_tokens);
}

QVariant PortalSessionRunner::property(const QString& interface, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = m_connection.call(get, QDBus::Block, int(m_session.m_options.callTimeout.count()));
    // An error or an empty reply gives an invalid QVariant, which run() reads as the interface
    // being absent.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

PortalSessionRunner::Answer PortalSessionRunner::request(const QString& interface, const QString& method,
                                                         QVariantList args, QVariantMap options,
                                                         std::chrono::milliseconds answerLimit, QVariantMap& results)
{
    // The answer may come before the call returns: listen on the request's
    // path, which the portal derives from our name and the token, first.
    const QString token = nextToken();
    // The unique bus name loses its leading colon and has its dots turned into underscores; e.g.
    // ':1.42' becomes '1_42'.
    QString sender = m_connection.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    options.insert(QStringLiteral("handle_token"), token);
    args.append(options);

    // Reset before connecting, so an answer left over from an earlier request cannot be taken for
    // this one.
    m_answered = false;
    m_connection.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    call.setArguments(args);
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, int(m_session.m_options.callTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        log(ICLoggerModel::LogError) << "PortalSession: " << method << " failed: " << reply.errorMessage();
        m_connection.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                                SLOT(onResponse(uint, QVariantMap)));
        return Answer::Failed;
    }
    const QString handle = reply.arguments().first().value<QDBusObjectPath>().path();
    if (handle != path) {
        // An older portal picks its own path.
        m_connection.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                                SLOT(onResponse(uint, QVariantMap)));
        path = handle;
        m_connection.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
    }
    // The wait ends on the answer, a stop, a session close or answerLimit.
    const bool answered = waitFor(m_answered, answerLimit);
    m_connection.disconnect(kService, path, kRequest, QStringLiteral("Response"), this,
                            SLOT(onResponse(uint, QVariantMap)));
    if (!answered) {
        // A stop is a deliberate exit, so only a timeout or a close is logged and the request
        // withdrawn.
        if (!m_stopped) {
            log(ICLoggerModel::LogError) << "PortalSession: no answer to " << method;
            // Withdraw the question.
            QDBusMessage close = QDBusMessage::createMethodCall(kService, path, kRequest, QStringLiteral("Close"));
            m_connection.call(close, QDBus::Block, int(m_session.m_options.callTimeout.count()));
        }
        return Answer::Failed;
    }
    // Results are handed back even on a refusal, though callers read them only after Granted.
    results = m_results;
    if (m_code == 1) {
        log(ICLoggerModel::LogWarn) << "PortalSession: the presenter refused " << method;
        return Answer::Refused;
    }
    if (m_code != 0) {
        log(ICLoggerModel::LogError) << "PortalSession: " << method << " ended with " << m_code;
        return Answer::Failed;
    }
    return Answer::Granted;
}

void PortalSessionRunner::run()
{
    using State = PortalSession::State;
    const PortalSession::Options& options = m_session.m_options;

    // An invalid version means no screen-cast interface answered, and the session fails before the
    // presenter is asked anything.
    const QVariant castVersion = property(kScreenCast, QStringLiteral("version"));
    if (!castVersion.isValid()) {
        log(ICLoggerModel::LogError) << "PortalSession: the desktop has no screen-cast portal";
        m_session.settle(State::Failed);
        return;
    }
    const uint screenCastVersion = castVersion.toUInt();
    // Input is used only when it was asked for and the remote-desktop interface answers; otherwise
    // the session is a screen cast alone.
    const QVariant remoteVersion = options.withInput ? property(kRemoteDesktop, QStringLiteral("version")) : QVariant();
    const bool withInput = remoteVersion.isValid();
    const uint remoteDesktopVersion = remoteVersion.toUInt();
    const uint cursorModes = property(kScreenCast, QStringLiteral("AvailableCursorModes")).toUInt();
    const uint sourceTypes = property(kScreenCast, QStringLiteral("AvailableSourceTypes")).toUInt();
    // sourceType is matched as a mask; e.g. asking for 2 from a portal offering only 1 fails here.
    if ((sourceTypes & options.sourceType) == 0) {
        log(ICLoggerModel::LogError) << "PortalSession: the screen-cast portal cannot share source type "
                                     << options.sourceType << " (it offers " << sourceTypes << ")";
        m_session.settle(State::Failed);
        return;
    }
    log(ICLoggerModel::LogInfo) << "PortalSession: screen-cast portal version " << screenCastVersion
                                << (withInput ? ", remote-desktop portal version " : ", no remote-desktop portal")
                                << (withInput ? QString::number(remoteDesktopVersion) : QString());

    QString restoreToken;
    // Tokens are kept only with a token file and a portal new enough for the interface that owns
    // the session: remote desktop 2 with input, or screen cast 4 without.
    const bool keepsToken = !options.restoreTokenFile.empty() &&
        (withInput ? remoteDesktopVersion >= kRemoteDesktopRestoreVersion
                   : screenCastVersion >= kScreenCastRestoreVersion);
    if (keepsToken) {
        QFile file(QString::fromStdString(options.restoreTokenFile));
        // An unreadable file, or one larger than kMaxTokenBytes, leaves the token empty, so the
        // presenter is asked afresh.
        if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxTokenBytes)
            restoreToken = QString::fromUtf8(file.readAll()).trimmed();
    }

    QVariantMap results;
    // With input, the session is created and started on the remote-desktop interface, while
    // sources are still chosen through screen cast.
    const QString main = withInput ? kRemoteDesktop : kScreenCast;
    QVariantMap createOptions{{QStringLiteral("session_handle_token"), nextToken()}};
    Answer answer = request(main, QStringLiteral("CreateSession"), {}, createOptions, options.callTimeout, results);
    if (answer != Answer::Granted) {
        m_session.settle(answer == Answer::Refused ? State::Refused : State::Failed);
        return;
    }
    // The session path comes from the CreateSession answer, not from the call's reply.
    const QString session = results.value(QStringLiteral("session_handle")).toString();
    if (session.isEmpty()) {
        log(ICLoggerModel::LogError) << "PortalSession: the portal gave no session";
        m_session.settle(State::Failed);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_session.m_mutex);
        m_session.m_sessionHandle = session.toStdString();
    }
    // Listening for Closed from this point means a session ended by the desktop settles Closed at
    // once.
    m_connection.connect(kService, session, kSession, QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));

    const QVariant sessionArg = QVariant::fromValue(QDBusObjectPath(session));
    // Ends the session on every outcome but Ready. The portal session is closed unless it already
    // closed itself, and settle() drops the new state if Closed was already settled.
    auto finish = [&](State state) {
        if (state != State::Ready && !m_closed) {
            QDBusMessage close = QDBusMessage::createMethodCall(kService, session, kSession, QStringLiteral("Close"));
            m_connection.call(close, QDBus::Block, int(options.callTimeout.count()));
        }
        m_session.settle(state);
    };
    if (withInput) {
        // Keyboard and pointer are requested together. When tokens are kept, persistence and the
        // restore token go here rather than into SelectSources, because the remote-desktop session
        // owns them.
        QVariantMap devices{
            {QStringLiteral("types"), QVariant::fromValue(uint(PortalSession::kKeyboard | PortalSession::kPointer))}};
        if (keepsToken) {
            devices.insert(QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked));
            if (!restoreToken.isEmpty())
                devices.insert(QStringLiteral("restore_token"), restoreToken);
        }
        answer = request(kRemoteDesktop, QStringLiteral("SelectDevices"), {sessionArg}, devices, options.callTimeout,
                         results);
        if (answer != Answer::Granted)
            return finish(answer == Answer::Refused ? State::Refused : State::Failed);
    }
    // The pointer beside the picture keeps its shape sharp at any scale and
    // lets us leave it out; a picture with the pointer in it is the fallback.
    const bool metadata = (cursorModes & kCursorMetadata) != 0;
    // Metadata is preferred, embedded is used only without metadata, and hidden only without
    // either; e.g. modes 6 pick metadata, 2 picks embedded and 1 picks hidden.
    const bool embedded = !metadata && (cursorModes & kCursorEmbedded) != 0;
    const uint cursorMode = metadata ? kCursorMetadata : embedded ? kCursorEmbedded : kCursorHidden;
    QVariantMap sources{{QStringLiteral("types"), QVariant::fromValue(uint(options.sourceType))},
                        {QStringLiteral("multiple"), false},
                        {QStringLiteral("cursor_mode"), QVariant::fromValue(cursorMode)}};
    if (keepsToken && !withInput) {
        sources.insert(QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked));
        if (!restoreToken.isEmpty())
            sources.insert(QStringLiteral("restore_token"), restoreToken);
    }
    if (!metadata && !embedded)
        log(ICLoggerModel::LogWarn) << "PortalSession: the portal cannot show the cursor; it is not shown";
    answer = request(kScreenCast, QStringLiteral("SelectSources"), {sessionArg}, sources, options.callTimeout, results);
    if (answer != Answer::Granted)
        return finish(answer == Answer::Refused ? State::Refused : State::Failed);

    // Start takes the session and an empty parent window, and waits answerTimeout rather than
    // callTimeout for the presenter to choose.
    answer = request(main, QStringLiteral("Start"), {sessionArg, QString()}, {}, options.answerTimeout, results);
    if (answer != Answer::Granted)
        return finish(answer == Answer::Refused ? State::Refused : State::Failed);

    // Each entry is (node id, properties). A missing position stays (0,0), and a missing or
    // negative size becomes 0x0.
    std::vector<PortalSession::Stream> streams;
    const QVariant streamsValue = results.value(QStringLiteral("streams"));
    if (streamsValue.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = streamsValue.value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            uint node = 0;
            QVariantMap props;
            arg.beginStructure();
            arg >> node >> props;
            arg.endStructure();
            PortalSession::Stream stream;
            stream.nodeId = node;
            readPair(props.value(QStringLiteral("position")), stream.x, stream.y);
            if (!readPair(props.value(QStringLiteral("size")), stream.width, stream.height) || stream.width < 0 ||
                stream.height < 0)
                stream.width = stream.height = 0;
            streams.push_back(stream);
        }
        arg.endArray();
    }
    if (streams.empty()) {
        log(ICLoggerModel::LogError) << "PortalSession: the portal started no stream";
        return finish(State::Failed);
    }
    // The granted device flags, or 0 without input; send() checks against these.
    const uint devices = withInput ? results.value(QStringLiteral("devices")).toUInt() : 0;
    const QString newToken = results.value(QStringLiteral("restore_token")).toString();
    // A new token is written only when it differs from the old one. QSaveFile commits it whole,
    // with owner-only permissions set before the write.
    if (keepsToken && !newToken.isEmpty() && newToken != restoreToken) {
        const QString file = QString::fromStdString(options.restoreTokenFile);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QSaveFile save(file);
        if (save.open(QIODevice::WriteOnly)) {
            save.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            save.write(newToken.toUtf8());
            save.commit();
        }
    }

    // One remote is opened now and handed to the first openPipeWireRemote() call.
    QDBusMessage open =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    open << sessionArg << QVariantMap();
    const QDBusMessage reply = m_connection.call(open, QDBus::Block, int(options.callTimeout.count()));
    const int fd = remoteFd(reply);
    if (fd < 0) {
        log(ICLoggerModel::LogError) << "PortalSession: the portal opened no PipeWire remote: " << reply.errorMessage();
        return finish(State::Failed);
    }
    {
        // All results are published together, before Ready is settled, so a reader that sees Ready
        // also sees them.
        std::lock_guard<std::mutex> lock(m_session.m_mutex);
        m_session.m_streams = streams;
        m_session.m_fd = fd;
        m_session.m_devices = devices;
        m_session.m_cursorEmbedded = embedded;
        m_session.m_cursorMetadata = metadata;
    }
    // A close that arrived during start-up has already settled Closed, and Ready would be ignored.
    if (m_closed)
        return;
    m_session.settle(State::Ready);

    // Serve the session's signals until it ends or we leave.
    const bool never = false;
    // waitFor with a flag that is never set serves the session's signals in rounds of up to an
    // hour until a stop or a close.
    while (!m_stopped && !m_closed)
        waitFor(never, std::chrono::hours(1));
    // After a stop, the portal session is closed explicitly; one already closed by the portal
    // needs no Close.
    if (!m_closed) {
        QDBusMessage close = QDBusMessage::createMethodCall(kService, session, kSession, QStringLiteral("Close"));
        m_connection.call(close, QDBus::Block, int(options.callTimeout.count()));
    }
}
