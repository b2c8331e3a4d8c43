#pragma once

#include <QApplication>
#include <QString>
#include <QTimer>

// The application object: notices 5 s without user input, and receives the
// files the desktop opens with the application (a connection file logs in,
// any other file is kept as a document).
class OvalisApplication : public QApplication
{
    Q_OBJECT
public:
    static constexpr int kIdleIntervalMs = 5000;

    OvalisApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    static QString parseRFXFileforIP(const QString& path);
    static QString parseRFXFileforProjectorName(const QString& path);

    // What an opened file leads to; the FileOpen event comes here.
    void openFile(const QString& path);

Q_SIGNALS:
    void login(QString deviceIP);
    void login_Valdor(QString deviceIP, QString projectorName);
    void saveDocument(QString fullFileName);
    void idleTimeout();

public Q_SLOTS:
    void onIdle();

protected:
    bool event(QEvent* event) override;

private:
    QTimer m_idleTimer;
};
