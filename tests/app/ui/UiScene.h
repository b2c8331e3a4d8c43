#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <ostream>
#include <memory>

#include <gtest/gtest.h>

class ClientInfo;
class DeviceListModel;
class QQmlContext;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

// Loads the real main window over whatever objects the test puts in its
// context, drives it by mouse and keys through the window and compares
// grabbed windows with the reviewed pictures in golden/.
//
// VEYLIS_UPDATE_GOLDENS=1 rewrites the pictures instead of comparing; look
// at every rewritten one before committing it.
class UiScene
{
public:
    UiScene();
    ~UiScene();

    QQmlContext* context() const;
    // Loads qrc:/desktop/qml/main.qml with animations off; false on QML errors.
    bool load();
    QQuickWindow* window() const { return m_window; }
    // QML warnings and errors seen since the scene was made.
    const QStringList& warnings() const { return m_warnings; }

    // First item with that object name, searched through the visual tree of
    // the window (default: the main window); null when none.
    static QQuickItem* item(QQuickWindow* window, const QString& objectName);
    QQuickItem* item(const QString& objectName) const { return item(m_window, objectName); }
    // The same below one item: the first of its descendants with that name.
    static QQuickItem* child(QQuickItem* parent, const QString& objectName);
    // The visible top-level window with that object name, the newest first.
    static QQuickWindow* topWindow(const QString& objectName);

    // The object names of the icon buttons in the window, shown or not, that
    // give a screen reader no name.
    static QStringList unnamedIconButtons(QQuickWindow* window);

    static void click(QQuickItem* item);
    static void hover(QQuickItem* item);
    static void key(QQuickWindow* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    static void type(QQuickWindow* window, const QString& text);
    // Evaluates a JavaScript expression in the scope of that object.
    QVariant eval(QObject* scope, const QString& expression) const;
    // Calls a function of the root object with up to two arguments.
    QVariant call(const char* function, const QVariant& a = QVariant(), const QVariant& b = QVariant());

    // Generous by default: a condition that holds returns at once, and the
    // suite also runs on two cores under a sanitizer.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);
    // Lets pending bindings, transitions and repaints settle.
    static void settle();

    // The window as drawn, over a white ground.
    static QImage grab(QQuickWindow* window);
    static ::testing::AssertionResult matchesGolden(QQuickWindow* window, const QString& name);

private:
    std::unique_ptr<QQmlEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    QStringList m_warnings;
};

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

class XHintsWindowManager;
// The window manager that app_ui_window_manager starts before the
// application (VEYLIS_UI_WINDOW_MANAGER=1); null in every other run.
XHintsWindowManager* startupWindowManager();

// Registers the QML types the window imports; once per process.
void registerWindowTypes();
