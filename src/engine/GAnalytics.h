#pragma once

#include <QDataStream>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QNetworkAccessManager;

// Usage hits (screen views, events, exceptions, sessions) queued with their
// time and posted one at a time to a collection endpoint. Off unless the
// presenter turns it on: while off nothing is queued and nothing is sent.
// Only an HTTPS endpoint is ever contacted, with the system's certificate
// checks. Belongs to the thread that creates it.
class GAnalytics : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(LogLevel logLevel READ logLevel WRITE setLogLevel NOTIFY logLevelChanged)
    Q_PROPERTY(QString viewportSize READ viewportSize WRITE setViewportSize NOTIFY viewportSizeChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString trackingID READ trackingID WRITE setTrackingID NOTIFY trackingIDChanged)
    Q_PROPERTY(int sendInterval READ sendInterval WRITE setSendInterval NOTIFY sendIntervalChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
public:
    enum LogLevel {
        Debug = 0,
        Info = 1,
        Error = 2,
        None = 3,
    };
    Q_ENUM(LogLevel)

    // Hits older than this when their turn comes are dropped unsent.
    static constexpr qint64 kMaxHitAgeMs = 4LL * 60 * 60 * 1000;
    static constexpr int kDefaultSendIntervalMs = 30000;
    // Settings keys: the switch the presenter sets, and the collection endpoint.
    static const char kEnabledKey[];
    static const char kEndpointKey[];

    explicit GAnalytics(QObject* parent = nullptr);
    GAnalytics(const QString& trackingID, QObject* parent = nullptr);
    ~GAnalytics() override;

    LogLevel logLevel() const;
    void setLogLevel(LogLevel level);
    QString viewportSize() const;
    void setViewportSize(const QString& size);
    QString language() const;
    void setLanguage(const QString& language);
    QString trackingID() const;
    void setTrackingID(const QString& id);
    int sendInterval() const;
    void setSendInterval(int ms);
    bool isSending() const;
    bool isEnabled() const;
    // Turning it off also forgets every queued hit.
    void setEnabled(bool on);
    // The collection endpoint; anything but an https URL is refused (false).
    bool setEndpoint(const QUrl& url);
    QUrl endpoint() const;
    int queuedHits() const;

    void startSending();
    void setNetworkAccessManager(QNetworkAccessManager* manager);
    QNetworkAccessManager* networkAccessManager() const;

    void classBegin() override;
    void componentComplete() override;

public Q_SLOTS:
    void sendScreenView(const QString& screenName, const QVariantMap& customValues = QVariantMap());
    void sendAppView(const QString& screenName, const QVariantMap& customValues = QVariantMap());
    void sendEvent(const QString& category, const QString& action, const QString& label = QString(),
                   const QVariant& value = QVariant(), const QVariantMap& customValues = QVariantMap());
    void sendException(const QString& exceptionDescription, bool exceptionFatal = true,
                       const QVariantMap& customValues = QVariantMap());
    void startSession();
    void endSession();

Q_SIGNALS:
    void logLevelChanged();
    void viewportSizeChanged();
    void languageChanged();
    void trackingIDChanged();
    void sendIntervalChanged();
    void isSendingChanged(bool isSending);
    void enabledChanged();

private:
    class Private;
    Private* d;

    friend QDataStream& operator<<(QDataStream& out, const GAnalytics& analytics);
    friend QDataStream& operator>>(QDataStream& in, GAnalytics& analytics);
};

QDataStream& operator<<(QDataStream& out, const GAnalytics& analytics);
QDataStream& operator>>(QDataStream& in, GAnalytics& analytics);
