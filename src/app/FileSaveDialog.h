#pragma once

#include <QQuickItem>
#include <QStringList>
#include <QUrl>

#include <memory>

class QFileDialog;

// The save panel of the window, as a QML item. It is the toolkit's file
// dialog, which shows the desktop's own panel where the platform theme offers
// one and Qt's panel otherwise. In a process without widgets there is no panel:
// `valid` is false and open, close, accept and reject do nothing.
// GUI thread only; declared inside another item, whose window the panel is
// modal to.
class FileSaveDialog : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool valid READ isValid NOTIFY validChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY fileUrlChanged)
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)

public:
    explicit FileSaveDialog(QQuickItem* parent = nullptr);
    ~FileSaveDialog() override;

    bool isValid() const { return m_dialog != nullptr; }
    QUrl fileUrl() const { return m_fileUrl; }
    QString filename() const { return m_filename; }
    void setFilename(const QString& filename);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList& nameFilters);

    bool isShown() const { return m_visible; }
    // The panel itself, for the desktop's own event loop and for tests.
    QFileDialog* panel() const { return m_dialog.get(); }

    Q_INVOKABLE void open();
    Q_INVOKABLE void close();

Q_SIGNALS:
    void fileUrlChanged();
    void filenameChanged();
    void titleChanged();
    void nameFiltersChanged();
    void accepted();
    void rejected();
    void validChanged();

protected Q_SLOTS:
    void accept();
    void reject();

private:
    void setFileUrl(const QUrl& url);

    std::unique_ptr<QFileDialog> m_dialog;
    QWindow* m_parentWindow = nullptr;
    Qt::WindowModality m_modality = Qt::WindowModal;
    bool m_visible = false;
    QUrl m_fileUrl;
    QString m_filename;
    QString m_title;
    QStringList m_nameFilters;
};
