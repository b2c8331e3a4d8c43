/*
 * Publishes itself to QML as nativeWebView when constructed. Every invokable has an empty body, so
 * QML calls to it succeed and do nothing.
 */
#include "app/workspace/NativeWebView.h"

#include "app/AppLog.h"

#include <QQmlContext>

NativeWebView::NativeWebView(QQmlContext* context) : QObject(context)
{
    APPLOG_DEBUG() << "NativeWebView::NativeWebView(QQmlContext *)";
    // With a null context nothing is published and the object has no parent.
    if (context)
        context->setContextProperty(QStringLiteral("nativeWebView"), this);
}

void NativeWebView::loadUrl(QString)
{
}

void NativeWebView::authorize(QString)
{
}

void NativeWebView::dismissWebView()
{
}

void NativeWebView::authorizeWithOneDrive(QString, QString, QString)
{
}

void NativeWebView::dismissOneDriveWebView()
{
}
