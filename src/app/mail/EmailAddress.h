#pragma once

#include <QObject>
#include <QString>

// One mailbox: the bare address (no angle brackets) and a display name.
class EmailAddress : public QObject
{
    Q_OBJECT
public:
    explicit EmailAddress(const QString& address = QString(), const QString& name = QString());

    void setName(const QString& name) { m_name = name; }
    void setAddress(const QString& address) { m_address = address; }
    const QString& getName() const { return m_name; }
    const QString& getAddress() const { return m_address; }

private:
    QString m_name;
    QString m_address;
};
