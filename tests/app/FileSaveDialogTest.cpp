// The save panel item in a widget application, on the offscreen platform: the
// panel is Qt's own, driven here as a presenter would.
#include "app/FileSaveDialog.h"

#include "common/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(FileSaveDialogTest, SettersSignalOnlyChanges)
{
    FileSaveDialog dialog;
    EXPECT_TRUE(dialog.isValid());
    QSignalSpy title(&dialog, &FileSaveDialog::titleChanged);
    QSignalSpy name(&dialog, &FileSaveDialog::filenameChanged);
    QSignalSpy filters(&dialog, &FileSaveDialog::nameFiltersChanged);
    for (int i = 0; i < 2; ++i) {
        dialog.setTitle("Save file");
        dialog.setFilename("favorite.xml");
        dialog.setNameFilters({"XML files (*.xml)"});
    }
    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(name.count(), 1);
    EXPECT_EQ(filters.count(), 1);
}

TEST(FileSaveDialogTest, ThePanelProposesTheNameInDownloadsAndReportsTheChoice)
{
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    // A home of the test's own, with its downloads folder.
    qputenv("HOME", (folder + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder + "/config").toUtf8());
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    ASSERT_EQ(downloads, folder + "/home/Downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    FileSaveDialog dialog;
    dialog.setTitle("Save file");
    dialog.setFilename("favorite.xml");
    dialog.setNameFilters({"XML files (*.xml)"});
    QSignalSpy accepted(&dialog, &FileSaveDialog::accepted);
    QSignalSpy rejected(&dialog, &FileSaveDialog::rejected);
    QSignalSpy urlChanged(&dialog, &FileSaveDialog::fileUrlChanged);

    dialog.open();
    QFileDialog* panel = dialog.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(dialog.isShown());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "Save file");
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(panel->nameFilters(), QStringList{"XML files (*.xml)"});
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    ASSERT_FALSE(panel->selectedUrls().isEmpty());
    EXPECT_EQ(panel->selectedUrls().first().toString().toStdString(),
              QUrl::fromLocalFile(downloads + "/favorite.xml").toString().toStdString());

    // The presenter picks another place and saves.
    const QString chosen = folder + "/export.xml";
    panel->setDirectory(folder);
    panel->selectFile(chosen);
    static_cast<QDialog*>(panel)->accept(); // the Save button
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.fileUrl().toString().toStdString(), QUrl::fromLocalFile(chosen).toString().toStdString());
    EXPECT_EQ(urlChanged.count(), 1);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(dialog.isShown());

    // Cancelled: the choice stays.
    dialog.open();
    panel->reject();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(dialog.fileUrl().toString().toStdString(), QUrl::fromLocalFile(chosen).toString().toStdString());

    // Accepted with no name typed (the panel answers its folder): the earlier
    // choice stays and the acceptance is still reported.
    dialog.open();
    panel->setDirectory(folder);
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "accept"));
    EXPECT_EQ(accepted.count(), 2);
    EXPECT_EQ(dialog.fileUrl().toString().toStdString(), QUrl::fromLocalFile(chosen).toString().toStdString());
    EXPECT_EQ(urlChanged.count(), 1);

    dialog.open();
    dialog.close();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(dialog.isShown());
}

int main(int argc, char** argv)
{
    // Qt's own panel, the same wherever the test runs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#if defined(__SANITIZE_THREAD__)
#include "common/TsanSuppressions.h"

// This program has a main of its own: the suppressions and options of every
// other test program.
extern "C" const char* __tsan_default_suppressions()
{
    return kTsanSuppressions;
}

extern "C" const char* __tsan_default_options()
{
    return kTsanOptions;
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The offscreen platform never frees its screen at the end of the application.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n";
}
#endif
