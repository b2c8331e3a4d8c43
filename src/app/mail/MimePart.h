/*
 * Declares the base MIME entity whose protected fields subclasses fill before calling the base
 * prepare(), which turns them into header lines and an encoded body; toString() runs prepare()
 * once and then returns the stored text.
 */
#pragma once

#include "app/mail/MimeContentFormatter.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// One MIME entity. It serialises itself on first request and keeps the text:
// setters do not clear it, an explicit prepare() rebuilds it.
class MimePart : public QObject
{
    Q_OBJECT
public:
    enum Encoding {
        Encoding7Bit = 0,
        Encoding8Bit = 1,
        EncodingBase64 = 2,
        EncodingQuotedPrintable = 3,
    };

    MimePart();
    ~MimePart() override;

    void setContent(const QByteArray& content) { m_content = content; }
    const QByteArray& getContent() const { return m_content; }
    // setHeader() replaces every extra header line and addHeaderLine() appends one ending in CRLF;
    // the text goes in verbatim after Content-ID.
    void setHeader(const QString& header) { m_header = header; }
    void addHeaderLine(const QString& line);
    const QString& getHeader() const { return m_header; }
    void setContentId(const QString& id) { m_cId = id; }
    const QString& getContentId() const { return m_cId; }
    void setContentName(const QString& name) { m_cName = name; }
    const QString& getContentName() const { return m_cName; }
    void setContentType(const QString& type) { m_cType = type; }
    const QString& getContentType() const { return m_cType; }
    void setCharset(const QString& charset) { m_cCharset = charset; }
    const QString& getCharset() const { return m_cCharset; }
    void setEncoding(Encoding encoding) { m_cEncoding = encoding; }
    Encoding getEncoding() const { return m_cEncoding; }
    MimeContentFormatter& getContentFormatter() { return m_formatter; }

    virtual QString toString();
    virtual void prepare();

protected:
    QString m_header;
    QByteArray m_content;
    QString m_cId;
    QString m_cName;
    QString m_cType;
    QString m_cCharset;
    // Added as a boundary parameter of Content-Type when non-empty; multiparts set it.
    QString m_cBoundary;
    Encoding m_cEncoding;
    // The cached serialisation returned by toString(); empty until the first prepare().
    QString m_mimeString;
    bool m_prepared;
    MimeContentFormatter m_formatter;
};
