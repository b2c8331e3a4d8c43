#include <QFont>
#include <QApplication>
#include <QStyleHints>

#include "app/ProgramName.h"
#include "xwm/XHintsWindowManager.h"

#include "UiScene.h"

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<XHintsWindowManager> g_windowManager;

// The GL driver libraries of this process, from its memory map: the vendor
// side of the GL dispatch and the DRI drivers. The dispatch libraries the
// toolkit links are always there and are not drivers.
std::string glDriversMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string found;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        const bool driver = path.find("_dri.so") != std::string::npos || path.find("/dri/") != std::string::npos ||
            path.find("libGLX_") != std::string::npos || path.find("libEGL_") != std::string::npos ||
            path.find("libgallium") != std::string::npos;
        if (driver && found.find(path) == std::string::npos)
            found += path + "\n";
    }
    return found;
}

// A GL driver allocates once per process and is unloaded before the leak
// count, where nothing can name it: the window tests must never load one.
// Checked after every test of the process, when menus, popups and the file
// chooser have been opened.
class NoGlDriver : public ::testing::Environment
{
public:
    void TearDown() override
    {
        const std::string drivers = glDriversMapped();
        EXPECT_TRUE(drivers.empty()) << "GL drivers loaded by the window tests:\n" << drivers;
    }
};
} // namespace

XHintsWindowManager* startupWindowManager()
{
    return g_windowManager.get();
}

// The window tests draw with the software renderer, one font and no
// scaling, so the same state gives the same picture on every machine.
int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    // Nor GL for the toolkit's own windows (menus, dialogs): without this a
    // widget window picks a GLX visual, which loads the GL driver.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // app_ui_hidpi runs the pixel-ratio test at twice the density.
    qputenv("QT_SCALE_FACTOR", qgetenv("VEYLIS_UI_SCALE").isEmpty() ? QByteArray("1") : qgetenv("VEYLIS_UI_SCALE"));
    qputenv("QT_QPA_PLATFORMTHEME", "");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    // app_ui_window_manager: the toolkit learns what a window manager offers
    // when it starts, so the manager comes first.
    if (qEnvironmentVariableIntValue("VEYLIS_UI_WINDOW_MANAGER") == 1)
        g_windowManager = std::make_unique<XHintsWindowManager>();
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
    ::testing::AddGlobalTestEnvironment(new NoGlDriver);
    const int failed = RUN_ALL_TESTS();
    g_windowManager.reset();
    return failed;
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
// The toolkit's libraries are built without frame pointers: only the slow
// unwinder records stacks deep enough for the suppressions below to match.
// It runs on every allocation and release, and was three quarters of these
// tests' time at the default depth of 30 frames; 12 still reach the functions
// named below (a shorter stack can only match fewer suppressions, never hide
// more).
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0:malloc_context_size=12";
}

// Caches of the toolkit reachable only through its plugins, which are unloaded
// before the leak count. Each entry names the toolkit function that fills one;
// allocations of ours are still checked, also when a QML call made them.
extern "C" const char* __lsan_default_suppressions()
{
    // Qt Quick's pixmap cache: pictures decoded (and SVGs drawn) for Image items.
    return "leak:QQuickPixmap::load\n"
           // The scene-graph textures an Image item keeps for those pictures.
           "leak:QQuickImage::updatePaintNode\n"
           // The XML list model's compiled queries.
           "leak:QXmlQuery::setQuery\n";
}
#endif
