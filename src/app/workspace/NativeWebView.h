#pragma once

#include <QObject>
#include <QString>

class QQmlContext;

// Bridge for an embedded web view that would authorise cloud access. On this
// platform the cloud folder is a local synced folder, so nothing is shown and
// no signal is ever emitted.
class NativeWebView : public QObject
{
    Q_OBJECT
public:
    // A child of the context, published there as "nativeWebView".
    explicit NativeWebView(QQmlContext* context);

    Q_INVOKABLE void loadUrl(QString url);
    Q_INVOKABLE void authorize(QString clientIdentifier);
    Q_INVOKABLE void dismissWebView();
    Q_INVOKABLE void authorizeWithOneDrive(QString clientID, QString clientSecret, QString RedirectURL);
    Q_INVOKABLE void dismissOneDriveWebView();

Q_SIGNALS:
    void authorizedWithToken(QString access_token);
    void authorizedWithOneDriveToken(QString odAccess_token, QString odRefresh_token);
};
