#include <QFont>
#include <QApplication>
#include <QStyleHints>

#include "app/ProgramName.h"

#include <gtest/gtest.h>

// The window tests draw with the software renderer, one font and no
// scaling, so the same state gives the same picture on every machine.
int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // app_ui_hidpi runs the pixel-ratio test at twice the density.
    qputenv("QT_SCALE_FACTOR", qgetenv("VEYLIS_UI_SCALE").isEmpty() ? QByteArray("1") : qgetenv("VEYLIS_UI_SCALE"));
    qputenv("QT_QPA_PLATFORMTHEME", "");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    // A widgets application, as the program has: QtTest reaches it as one.
    QApplication app(argc, argv);
    // The window's texts name the program as the program does.
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    // A blinking text cursor would make every picture of a focused field differ.
    QApplication::styleHints()->setCursorFlashTime(0);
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
// Qt Quick keeps decoded pictures, scene-graph nodes and script-engine pages,
// and the XML list model its query objects, in caches reachable only through
// plugins unloaded before the leak count; blocks allocated under those
// libraries are not reported. Our own allocations (the controller, the
// models, the receivers) are still checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Qml.so\n"
           "leak:libQt5Quick.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5XcbQpa.so\n"
           "leak:libqsvg.so\n"
           "leak:libQt5XmlPatterns.so\n";
}
#endif
