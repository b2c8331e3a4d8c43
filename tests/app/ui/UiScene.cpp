/*
 * Loads the application's main QML scene into an engine of its own and drives it for tests. It
 * finds items and windows by object name, sends mouse and keyboard input, calls QML functions,
 * evaluates expressions, and compares window grabs with golden PNG files. Every input helper ends
 * with settle(), which runs the event loop several times so bindings and transitions finish before
 * the test checks anything. Engine warnings are collected for the fixtures to check at teardown.
 * The constructor registers the C++ types the QML uses; load() must run before call().
 */
#include "UiScene.h"

#include "app/FileSaveDialog.h"
#include "app/ModerationStream.h"
#include "engine/ClientInfo.h"
#include "engine/Device.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml>

#include <functional>

namespace
{
// A pixel differs when one of its channels moves by more than this; a picture
// matches while at most this share of its pixels differ. Room for antialiasing
// noise, not for a moved or recoloured control.
constexpr int kChannelTolerance = 48;
// E.g. a 320 by 400 grab has 128000 pixels, so up to 512 of them may differ.
constexpr double kMaxDifferingShare = 0.004;

// Golden pictures come from the source tree; this run's grabs go to the build tree.
QString goldenPath(const QString& name)
{
    return QString::fromStdString(testpaths::sourceDir()) + QStringLiteral("/tests/app/ui/golden/") + name +
        QStringLiteral(".png");
}

// Creates the output folder on every call, so saving never fails for a missing folder.
QString actualPath(const QString& name)
{
    const QString actual = QString::fromStdString(testpaths::binaryDir()) + QStringLiteral("/tests/app/ui/actual/");
    QDir().mkpath(actual);
    return actual + name + QStringLiteral(".png");
}

// Depth-first search over visual child items, root included; the first match in that order wins,
// so a duplicate object name resolves to the earliest item.
QQuickItem* findIn(QQuickItem* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findIn(child, objectName))
            return found;
    return nullptr;
}
} // namespace

// The static flag makes sure the types are registered only once, however many UiScenes one process
// creates.
void registerWindowTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterType<ClientInfo>("ClientInfo", 1, 0, "ClientInfo");
    qmlRegisterType<Device>("Device", 1, 0, "Device");
    qmlRegisterType<ModerationStream>("ModerationStream", 1, 0, "ModerationStream");
    qmlRegisterType<FileSaveDialog>("FileSaveDialog", 1, 0, "FileSaveDialog");
}

UiScene::UiScene() : m_engine(std::make_unique<QQmlEngine>())
{
    registerWindowTypes();
    // Each warning's text is added to m_warnings for as long as the engine lives.
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
        for (const QQmlError& error : list)
            m_warnings << error.toString();
    });
}

// Hides every top-level window, not only this scene's, then deletes the main window. Deferred
// deletions are run both before and after the engine is released.
UiScene::~UiScene()
{
    for (QWindow* window : QGuiApplication::topLevelWindows())
        window->hide();
    delete m_window;
    // Windows the QML ended with destroy() go on the next loop turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_engine.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QQmlContext* UiScene::context() const
{
    return m_engine->rootContext();
}

bool UiScene::load()
{
    // Compiles main.qml from the resources. A compile error is copied into m_warnings and load()
    // returns false.
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/desktop/qml/main.qml")));
    if (component.isError()) {
        for (const QQmlError& error : component.errors())
            m_warnings << error.toString();
        return false;
    }
    // The root gets animated = false at creation. A root that is not a QQuickWindow is deleted and
    // load() fails.
    QObject* root = component.createWithInitialProperties({{QStringLiteral("animated"), false}});
    m_window = qobject_cast<QQuickWindow*>(root);
    if (!m_window) {
        for (const QQmlError& error : component.errors())
            m_warnings << error.toString();
        delete root;
        return false;
    }
    // Waits up to ten seconds for the window to be exposed; after a timeout m_window stays set but
    // load() returns false.
    if (!QTest::qWaitForWindowExposed(m_window, 10000))
        return false;
    settle();
    return true;
}

QQuickItem* UiScene::item(QQuickWindow* window, const QString& objectName)
{
    return window ? findIn(window->contentItem(), objectName) : nullptr;
}

// Like item(), but searches only below parent, so parent itself never matches.
QQuickItem* UiScene::child(QQuickItem* parent, const QString& objectName)
{
    if (!parent)
        return nullptr;
    for (QQuickItem* item : parent->childItems())
        if (QQuickItem* found = findIn(item, objectName))
            return found;
    return nullptr;
}

// Scans from the end of the list and skips hidden windows, so a closed window with the same name
// is never returned.
QQuickWindow* UiScene::topWindow(const QString& objectName)
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (int i = windows.size() - 1; i >= 0; --i)
        if (windows[i]->isVisible() && windows[i]->objectName() == objectName)
            return qobject_cast<QQuickWindow*>(windows[i]);
    return nullptr;
}

// Lists every item whose class name starts with ImageButton and whose accessibleName is empty;
// items with no object name are listed as (unnamed object).
QStringList UiScene::unnamedIconButtons(QQuickWindow* window)
{
    QStringList unnamed;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
        if (QString::fromLatin1(at->metaObject()->className()).startsWith(QLatin1String("ImageButton")) &&
            at->property("accessibleName").toString().isEmpty())
            unnamed << (at->objectName().isEmpty() ? QStringLiteral("(unnamed object)") : at->objectName());
        for (QQuickItem* child : at->childItems())
            walk(child);
    };
    if (window)
        walk(window->contentItem());
    return unnamed;
}

// Moves the pointer to the item's centre before clicking, so hover handlers run as they would for
// a real mouse; a null target is ignored.
void UiScene::click(QQuickItem* target)
{
    if (!target)
        return;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseMove(target->window(), centre.toPoint());
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    settle();
}

void UiScene::hover(QQuickItem* target)
{
    if (!target)
        return;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseMove(target->window(), centre.toPoint());
    settle();
}

namespace
{
// A key goes to the window's item in focus. A window just shown has none
// until it takes the keyboard, which with no window manager comes a moment
// later; a key sent before is lost, as no presenter's key can be (a presenter
// presses into the window in front). So the key waits for a focused item, and
// goes anyway after a while for the test's own checks to judge.
void awaitKeyboard(QQuickWindow* window)
{
    // The QPointer becomes null if the window is deleted during the wait, which ends the wait
    // instead of touching a freed window.
    const QPointer<QQuickWindow> target(window);
    UiScene::waitFor([&] { return !target || target->activeFocusItem(); }, 10000);
}
} // namespace

void UiScene::key(QQuickWindow* window, int key, Qt::KeyboardModifiers modifiers)
{
    awaitKeyboard(window);
    // A key that closes its window can have it deleted before the release,
    // which then goes nowhere, as a real one does.
    const QPointer<QQuickWindow> target(window);
    QTest::keyPress(window, Qt::Key(key), modifiers);
    if (target)
        QTest::keyRelease(window, Qt::Key(key), modifiers);
    settle();
}

// Each character is sent as its Latin-1 key; a character outside Latin-1 becomes 0.
void UiScene::type(QQuickWindow* window, const QString& text)
{
    awaitKeyboard(window);
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
    settle();
}

// The overload depends on which arguments are non-null: with b set, both are passed; with only a
// set, one; otherwise none. E.g. call("showPreference", 2) passes one argument.
QVariant UiScene::call(const char* function, const QVariant& a, const QVariant& b)
{
    QVariant result;
    if (!b.isNull())
        QMetaObject::invokeMethod(m_window, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                  Q_ARG(QVariant, b));
    else if (!a.isNull())
        QMetaObject::invokeMethod(m_window, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
    else
        QMetaObject::invokeMethod(m_window, function, Q_RETURN_ARG(QVariant, result));
    settle();
    return result;
}

QVariant UiScene::eval(QObject* scope, const QString& expression) const
{
    // Evaluated in the scope object's own QML context when it has one, so that component's ids and
    // functions resolve; otherwise in the root context. An error fails the test, but the value is
    // still returned.
    QQmlExpression js(qmlContext(scope) ? qmlContext(scope) : m_engine->rootContext(), scope, expression);
    const QVariant value = js.evaluate();
    if (js.hasError())
        ADD_FAILURE() << js.error().toString().toStdString();
    return value;
}

bool UiScene::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Four rounds of event processing with 20 ms waits, about 80 ms per call.
void UiScene::settle()
{
    // Zero-length transitions still finish on the next animation tick.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

// Paints the grab over white into an opaque RGB32 image, so transparent areas compare as white and
// both pictures use the same pixel format.
QImage UiScene::grab(QQuickWindow* window)
{
    settle();
    const QImage drawn = window->grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage ground(drawn.size(), QImage::Format_RGB32);
    ground.fill(Qt::white);
    QPainter painter(&ground);
    painter.drawImage(0, 0, drawn);
    return ground;
}

::testing::AssertionResult UiScene::matchesGolden(QQuickWindow* window, const QString& name)
{
    if (!window)
        return ::testing::AssertionFailure() << "no window for " << name.toStdString();
    const QImage actual = grab(window);
    // When this environment variable equals 1, the grab replaces the golden picture and the check
    // passes.
    if (qEnvironmentVariableIntValue("VEYLIS_UPDATE_GOLDENS") == 1) {
        actual.save(goldenPath(name));
        return ::testing::AssertionSuccess() << "rewrote " << name.toStdString();
    }
    // Saved on every compared run, so each failure message can point to it.
    actual.save(actualPath(name));
    const QImage golden = QImage(goldenPath(name)).convertToFormat(QImage::Format_RGB32);
    if (golden.isNull())
        return ::testing::AssertionFailure() << "no golden picture " << goldenPath(name).toStdString()
                                             << "; this run's is " << actualPath(name).toStdString();
    if (golden.size() != actual.size())
        return ::testing::AssertionFailure()
            << name.toStdString() << ": size " << actual.width() << "x" << actual.height() << ", golden "
            << golden.width() << "x" << golden.height() << "; see " << actualPath(name).toStdString();
    qint64 differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* g = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The largest of the three channel differences; alpha is not compared.
            const int d = std::max({std::abs(qRed(a[x]) - qRed(g[x])), std::abs(qGreen(a[x]) - qGreen(g[x])),
                                    std::abs(qBlue(a[x]) - qBlue(g[x]))});
            if (d > kChannelTolerance)
                ++differing;
        }
    }
    // The product is taken in 64 bits, so a large grab cannot overflow int.
    const double share = double(differing) / double(qint64(actual.width()) * actual.height());
    if (share > kMaxDifferingShare)
        return ::testing::AssertionFailure() << name.toStdString() << ": " << differing << " pixels differ ("
                                             << share * 100 << "%); see " << actualPath(name).toStdString();
    return ::testing::AssertionSuccess();
}
