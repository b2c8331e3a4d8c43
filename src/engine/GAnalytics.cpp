/*
 * Queues usage hits and posts them one at a time. Each send method builds a query from the common
 * fields held in Private plus its own items and appends it with the current time, but only while
 * enabled. A QTimer, or startSending, starts postMessage, which posts the oldest hit and waits. A
 * success removes that hit and chains straight to the next through postNextMessage. A failure, or
 * an empty, disabled or unreachable queue, ends the chain and restarts the timer. The queue can be
 * written to and read back from a QDataStream as pairs of strings.
 */
#include "engine/GAnalytics.h"

#include "engine/EngineLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QList>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

const char GAnalytics::kEnabledKey[] = "GAnalytics-enabled";
const char GAnalytics::kEndpointKey[] = "GAnalytics-endpoint";

namespace
{
const char kClientIdKey[] = "GAnalytics-cid";
const char kUserIdKey[] = "GAnalytics-uid";
// Shared by persistMessageQueue and readMessagesFromFile; changing it makes times saved earlier
// fail to parse.
const char kDateTimeFormat[] = "yyyy,MM,dd-hh:mm::ss:zzz";

// A queued query and the time it was queued, from which its age is taken when it is sent.
struct QueuedHit
{
    QUrlQuery query;
    QDateTime time;
};

// Only an https URL with a host passes, both when an endpoint is set and again before each post.
bool acceptableEndpoint(const QUrl& url)
{
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
}
} // namespace

class GAnalytics::Private : public QObject
{
    Q_OBJECT
public:
    explicit Private(GAnalytics* owner);

    QUrlQuery buildStandardPostQuery(const QString& type) const;
    void enqueQueryWithCurrentTime(const QUrlQuery& query);
    void setIsSending(bool sending);
    QStringList persistMessageQueue() const;
    void readMessagesFromFile(const QStringList& list);

    static QString getClientID();
    static QString getUserID();
    static QString getScreenResolution();
    QString getUserAgent() const;
    static QString getSystemInfo();

    GAnalytics* q;
    QNetworkAccessManager* networkManager = nullptr;
    QList<QueuedHit> messageQueue;
    QTimer timer;
    QNetworkRequest request;
    LogLevel logLevel = Error;
    QString trackingID;
    QString clientID;
    QString userID;
    QString appName;
    QString appVersion;
    QString language;
    QString screenResolution;
    QString viewportSize;
    bool isSending = false;
    bool enabled = false;
    QUrl endpoint;

Q_SIGNALS:
    void postNextMessage();

public Q_SLOTS:
    void postMessage();
    void postMessageFinished();
};

// Settings give the on switch, off when unset, and an endpoint, kept only when acceptable; the
// timer starts at the default interval at once.
GAnalytics::Private::Private(GAnalytics* owner) : QObject(owner), q(owner)
{
    clientID = getClientID();
    userID = getUserID();
    language = QLocale::system().name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    screenResolution = getScreenResolution();
    appName = QCoreApplication::applicationName();
    appVersion = QCoreApplication::applicationVersion();
    QSettings settings;
    enabled = settings.value(QString::fromLatin1(GAnalytics::kEnabledKey), false).toBool();
    const QUrl stored(settings.value(QString::fromLatin1(GAnalytics::kEndpointKey)).toString());
    if (acceptableEndpoint(stored))
        endpoint = stored;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, getUserAgent());
    // Sender and receiver are the same object on one thread, so this connection is direct:
    // emitting postNextMessage runs postMessage before the emit returns.
    connect(this, &Private::postNextMessage, this, &Private::postMessage);
    connect(&timer, &QTimer::timeout, this, &Private::postMessage);
    timer.start(GAnalytics::kDefaultSendIntervalMs);
}

// A random id made on first use and stored, so every later run sends the same cid.
QString GAnalytics::Private::getClientID()
{
    QSettings settings;
    const QString key = QString::fromLatin1(kClientIdKey);
    if (settings.contains(key))
        return settings.value(key).toString();
    const QString id = QUuid::createUuid().toString();
    settings.setValue(key, id);
    return id;
}

QString GAnalytics::Private::getUserID()
{
    // Empty when the key is unset, and then no uid item is sent.
    return QSettings().value(QString::fromLatin1(kUserIdKey)).toString();
}

QString GAnalytics::Private::getScreenResolution()
{
    // Without a GUI application there is no screen, and the resolution is empty.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    QScreen* screen = gui ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return QString();
    const QSize size = screen->size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString GAnalytics::Private::getSystemInfo()
{
    return QStringLiteral("X11; Linux");
}

QString GAnalytics::Private::getUserAgent() const
{
    return QStringLiteral("%1/%2 (%3; %4) GAnalytics/1.0 (Qt/%5)")
        .arg(appName, appVersion, getSystemInfo(), QLocale::system().name(), QStringLiteral("5.8.0"));
}

// Items shared by every hit; callers add the type-specific ones after these.
QUrlQuery GAnalytics::Private::buildStandardPostQuery(const QString& type) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("tid"), trackingID);
    query.addQueryItem(QStringLiteral("cid"), clientID);
    if (!userID.isEmpty())
        query.addQueryItem(QStringLiteral("uid"), userID);
    query.addQueryItem(QStringLiteral("t"), type);
    query.addQueryItem(QStringLiteral("ul"), language);
    query.addQueryItem(QStringLiteral("vp"), viewportSize);
    query.addQueryItem(QStringLiteral("sr"), screenResolution);
    return query;
}

void GAnalytics::Private::enqueQueryWithCurrentTime(const QUrlQuery& query)
{
    messageQueue.append(QueuedHit{query, QDateTime::currentDateTime()});
}

void GAnalytics::Private::setIsSending(bool sending)
{
    // Restarts the timer whenever sending ends, even if the flag was already false, so a failed or
    // idle round waits a full interval before the next try; the signal fires only on a change.
    if (!sending)
        timer.start();
    if (isSending == sending)
        return;
    isSending = sending;
    Q_EMIT q->isSendingChanged(sending);
}

void GAnalytics::Private::postMessage()
{
    // Off, or no endpoint this client may reach: nothing leaves the machine.
    if (messageQueue.isEmpty() || !enabled || !acceptableEndpoint(endpoint)) {
        setIsSending(false);
        return;
    }
    timer.stop();
    setIsSending(true);
    // keep-alive while more hits wait behind this one, close for the last.
    const QString connection = messageQueue.size() > 1 ? QStringLiteral("keep-alive") : QStringLiteral("close");
    QueuedHit hit = messageQueue.first();
    const qint64 age = hit.time.msecsTo(QDateTime::currentDateTime());
    // A hit older than four hours is dropped, and the chain moves straight on to the next one
    // without posting.
    if (age > GAnalytics::kMaxHitAgeMs) {
        messageQueue.removeFirst();
        Q_EMIT postNextMessage();
        return;
    }
    // Added to the copy only, so a retried hit gets a fresh age instead of a second qt item; a hit
    // queued 5 s ago sends qt=5000.
    hit.query.addQueryItem(QStringLiteral("qt"), QString::number(age));
    request.setUrl(endpoint);
    request.setRawHeader("Connection", connection.toUtf8());
    const QByteArray body = hit.query.query(QUrl::FullyEncoded).toUtf8();
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    // Made on first need as a child of Private, unless one was set through setNetworkAccessManager
    // or classBegin.
    if (!networkManager)
        networkManager = new QNetworkAccessManager(this);
    if (logLevel <= Debug)
        ENGINE_LOG(LogDebug) << "=== Send Message ===" << body;
    QNetworkReply* reply = networkManager->post(request, body);
    // Only one post is in flight: the timer was stopped above and startSending skips while
    // isSending.
    connect(reply, &QNetworkReply::finished, this, &Private::postMessageFinished);
}

void GAnalytics::Private::postMessageFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    // A reply without an HTTP status, such as a network failure, reads 0 and counts as failed.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // deleteLater defers deletion to the event loop, so errorString below still reads a live
    // reply.
    reply->deleteLater();
    if (status >= 200 && status < 300) {
        ENGINE_LOG(LogDebug) << "=== Send Message End ===";
        // Success removes the posted hit and chains on; setEnabled(false) may have cleared the
        // queue meanwhile, hence the check.
        if (!messageQueue.isEmpty())
            messageQueue.removeFirst();
        Q_EMIT postNextMessage();
        return;
    }
    ENGINE_LOG(LogError) << "Error posting message: " << reply->errorString();
    // On failure the hit stays first and is tried again on a later timer tick.
    setIsSending(false);
}

QStringList GAnalytics::Private::persistMessageQueue() const
{
    // Two entries per hit, query then time, in queue order.
    QStringList list;
    for (const QueuedHit& hit : messageQueue) {
        list << hit.query.toString();
        list << hit.time.toString(QString::fromLatin1(kDateTimeFormat));
    }
    return list;
}

void GAnalytics::Private::readMessagesFromFile(const QStringList& list)
{
    // Reads pairs until an entry is empty; a trailing unpaired entry is ignored, and hits are
    // appended after any already queued.
    for (int i = 0; i + 1 < list.size(); i += 2) {
        if (list[i].isEmpty() || list[i + 1].isEmpty())
            break;
        QueuedHit hit;
        hit.query.setQuery(list[i]);
        hit.time = QDateTime::fromString(list[i + 1], QString::fromLatin1(kDateTimeFormat));
        messageQueue.append(hit);
    }
}

// Private is a child QObject, so it is deleted with this object.
GAnalytics::GAnalytics(QObject* parent) : QObject(parent), d(new Private(this))
{
}

GAnalytics::GAnalytics(const QString& trackingID, QObject* parent) : GAnalytics(parent)
{
    setTrackingID(trackingID);
}

GAnalytics::~GAnalytics() = default;

GAnalytics::LogLevel GAnalytics::logLevel() const
{
    return d->logLevel;
}
void GAnalytics::setLogLevel(LogLevel level)
{
    if (d->logLevel == level)
        return;
    d->logLevel = level;
    Q_EMIT logLevelChanged();
}

QString GAnalytics::viewportSize() const
{
    return d->viewportSize;
}
void GAnalytics::setViewportSize(const QString& size)
{
    if (d->viewportSize == size)
        return;
    d->viewportSize = size;
    Q_EMIT viewportSizeChanged();
}

QString GAnalytics::language() const
{
    return d->language;
}
void GAnalytics::setLanguage(const QString& language)
{
    if (d->language == language)
        return;
    d->language = language;
    Q_EMIT languageChanged();
}

QString GAnalytics::trackingID() const
{
    return d->trackingID;
}
void GAnalytics::setTrackingID(const QString& id)
{
    if (d->trackingID == id)
        return;
    d->trackingID = id;
    Q_EMIT trackingIDChanged();
}

int GAnalytics::sendInterval() const
{
    return d->timer.interval();
}
void GAnalytics::setSendInterval(int ms)
{
    // A running QTimer restarts with the new interval.
    if (d->timer.interval() == ms)
        return;
    d->timer.setInterval(ms);
    Q_EMIT sendIntervalChanged();
}

bool GAnalytics::isSending() const
{
    return d->isSending;
}
bool GAnalytics::isEnabled() const
{
    return d->enabled;
}

void GAnalytics::setEnabled(bool on)
{
    if (d->enabled == on)
        return;
    d->enabled = on;
    if (!on)
        d->messageQueue.clear();
    Q_EMIT enabledChanged();
}

bool GAnalytics::setEndpoint(const QUrl& url)
{
    // The current endpoint is kept when a URL is refused.
    if (!acceptableEndpoint(url)) {
        ENGINE_LOG(LogError) << "GAnalytics: refused an endpoint that is not https";
        return false;
    }
    d->endpoint = url;
    return true;
}

QUrl GAnalytics::endpoint() const
{
    return d->endpoint;
}
int GAnalytics::queuedHits() const
{
    return d->messageQueue.size();
}

void GAnalytics::startSending()
{
    // Emitting runs postMessage at once through the direct connection; while a post is in flight
    // this does nothing.
    if (!d->isSending)
        Q_EMIT d->postNextMessage();
}

void GAnalytics::setNetworkAccessManager(QNetworkAccessManager* manager)
{
    if (d->networkManager == manager)
        return;
    // The old manager is deleted only when this object is its parent; any other is left to its
    // owner.
    if (d->networkManager && d->networkManager->parent() == this)
        d->networkManager->deleteLater();
    d->networkManager = manager;
}

QNetworkAccessManager* GAnalytics::networkAccessManager() const
{
    return d->networkManager;
}

void GAnalytics::classBegin()
{
    // When created from QML, the engine's manager is used in place of one postMessage would make
    // later.
    QQmlContext* context = QQmlEngine::contextForObject(this);
    if (context && context->engine())
        setNetworkAccessManager(context->engine()->networkAccessManager());
}

void GAnalytics::componentComplete()
{
}

namespace
{
void appendCustom(QUrlQuery& query, const QVariantMap& customValues)
{
    // Custom items follow the standard ones, with their keys sent as given.
    for (auto it = customValues.cbegin(); it != customValues.cend(); ++it)
        query.addQueryItem(it.key(), it.value().toString());
}
} // namespace

void GAnalytics::sendScreenView(const QString& screenName, const QVariantMap& customValues)
{
    // The screen name is logged even while disabled, before the enabled check.
    ENGINE_LOG(LogInfo) << QStringLiteral("ScreenView: %1").arg(screenName);
    if (!d->enabled)
        return;
    QUrlQuery query = d->buildStandardPostQuery(QStringLiteral("screenview"));
    query.addQueryItem(QStringLiteral("cd"), screenName);
    query.addQueryItem(QStringLiteral("an"), d->appName);
    query.addQueryItem(QStringLiteral("av"), d->appVersion);
    appendCustom(query, customValues);
    d->enqueQueryWithCurrentTime(query);
}

void GAnalytics::sendAppView(const QString& screenName, const QVariantMap& customValues)
{
    sendScreenView(screenName, customValues);
}

void GAnalytics::sendEvent(const QString& category, const QString& action, const QString& label, const QVariant& value,
                           const QVariantMap& customValues)
{
    if (!d->enabled)
        return;
    QUrlQuery query = d->buildStandardPostQuery(QStringLiteral("event"));
    query.addQueryItem(QStringLiteral("an"), d->appName);
    query.addQueryItem(QStringLiteral("av"), d->appVersion);
    query.addQueryItem(QStringLiteral("ec"), category);
    query.addQueryItem(QStringLiteral("ea"), action);
    // Label and value are sent only when given.
    if (!label.isEmpty())
        query.addQueryItem(QStringLiteral("el"), label);
    if (value.isValid())
        query.addQueryItem(QStringLiteral("ev"), value.toString());
    appendCustom(query, customValues);
    d->enqueQueryWithCurrentTime(query);
}

void GAnalytics::sendException(const QString& exceptionDescription, bool exceptionFatal,
                               const QVariantMap& customValues)
{
    if (!d->enabled)
        return;
    QUrlQuery query = d->buildStandardPostQuery(QStringLiteral("exception"));
    query.addQueryItem(QStringLiteral("an"), d->appName);
    query.addQueryItem(QStringLiteral("av"), d->appVersion);
    query.addQueryItem(QStringLiteral("exd"), exceptionDescription);
    query.addQueryItem(QStringLiteral("exf"), exceptionFatal ? QStringLiteral("1") : QStringLiteral("0"));
    appendCustom(query, customValues);
    d->enqueQueryWithCurrentTime(query);
}

void GAnalytics::startSession()
{
    // The sc value goes through appendCustom like any other custom item.
    sendEvent(QStringLiteral("Session"), QStringLiteral("Start"), QString(), QVariant(),
              QVariantMap{{QStringLiteral("sc"), QStringLiteral("start")}});
}

void GAnalytics::endSession()
{
    sendEvent(QStringLiteral("Session"), QStringLiteral("End"), QString(), QVariant(),
              QVariantMap{{QStringLiteral("sc"), QStringLiteral("end")}});
}

QDataStream& operator<<(QDataStream& out, const GAnalytics& analytics)
{
    out << analytics.d->persistMessageQueue();
    return out;
}

QDataStream& operator>>(QDataStream& in, GAnalytics& analytics)
{
    QStringList list;
    in >> list;
    // On a read error nothing is added to the queue.
    if (in.status() != QDataStream::Ok)
        return in;
    analytics.d->readMessagesFromFile(list);
    return in;
}

#include "GAnalytics.moc"
