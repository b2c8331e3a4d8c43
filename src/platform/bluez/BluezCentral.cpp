/*
 * Watches BlueZ on the system bus, or on a given bus address, from a dedicated thread and reports
 * adapter power state and LE advertisements to a listener. BluezCentral owns the thread and a
 * connection name unique to the instance. The thread builds a BluezCentralRunner on its own stack
 * and publishes it under m_mutex. The runner subscribes to ObjectManager and PropertiesChanged
 * signals, keeps maps of adapters and devices, and calls back setState and announce. Public calls
 * reach the runner only as queued slot invocations by name, so all D-Bus traffic stays on the bus
 * thread. Shutdown sets m_stopping, queues stop and joins; a Qt post routine does the same for
 * every live instance when the application ends.
 */
#include "platform/bluez/BluezCentral.h"

#include "common/ICLoggerModel.h"
#include "platform/bluez/BluezCentralRunner.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <pthread.h>

#include <set>

namespace
{
const QString kService = QStringLiteral("org.bluez");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
const QString kDevice = QStringLiteral("org.bluez.Device1");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// How often the bus thread looks at its stop flag while idle.
constexpr int kStopTickMs = 100;

// Numbers the instances' connection names, so each central gets a distinct Qt connection that its
// destructor can disconnect on its own.
std::atomic<int> g_connections{0};
// Guards g_live, the set of constructed and not yet destroyed centrals that shutdownAll walks from
// the post routine.
std::mutex g_liveMutex;
std::set<BluezCentral*> g_live;

ICLoggerStream log(ICLoggerModel::ICLoggerModelLogLevel level)
{
    return ICLoggerModel::smfGetInstance()->mfLog(level);
}

// A value unpacked only when it has the D-Bus type we read: Qt's reader
// follows the type asked for, and libdbus crashes or aborts on a value of
// another one, which any peer that owns the name can send.
bool hasSignature(const QVariant& value, const char* signature)
{
    // Only a QDBusArgument carries a signature; an already demarshalled QVariant fails this test,
    // so callers treat that case separately.
    return value.canConvert<QDBusArgument>() &&
        value.value<QDBusArgument>().currentSignature() == QLatin1String(signature);
}

// Accepts either a plain QByteArray variant or a raw D-Bus argument of type ay; an argument of any
// other D-Bus type yields an empty vector.
std::vector<uint8_t> bytesOf(const QVariant& value)
{
    QByteArray bytes;
    if (value.canConvert<QDBusArgument>()) {
        if (!hasSignature(value, "ay"))
            return {};
        value.value<QDBusArgument>() >> bytes;
    } else {
        bytes = value.toByteArray();
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// a{qv}: company identifier to data.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> manufacturerDataOf(const QVariant& value)
{
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> result;
    // A map of another type returns empty rather than half parsed; each entry's value goes through
    // bytesOf, so a non-ay value leaves that company with an empty payload.
    if (!hasSignature(value, "a{qv}"))
        return result;
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginMap();
    while (!arg.atEnd()) {
        quint16 company = 0;
        QDBusVariant data;
        arg.beginMapEntry();
        arg >> company >> data;
        arg.endMapEntry();
        result.emplace_back(company, bytesOf(data.variant()));
    }
    arg.endMap();
    return result;
}

// a{sv}: service UUID to data.
std::vector<std::pair<std::string, std::vector<uint8_t>>> serviceDataOf(const QVariant& value)
{
    QVariantMap map;
    if (value.canConvert<QDBusArgument>()) {
        if (!hasSignature(value, "a{sv}"))
            return {};
        value.value<QDBusArgument>() >> map;
    } else {
        map = value.toMap();
    }
    // Entries follow QVariantMap's sorted key order, not the order in which the peer sent them.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.emplace_back(it.key().toStdString(), bytesOf(it.value()));
    return result;
}

// An argument as T, whose D-Bus type is `signature`; an empty T when it has another type.
template <typename T>
T argumentAs(const QVariant& value, const char* signature)
{
    // An already demarshalled value is converted by value<T>(), which gives a default T when it
    // cannot convert.
    if (value.canConvert<QDBusArgument>())
        return hasSignature(value, signature) ? qdbus_cast<T>(value.value<QDBusArgument>()) : T();
    return value.value<T>();
}
} // namespace

std::shared_ptr<PlatformBleCentral> PlatformBleCentral::create()
{
    return std::make_shared<BluezCentral>();
}

BluezCentral::BluezCentral() : BluezCentral(Options())
{
}

BluezCentral::BluezCentral(Options options)
    : m_options(std::move(options)), m_connectionName("veylis-bluez-" + std::to_string(g_connections.fetch_add(1)))
{
    // shutdownAll is registered once per process, so the bus threads are stopped while the Qt
    // application still exists.
    static std::once_flag once;
    std::call_once(once, [] { qAddPostRoutine(&BluezCentral::shutdownAll); });
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        // Registered before the thread starts, so shutdownAll can reach the instance at any point
        // of its run.
        g_live.insert(this);
    }
    // The thread starts last, once m_options and the connection name it reads are set.
    m_thread = std::thread(&BluezCentral::run, this);
}

BluezCentral::~BluezCentral()
{
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        // Erased first: shutdownAll calls shutdown while holding g_liveMutex, so it can no longer
        // reach an object being destroyed.
        g_live.erase(this);
    }
    setListener(nullptr);
    shutdown();
    // The named connection is dropped only after the thread that used it has been joined or
    // detached.
    QDBusConnection::disconnectFromBus(QString::fromStdString(m_connectionName));
}

void BluezCentral::shutdownAll()
{
    // g_liveMutex is held throughout, so a destructor erasing its entry waits until every shutdown
    // here has returned.
    std::lock_guard<std::mutex> lock(g_liveMutex);
    for (BluezCentral* central : g_live)
        central->shutdown();
}

void BluezCentral::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under m_mutex, so run() either sees it before publishing m_runner and returns, or
        // has already published the runner and receives the queued stop.
        m_stopping = true;
        if (m_runner)
            QMetaObject::invokeMethod(m_runner, "stop", Qt::QueuedConnection);
    }
    // m_joinMutex serialises concurrent callers, such as the destructor and the post routine, so
    // only one of them joins or detaches the thread.
    std::lock_guard<std::mutex> join(m_joinMutex);
    if (!m_thread.joinable())
        return;
    if (!QCoreApplication::instance()) {
        // Qt's loops no longer run at the process's exit; the thread's own
        // tick still ends it, but nobody needs to wait for that.
        m_thread.detach();
        return;
    }
    m_thread.join();
}

void BluezCentral::setListener(Listener* listener)
{
    m_listener.set(listener);
}

void BluezCentral::setState(State state)
{
    // exchange stores and compares in one step, so a repeated state, such as Unsupported after
    // Unsupported, is neither logged nor passed on.
    if (m_state.exchange(int(state)) == int(state))
        return;
    log(ICLoggerModel::LogInfo) << "BluezCentral: Bluetooth state " << int(state);
    m_listener.call([state](Listener& listener) { listener.centralStateChanged(state); });
}

void BluezCentral::announce(const PlatformBleAdvertisement& advertisement)
{
    // Runs on the bus thread; the reference points into the runner's device record, which later
    // signals overwrite.
    m_listener.call([&advertisement](Listener& listener) { listener.peripheralDiscovered(advertisement); });
}

void BluezCentral::post(const char* slot)
{
    // The slot runs on the runner's thread; before the runner is published, or after it is
    // cleared, the request is dropped.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_runner)
        QMetaObject::invokeMethod(m_runner, slot, Qt::QueuedConnection);
}

bool BluezCentral::startScan()
{
    // Reads the last state the bus thread reported; the scan itself starts later, on that thread.
    if (state() != State::PoweredOn)
        return false;
    post("startScan");
    return true;
}

void BluezCentral::stopScan()
{
    post("stopScan");
}

void BluezCentral::run()
{
    pthread_setname_np(pthread_self(), "BluezCentral");
    try {
        const QString name = QString::fromStdString(m_connectionName);
        // An empty busAddress selects the system bus; either way the connection is registered
        // under this instance's own name.
        QDBusConnection bus = m_options.busAddress.empty()
            ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
            : QDBusConnection::connectToBus(QString::fromStdString(m_options.busAddress), name);
        if (!bus.isConnected()) {
            log(ICLoggerModel::LogWarn) << "BluezCentral: no system bus: " << bus.lastError().message();
            // With no bus, Unsupported is the only report the listener gets, and the thread ends.
            setState(State::Unsupported);
            return;
        }
        // The runner lives on this thread's stack, so m_runner is valid only between its
        // publishing here and its clearing below.
        BluezCentralRunner runner(*this, bus);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A shutdown that arrived before this point is honoured here, because its queued stop
            // had no runner to reach.
            if (m_stopping)
                return;
            m_runner = &runner;
        }
        runner.run();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runner = nullptr;
    } catch (const std::exception& e) {
        log(ICLoggerModel::LogError) << "BluezCentral: bus thread failed: " << e.what();
        // The pointer is cleared on failure too, so post() never targets a runner that has been
        // destroyed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runner = nullptr;
    }
}

// ---------------------------------------------------------------------------

BluezCentralRunner::BluezCentralRunner(BluezCentral& central, QDBusConnection connection)
    : m_central(central), m_connection(std::move(connection))
{
}

QDBusMessage BluezCentralRunner::call(const QString& path, const QString& interface, const QString& method,
                                      const QVariantList& args)
{
    // Auto-start is off, so a BlueZ that is not running yields an error reply rather than a
    // service launch; each call blocks the bus thread for up to callTimeout.
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(args);
    message.setAutoStartService(false);
    return m_connection.call(message, QDBus::Block, int(m_central.m_options.callTimeout.count()));
}

void BluezCentralRunner::run()
{
    // The subscriptions are made before the first refresh, so changes after the snapshot arrive as
    // signals.
    m_connection.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"), this,
                         SLOT(onInterfacesAdded(QDBusMessage)));
    m_connection.connect(kService, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                         SLOT(onInterfacesRemoved(QDBusMessage)));
    // Every object's property changes: the adapter's power and the devices.
    m_connection.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onPropertiesChanged(QDBusMessage)));
    // BlueZ registering again triggers a fresh snapshot, and BlueZ leaving the bus reports
    // Unsupported.
    QDBusServiceWatcher watcher(kService, m_connection,
                                QDBusServiceWatcher::WatchForRegistration |
                                    QDBusServiceWatcher::WatchForUnregistration);
    connect(&watcher, &QDBusServiceWatcher::serviceRegistered, this, &BluezCentralRunner::refresh);
    connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, this, &BluezCentralRunner::lost);
    refresh();

    // The timer quits the loop every kStopTickMs and stop() quits it at once, so m_stopping is
    // checked at least that often.
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(kStopTickMs);
    m_loop = &loop;
    while (!m_stopped) {
        {
            std::lock_guard<std::mutex> lock(m_central.m_mutex);
            if (m_central.m_stopping)
                break;
        }
        loop.exec();
    }
    m_loop = nullptr;
    // Discovery that this runner asked for is stopped before the connection goes away.
    if (m_scanWanted && !m_adapter.isEmpty())
        call(m_adapter, kAdapter, QStringLiteral("StopDiscovery"));
}

void BluezCentralRunner::stop()
{
    // Reached through a queued invocation on the bus thread, so m_loop is the loop that is
    // currently running.
    m_stopped = true;
    if (m_loop)
        m_loop->quit();
}

void BluezCentralRunner::refresh()
{
    const QDBusMessage reply = call(QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        log(ICLoggerModel::LogInfo) << "BluezCentral: BlueZ does not answer: " << reply.errorMessage();
        // No answer is handled like BlueZ leaving: the maps are cleared and the state becomes
        // Unsupported.
        lost();
        return;
    }
    // The snapshot replaces every earlier adapter and device record.
    m_adapters.clear();
    m_devices.clear();
    if (!hasSignature(reply.arguments().first(), "a{oa{sa{sv}}}")) {
        log(ICLoggerModel::LogWarn) << "BluezCentral: BlueZ's object list has the type " << reply.signature();
        lost();
        return;
    }
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        QMap<QString, QVariantMap> interfaces;
        arg.beginMapEntry();
        arg >> path >> interfaces;
        arg.endMapEntry();
        // Devices BlueZ remembers from earlier are not advertisements heard now.
        addObject(path.path(), interfaces, false);
    }
    arg.endMap();
    // The state is derived once, after every object has been read, so the choice of adapter sees
    // all adapters.
    updateState();
}

void BluezCentralRunner::lost()
{
    m_adapters.clear();
    m_devices.clear();
    m_adapter.clear();
    m_central.setState(PlatformBleCentral::State::Unsupported);
}

void BluezCentralRunner::updateState()
{
    const QString before = m_adapter;
    // The first adapter in path order, as BlueZ's own tools pick it.
    m_adapter = m_adapters.empty() ? QString() : m_adapters.begin()->first;
    using State = PlatformBleCentral::State;
    const State state =
        m_adapter.isEmpty() ? State::Unsupported : (m_adapters[m_adapter] ? State::PoweredOn : State::PoweredOff);
    m_central.setState(state);
    // A wanted scan restarts only when a powered adapter becomes the chosen one; powering the same
    // adapter off and on again does not restart it.
    if (state == State::PoweredOn && m_scanWanted && before != m_adapter)
        startScan();
}

void BluezCentralRunner::addObject(const QString& path, const QMap<QString, QVariantMap>& interfaces, bool announce)
{
    if (interfaces.contains(kAdapter))
        m_adapters[path] = interfaces.value(kAdapter).value(QStringLiteral("Powered")).toBool();
    if (interfaces.contains(kDevice)) {
        Device& device = m_devices[path];
        // A device's properties count as heard only when they include RSSI or advertising data.
        const bool heard = updateDevice(device, interfaces.value(kDevice), {});
        if (announce && heard)
            m_central.announce(device.advertisement);
    }
}

bool BluezCentralRunner::updateDevice(Device& device, const QVariantMap& changed, const QStringList& invalidated)
{
    bool heard = false;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        const QString& key = it.key();
        if (key == QLatin1String("Address")) {
            device.address = it.value().toString();
        } else if (key == QLatin1String("Name")) {
            device.name = it.value().toString();
        } else if (key == QLatin1String("RSSI")) {
            device.hasRssi = true;
            device.rssi = it.value().toInt();
            heard = true;
        } else if (key == QLatin1String("ManufacturerData")) {
            device.advertisement.manufacturerData = manufacturerDataOf(it.value());
            heard = true;
        } else if (key == QLatin1String("ServiceData")) {
            device.advertisement.serviceData = serviceDataOf(it.value());
            heard = true;
        }
    }
    for (const QString& key : invalidated) {
        // BlueZ drops the signal figure of a device it no longer hears.
        if (key == QLatin1String("RSSI"))
            device.hasRssi = false;
        else if (key == QLatin1String("ManufacturerData"))
            device.advertisement.manufacturerData.clear();
        else if (key == QLatin1String("ServiceData"))
            device.advertisement.serviceData.clear();
        else if (key == QLatin1String("Name"))
            device.name.clear();
    }
    // The advertisement is rebuilt from the whole record on every update, and its identifier is
    // the device address.
    device.advertisement.identifier = device.address.toStdString();
    device.advertisement.localName = device.name.toStdString();
    device.advertisement.rssi = device.rssi;
    // Example: a change carrying only Name returns false; RSSI -60 for a device with a known
    // address returns true; advertising data without a current RSSI is stored but not announced.
    return heard && device.hasRssi && !device.address.isEmpty();
}

void BluezCentralRunner::onInterfacesAdded(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // A signal with fewer arguments is ignored.
    if (args.size() < 2)
        return;
    const QString path = argumentAs<QDBusObjectPath>(args.at(0), "o").path();
    const auto interfaces = argumentAs<QMap<QString, QVariantMap>>(args.at(1), "a{sa{sv}}");
    // Devices added now are announced, unlike those read from the snapshot.
    addObject(path, interfaces, true);
    if (interfaces.contains(kAdapter))
        updateState();
}

void BluezCentralRunner::onInterfacesRemoved(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = argumentAs<QDBusObjectPath>(args.at(0), "o").path();
    const QStringList interfaces = argumentAs<QStringList>(args.at(1), "as");
    // The device record is dropped, so a later signal for that path starts over with an empty
    // address.
    if (interfaces.contains(kDevice))
        m_devices.erase(path);
    if (interfaces.contains(kAdapter)) {
        m_adapters.erase(path);
        updateState();
    }
}

void BluezCentralRunner::onPropertiesChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 3)
        return;
    const QString interface = args.at(0).toString();
    const QVariantMap changed = argumentAs<QVariantMap>(args.at(1), "a{sv}");
    const QStringList invalidated = argumentAs<QStringList>(args.at(2), "as");
    const QString path = message.path();
    if (interface == kAdapter) {
        auto adapter = m_adapters.find(path);
        // Adapter signals matter only for known adapters and only when Powered changed.
        if (adapter != m_adapters.end() && changed.contains(QStringLiteral("Powered"))) {
            adapter->second = changed.value(QStringLiteral("Powered")).toBool();
            updateState();
        }
        return;
    }
    if (interface != kDevice)
        return;
    // A device BlueZ announced before we looked is still followed.
    Device& device = m_devices[path];
    // A device first met through this signal has no address yet; one blocking Get fetches it,
    // since nothing without an address is announced.
    if (device.address.isEmpty()) {
        const QDBusMessage reply = call(path, kProperties, QStringLiteral("Get"), {kDevice, QStringLiteral("Address")});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            device.address = reply.arguments().first().value<QDBusVariant>().variant().toString();
    }
    if (updateDevice(device, changed, invalidated))
        m_central.announce(device.advertisement);
}

void BluezCentralRunner::startScan()
{
    m_scanWanted = true;
    // With no adapter, the wish is kept, and updateState starts the scan once a powered adapter is
    // chosen.
    if (m_adapter.isEmpty())
        return;
    // LE only, and every advertisement reported: with a filter set, BlueZ
    // reports each new signal figure rather than only large changes.
    QVariantMap filter{{QStringLiteral("Transport"), QStringLiteral("le")}, {QStringLiteral("DuplicateData"), true}};
    QDBusMessage reply = call(m_adapter, kAdapter, QStringLiteral("SetDiscoveryFilter"), {filter});
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // Older BlueZ knows no DuplicateData.
        filter.remove(QStringLiteral("DuplicateData"));
        reply = call(m_adapter, kAdapter, QStringLiteral("SetDiscoveryFilter"), {filter});
        if (reply.type() == QDBusMessage::ErrorMessage)
            log(ICLoggerModel::LogWarn) << "BluezCentral: SetDiscoveryFilter failed: " << reply.errorMessage();
    }
    // Discovery is started even when no filter could be set.
    reply = call(m_adapter, kAdapter, QStringLiteral("StartDiscovery"));
    if (reply.type() == QDBusMessage::ErrorMessage)
        log(ICLoggerModel::LogWarn) << "BluezCentral: StartDiscovery failed: " << reply.errorMessage();
}

void BluezCentralRunner::stopScan()
{
    // The wish is cleared first, so a later change of adapter does not start the scan again.
    m_scanWanted = false;
    if (m_adapter.isEmpty())
        return;
    const QDBusMessage reply = call(m_adapter, kAdapter, QStringLiteral("StopDiscovery"));
    // A failure here is logged only at debug level.
    if (reply.type() == QDBusMessage::ErrorMessage)
        log(ICLoggerModel::LogDebug) << "BluezCentral: StopDiscovery: " << reply.errorMessage();
}
