/*
 * Keeps the four-digit companion code in the desktop secret service through libsecret, or else in
 * an owner-only file, deciding on every call by asking the session bus whether the service owns
 * its name. Each libsecret call runs under a Deadline, whose watch thread cancels the call's
 * GCancellable once kSecretTimeoutMs has passed. code() reads from the service, falls back to the
 * file on error, and the first time it finds the service empty it moves a file code over.
 * storeCode writes to the service and then removes the file, or falls back to the file when the
 * service fails.
 */
#include "app/CompanionCodeStore.h"

#include "app/AppLog.h"
#include "common/ConnectionThreads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <libsecret/secret.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// How long the session bus may take to say whether the service is there.
constexpr int kBusTimeoutMs = 2000;
const char kSecretServiceName[] = "org.freedesktop.secrets";

// There is one schema with a single string attribute. Every look-up, store and clear matches on
// application equal to kApplication, so all of them reach the same item.
const SecretSchema* codeSchema()
{
    static const SecretSchema schema = {
        "org.veylis.CompanionCode",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}
const char kApplication[] = "veylis";

// Cancels the secret-service call it guards once the time-out has passed.
class Deadline
{
public:
    // The watch thread starts at once and waits on the condition variable. If the time runs out
    // before the destructor sets m_finished, it cancels the token, and the blocking libsecret call
    // then returns with an error.
    explicit Deadline(int ms) : m_cancellable(g_cancellable_new())
    {
        m_watch = std::thread([this, ms] {
            ConnectionThreads::NameThisThread("CodeStoreWatch");
            std::unique_lock<std::mutex> lock(m_lock);
            // The predicate covers spurious wake-ups, and also a notify that arrives before the
            // wait begins.
            if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_finished; }))
                g_cancellable_cancel(m_cancellable);
        });
    }
    // m_finished is set under the lock and the thread is joined before the token's reference is
    // dropped, so the thread never cancels a freed object.
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_watch.join();
        g_object_unref(m_cancellable);
    }
    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watch;
};

// Logs a failed call by its error text; the texts carry no secret.
void logFailure(const char* operation, GError* error)
{
    // Takes ownership of error and frees it, so a caller must not use it afterwards.
    APPLOG_WARN() << "[CompanionCodeStore]" << operation << "failed:" << (error ? error->message : "unknown");
    if (error)
        g_error_free(error);
}
} // namespace

CompanionCodeStore::CompanionCodeStore(QString path, bool desktopSecretStore)
    : m_path(std::move(path)), m_desktopSecretStore(desktopSecretStore)
{
    // An empty path becomes companion-code inside the per-user configuration folder.
    if (m_path.isEmpty())
        m_path =
            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/companion-code");
}

bool CompanionCodeStore::isValidCode(const QString& code)
{
    // The pattern is anchored at both ends, so "12345", " 1234" and the empty text all fail.
    static const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    return fourDigits.match(code).hasMatch();
}

bool CompanionCodeStore::secretServiceRuns()
{
    // No bus address and no per-user bus socket: asking would make the
    // library start a bus of its own.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // With no bus address set, a bus counts as present only if the runtime folder holds a bus
        // socket.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return false;
    }
    GError* error = nullptr;
    // g_bus_get_sync returns the shared session connection with a new reference, which is released
    // right after the call.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        logFailure("session bus", error);
        return false;
    }
    // Asks the bus daemon whether any connection owns the secret-service name, giving up after
    // kBusTimeoutMs. Asking this starts no service.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        logFailure("name look-up", error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    // Any nonzero gboolean counts as true.
    return owned;
}

bool CompanionCodeStore::useSecretService() const
{
    return m_desktopSecretStore && secretServiceRuns();
}

QString CompanionCodeStore::code() const
{
    if (!useSecretService())
        return fileCode();
    GError* error = nullptr;
    gchar* stored = nullptr;
    {
        // The deadline lives only as long as this block. Its destructor stops and joins the watch
        // thread before the result is looked at.
        Deadline deadline(kSecretTimeoutMs);
        stored = secret_password_lookup_sync(codeSchema(), deadline.cancellable(), &error, "application", kApplication,
                                             nullptr);
    }
    // A time-out shows up here as a cancellation error, so a slow or locked store falls back to
    // the file.
    if (error) {
        logFailure("secret look-up", error);
        return fileCode();
    }
    if (stored) {
        const QString code = QString::fromUtf8(stored);
        secret_password_free(stored);
        // A stored value that is not four digits reads as no code rather than being passed on.
        return isValidCode(code) ? code : QString();
    }
    // Nothing there yet: a code kept in the file before moves over.
    const QString old = fileCode();
    // storeCode removes the file when it succeeds, so the move happens once. If storing fails, the
    // file keeps the code and the next call tries again.
    if (!old.isEmpty() && storeCode(old))
        APPLOG_INFO() << "[CompanionCodeStore] the companion code moved into the desktop's secret store";
    return old;
}

bool CompanionCodeStore::setCode(const QString& code)
{
    if (!code.isEmpty() && !isValidCode(code)) {
        APPLOG_WARN() << "[CompanionCodeStore] refused a code that is not four digits";
        return false;
    }
    return storeCode(code);
}

bool CompanionCodeStore::storeCode(const QString& code) const
{
    if (!useSecretService())
        return setFileCode(code);

    GError* error = nullptr;
    bool done = false;
    {
        Deadline deadline(kSecretTimeoutMs);
        // The empty text clears the item. Only error is checked, so clearing an item that does not
        // exist still counts as done.
        if (code.isEmpty()) {
            secret_password_clear_sync(codeSchema(), deadline.cancellable(), &error, "application", kApplication,
                                       nullptr);
            done = !error;
        } else {
            // Codes reaching this point have passed isValidCode, so Latin-1 keeps every digit.
            const QByteArray secret = code.toLatin1();
            done = secret_password_store_sync(codeSchema(), SECRET_COLLECTION_DEFAULT, "Veylis companion code",
                                              secret.constData(), deadline.cancellable(), &error, "application",
                                              kApplication, nullptr);
        }
    }
    if (!done) {
        // Kept in the owner-only file rather than lost.
        logFailure(code.isEmpty() ? "secret removal" : "secret store", error);
        return setFileCode(code);
    }
    // The secret service holds it now: no copy stays in the file.
    QFile::remove(m_path);
    return true;
}

QString CompanionCodeStore::fileCode() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // At most 16 bytes are read. Surrounding whitespace, such as a final newline, is trimmed
    // before the check.
    const QString stored = QString::fromLatin1(file.read(16)).trimmed();
    return isValidCode(stored) ? stored : QString();
}

bool CompanionCodeStore::setFileCode(const QString& code) const
{
    if (code.isEmpty()) {
        QFile::remove(m_path);
        return true;
    }
    const QFileInfo info(m_path);
    // The folder is created and narrowed to owner-only access before the file goes into it.
    QDir().mkpath(info.absolutePath());
    QFile::setPermissions(info.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QSaveFile writes a temporary file next to m_path and renames it on commit, so a reader sees
    // either the old code or the new one.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The temporary file is owner-only before the code is written to it.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.cancelWriting();
        return false;
    }
    file.write(code.toLatin1());
    // commit returns false if any write failed, and the old file then stays in place.
    return file.commit();
}
