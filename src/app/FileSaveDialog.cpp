/*
 * Wraps a widget QFileDialog as a QML item that opens a save panel and reports the chosen URL.
 * Properties set from QML are stored and applied to the panel on each open, which also ties the
 * panel to the parent item's window. The panel's accepted and rejected signals feed accept and
 * reject. These hide the panel, update fileUrl where a file was chosen, and re-emit the signal.
 */
#include "app/FileSaveDialog.h"

#include "app/AppLog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QWindow>

FileSaveDialog::FileSaveDialog(QQuickItem* parent) : QQuickItem(parent)
{
    // Widgets exist only in a widget application; elsewhere there is no panel.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    m_dialog = std::make_unique<QFileDialog>();
    m_dialog->setWindowModality(m_modality);
    connect(m_dialog.get(), &QDialog::accepted, this, &FileSaveDialog::accept);
    connect(m_dialog.get(), &QDialog::rejected, this, &FileSaveDialog::reject);
}

FileSaveDialog::~FileSaveDialog()
{
    if (m_dialog) {
        // Our slots must not run while the panel goes.
        m_dialog->disconnect(this);
        // The panel itself is deleted by the unique_ptr after this body runs.
        m_dialog->hide();
    }
}

void FileSaveDialog::setFilename(const QString& filename)
{
    if (filename == m_filename)
        return;
    m_filename = filename;
    Q_EMIT filenameChanged();
}

void FileSaveDialog::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void FileSaveDialog::setNameFilters(const QStringList& nameFilters)
{
    if (nameFilters == m_nameFilters)
        return;
    m_nameFilters = nameFilters;
    Q_EMIT nameFiltersChanged();
}

void FileSaveDialog::setFileUrl(const QUrl& url)
{
    if (url == m_fileUrl)
        return;
    m_fileUrl = url;
    Q_EMIT fileUrlChanged();
}

void FileSaveDialog::open()
{
    if (!m_dialog)
        return;
    // The parent window is read on each open, since the item may now sit in another window.
    m_parentWindow = parentItem() ? parentItem()->window() : nullptr;

    m_dialog->setFileMode(QFileDialog::AnyFile);
    m_dialog->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setWindowTitle(m_title);
    m_dialog->setNameFilters(m_nameFilters);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The panel starts in the downloads folder: a filename of report.csv gives
    // <downloads>/report.csv, while an absolute filename is kept as it is.
    const QUrl initial = QUrl::fromLocalFile(QDir(downloads).absoluteFilePath(m_filename));
    APPLOG_DEBUG() << "void FileSaveDialog::open()"
                   << "Initial file:" << initial.toString();
    m_dialog->selectUrl(initial);

    // Flags first: changing them makes the panel's window anew, which would
    // lose the parent set below.
    m_dialog->setWindowFlags(m_title.isEmpty() ? Qt::Dialog : (Qt::Dialog | Qt::WindowTitleHint));
    m_dialog->setWindowModality(m_modality);
    // Forces the native window to exist, so windowHandle below is non-null and the transient
    // parent can be set.
    m_dialog->winId();
    if (QWindow* handle = m_dialog->windowHandle())
        handle->setTransientParent(m_parentWindow);
    m_dialog->open();
    m_visible = m_dialog->isVisible();
}

void FileSaveDialog::close()
{
    if (!m_dialog)
        return;
    m_dialog->hide();
    m_visible = false;
}

void FileSaveDialog::accept()
{
    if (!m_dialog)
        return;
    m_dialog->hide();
    m_visible = false;
    // Qt's own panel answers its folder when no name is typed: that is no choice.
    for (const QUrl& url : m_dialog->selectedUrls())
        if (!(url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())) {
            setFileUrl(url);
            break;
        }
    Q_EMIT accepted();
}

void FileSaveDialog::reject()
{
    if (!m_dialog)
        return;
    m_dialog->hide();
    m_visible = false;
    Q_EMIT rejected();
}
