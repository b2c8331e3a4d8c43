#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class ContentSharingX11;
class PlatformWindows;

// Watches for the document's application to come up: reports to the parent
// once a shown window's title holds the document's name. Looks every
// kPollMs for at most kWatchMs.
class KSAppLaunchedListener : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollMs = 250;
    static constexpr int kWatchMs = 60000;

    KSAppLaunchedListener(ContentSharingX11* parent, const QString& documentName, const std::string& displayName);
    ~KSAppLaunchedListener() override;

private Q_SLOTS:
    void poll();

private:
    ContentSharingX11* mpParent;
    QString mvDocumentName;
    std::unique_ptr<PlatformWindows> mvWindows;
    QTimer mvTimer;
    int mvPolls = 0;
};
