#pragma once

#include <QKeySequence>
#include <QObject>

#include <memory>

class QxtGlobalShortcutPrivate;

// One system-wide key combination: activated() fires when it is pressed,
// whichever application has the focus. Texts mean what they mean to Qt on
// this desktop: "Ctrl+Meta+P" is Control+Super+P. A combination this
// keyboard cannot make, or one already held (by us or another program), is
// refused rather than replaced by another key. GUI thread only.
class QxtGlobalShortcut : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(QKeySequence shortcut READ shortcut WRITE setShortcut)
public:
    explicit QxtGlobalShortcut(QObject* parent = nullptr);
    explicit QxtGlobalShortcut(const QKeySequence& shortcut, QObject* parent = nullptr);
    ~QxtGlobalShortcut() override;

    QKeySequence shortcut() const;
    // Lets go of the present combination, then takes the new one; true when
    // the new one is registered.
    bool setShortcut(const QKeySequence& shortcut);
    // Whether this object's combination is held by the system for us.
    bool isRegistered() const;

    bool isEnabled() const;

public Q_SLOTS:
    // A disabled shortcut stays registered but emits nothing.
    void setEnabled(bool enabled = true);
    void setDisabled(bool disabled = true);

Q_SIGNALS:
    void activated();

private:
    friend class QxtGlobalShortcutPrivate;
    std::unique_ptr<QxtGlobalShortcutPrivate> d;
};
