#include "app/workspace/WorkspaceFile.h"

#include <QJsonObject>
#include <QJsonParseError>
#include <QTimeZone>

QJsonDocument WorkspaceFile::parse(const QByteArray& bytes, QString* error)
{
    if (bytes.size() > kMaxBytes) {
        if (error)
            *error = QStringLiteral("workspace too large");
        return QJsonDocument();
    }
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (document.isNull() && error)
        *error = parseError.errorString();
    return document;
}

QJsonArray WorkspaceFile::contentList(const QJsonDocument& document)
{
    if (!document.isObject())
        return QJsonArray();
    const QJsonValue list = document.object().value(QStringLiteral("ContentList"));
    return list.isArray() ? list.toArray() : QJsonArray();
}

QDateTime WorkspaceFile::timeStamp(const QJsonDocument& document)
{
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    if (document.isEmpty() || !document.isObject())
        return epoch;
    const QJsonValue value = document.object().value(QStringLiteral("TimeStamp"));
    if (value.isUndefined() || value.isNull())
        return epoch;
    const QString text = value.isString() ? value.toString() : value.toVariant().toString();
    bool ok = false;
    const qint64 msecs = text.toLongLong(&ok);
    return ok ? QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) : epoch;
}

QString WorkspaceFile::fileNameOf(const QString& urlText)
{
    const int slash = urlText.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? urlText : urlText.mid(slash + 1);
}

bool WorkspaceFile::isSafeFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString WorkspaceFile::itemText(const QJsonValue& item, const QString& key)
{
    if (!item.isObject())
        return QString();
    const QJsonValue value = item.toObject().value(key);
    return value.isString() ? value.toString() : QString();
}
