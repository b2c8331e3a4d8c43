#include "app/workspace/NativeWebView.h"

#include <QQmlContext>
#include <QtDebug>

NativeWebView::NativeWebView(QQmlContext* context)
    : QObject(context ? context->contextObject() : nullptr)
{
    qDebug() << "NativeWebView::NativeWebView(QQmlContext *)";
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
