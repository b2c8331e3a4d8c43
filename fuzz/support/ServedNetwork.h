#pragma once

// A network access manager that answers from memory, for harnesses of code
// that reads QNetworkReply objects. Replies come in queued steps on the
// event loop, as the real manager gives them: each piece of the body with
// readyRead, then for a failed reply errorOccurred, then finished. No
// socket, no TLS, so a harness runs thousands of exchanges a second.
#include <QByteArray>
#include <QMap>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <utility>

class ServedReply : public QNetworkReply
{
public:
    enum Shape {
        Whole, // 200, the body at once
        Chunked, // 200, the body a kilobyte at a time
        NotFound, // 404 carrying the body, as a server's error page
        CutShort, // the body, then the connection lost
    };

    ServedReply(const QNetworkRequest& request, QByteArray body, Shape shape, QObject* parent)
        : QNetworkReply(parent), m_body(std::move(body)), m_shape(shape)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        next();
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_shown - m_read + QNetworkReply::bytesAvailable(); }

    void abort() override
    {
        if (isFinished())
            return;
        fail(OperationCanceledError, QStringLiteral("Operation canceled"));
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_shown - m_read);
        if (count <= 0)
            return isFinished() ? -1 : 0;
        std::memcpy(data, m_body.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }

private:
    // One step a turn of the event loop, so the reader may delete or abort
    // the reply between any two of them.
    void next()
    {
        QPointer<ServedReply> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && !self->isFinished())
                    self->step();
            },
            Qt::QueuedConnection);
    }

    void step()
    {
        if (!m_headed) {
            m_headed = true;
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_shape == NotFound ? 404 : 200);
            setHeader(QNetworkRequest::ContentLengthHeader, m_body.size() + (m_shape == CutShort ? 1 : 0));
            Q_EMIT metaDataChanged();
        }
        if (m_shown < m_body.size()) {
            const qint64 piece = m_shape == Chunked ? kChunk : m_body.size();
            m_shown = std::min<qint64>(m_body.size(), m_shown + piece);
            Q_EMIT downloadProgress(m_shown, m_body.size());
            Q_EMIT readyRead();
            next();
            return;
        }
        if (m_shape == NotFound)
            fail(ContentNotFoundError, QStringLiteral("server replied: Not Found"));
        else if (m_shape == CutShort)
            fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
        else
            end();
    }

    void fail(NetworkError code, const QString& text)
    {
        setError(code, text);
        QPointer<ServedReply> self(this);
        Q_EMIT errorOccurred(code);
        if (self)
            end();
    }

    void end()
    {
        if (isFinished())
            return;
        setFinished(true);
        Q_EMIT readChannelFinished();
        Q_EMIT finished();
    }

    static constexpr qint64 kChunk = 1024;
    QByteArray m_body;
    Shape m_shape;
    bool m_headed = false;
    qint64 m_shown = 0;
    qint64 m_read = 0;
};

class ServedNetwork : public QNetworkAccessManager
{
public:
    struct Resource
    {
        QByteArray body;
        ServedReply::Shape shape = ServedReply::Whole;
    };

    // By the request's path; anything else is a 404 with no body.
    void set(const QByteArray& path, Resource resource) { m_resources[path] = std::move(resource); }
    // Replies not yet deleted.
    int open() const { return findChildren<ServedReply*>().size(); }

protected:
    QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override
    {
        const Resource resource =
            m_resources.value(request.url().path().toLatin1(), Resource{QByteArray(), ServedReply::NotFound});
        return new ServedReply(request, resource.body, resource.shape, this);
    }

private:
    QMap<QByteArray, Resource> m_resources;
};
