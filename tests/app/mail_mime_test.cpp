/*
 * Unit tests for the MIME builders: address and subject header lines, RFC 2047 encoded words, line
 * folding in MimeContentFormatter, QuotedPrintable in both directions, single parts, multipart
 * boundaries, and how a message holds its content. Nearly every check compares toString output,
 * with lines separated by CRLF, because that text is what goes over the wire. headerLines cuts a
 * message before its first Content-Type so tests can index the From, To, Cc and Subject lines.
 */
#include "app/mail/EmailAddress.h"
#include "app/mail/MimeAttachment.h"
#include "app/mail/MimeContentFormatter.h"
#include "app/mail/MimeFile.h"
#include "app/mail/MimeHtml.h"
#include "app/mail/MimeInlineFile.h"
#include "app/mail/MimeMessage.h"
#include "app/mail/MimeMultiPart.h"
#include "app/mail/MimeText.h"
#include "app/mail/QuotedPrintable.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

QStringList headerLines(const QString& text)
{
    // The part before the first "Content-Type:", split on CRLF. If that header is missing, indexOf
    // gives -1 and QString::left(-1) returns the whole text.
    return text.left(text.indexOf(QStringLiteral("Content-Type:"))).split(QStringLiteral("\r\n"));
}

} // namespace

TEST(MimeMessage, AddressLinesForEmptyNamedAndHiddenRecipients)
{
    // The sender is empty and the only recipient is Bcc. So From renders as "<>", To stays an
    // empty header, and the hidden address must not appear anywhere in the text.
    MimeMessage message(true);
    message.setSender(new EmailAddress(QString(), QString()));
    message.addRecipient(new EmailAddress(QStringLiteral("hidden@example.org"), QStringLiteral("H")), MimeMessage::Bcc);
    QStringList lines = headerLines(message.toString());
    EXPECT_EQ(lines.at(0), QStringLiteral("From: <>"));
    EXPECT_EQ(lines.at(1), QStringLiteral("To:"));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("Subject: ")));
    EXPECT_FALSE(message.toString().contains(QStringLiteral("hidden@example.org")));

    EmailAddress a(QStringLiteral("a@example.org"), QStringLiteral("Ann"));
    EmailAddress b(QStringLiteral("b@example.org"), QStringLiteral("Bob"));
    EmailAddress c(QStringLiteral("c@example.org"));
    // To entries are joined with ", " in the order they were added. An address without a name
    // renders as "<address>" only.
    message.addTo(&a);
    message.addTo(&b);
    message.addCc(&c);
    lines = headerLines(message.toString());
    EXPECT_EQ(lines.at(1), QStringLiteral("To: Ann <a@example.org>, Bob <b@example.org>"));
    EXPECT_EQ(lines.at(2), QStringLiteral("Cc: <c@example.org>"));
}

TEST(MimeMessage, EncodedHeaderWordsAndReplyReference)
{
    MimeMessage message(true);
    // The name is encoded even though it is ASCII, because of its colon. In Q form the space
    // becomes "_" and ':' becomes =3A. Each UTF-8 byte of the subject is escaped, so "ü" becomes
    // =C3=BC.
    message.setSender(new EmailAddress(QStringLiteral("s@example.org"), QStringLiteral("A: B")));
    message.setSubject(QStringLiteral("Grüße"));
    message.setInReplyTo(QStringLiteral("id@host"));

    message.setHeaderEncoding(MimePart::EncodingQuotedPrintable);
    QString text = message.toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("From: =?utf-8?Q?A=3A_B?= <s@example.org>\r\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nSubject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n")));

    // The B form is checked against the base64 of the same UTF-8 bytes. The In-Reply-To id also
    // produces a References line, and both sit between MIME-Version and Date.
    message.setHeaderEncoding(MimePart::EncodingBase64);
    text = message.toString();
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nSubject: =?utf-8?B?") +
                              QString::fromLatin1(QStringLiteral("Grüße").toUtf8().toBase64()) +
                              QStringLiteral("?=\r\n")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("\r\nMIME-Version: 1.0\r\nIn-Reply-To: <id@host>\r\nReferences: <id@host>\r\nDate: ")));
}

TEST(MimeContentFormatter, FoldsBase64AndQuotedPrintable)
{
    // 57 bytes encode to exactly 76 base64 characters (57 / 3 × 4), which is one full line plus
    // its CRLF.
    MimeFile part57(QByteArray(57, 'x'), QStringLiteral("a.bin"));
    QString body = part57.toString().section(QStringLiteral("\r\n\r\n"), 1);
    EXPECT_EQ(body, QString::fromLatin1(QByteArray(57, 'x').toBase64()) + QStringLiteral("\r\n"));
    EXPECT_EQ(body.size(), 76 + 2);

    // 58 bytes encode to 80 characters: a 76-character line, then a 4-character line that ends in
    // "==". The final CRLF makes split yield a third, empty entry.
    MimeFile part58(QByteArray(58, 'x'), QStringLiteral("a.bin"));
    const QStringList lines = part58.toString().section(QStringLiteral("\r\n\r\n"), 1).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0).size(), 76);
    EXPECT_EQ(lines.at(1).size(), 4);

    // In quoted-printable mode each folded line holds 75 characters plus the soft break "=", so
    // 200 characters split as 75, 75 and 50.
    const MimeContentFormatter formatter(76);
    const QString letters(200, QLatin1Char('q'));
    EXPECT_EQ(formatter.format(letters, true),
              QString(75, QLatin1Char('q')) + QStringLiteral("=\r\n") + QString(75, QLatin1Char('q')) +
                  QStringLiteral("=\r\n") + QString(50, QLatin1Char('q')));
    // An escape that would start at the 74th character moves to the next line whole.
    const QString escaped = QString(73, QLatin1Char('q')) + QStringLiteral("=C3");
    // 73 characters plus "=C3" would need 76 before the soft break, so the line breaks after 73
    // and the escape starts the next line.
    EXPECT_EQ(formatter.format(escaped, true), QString(73, QLatin1Char('q')) + QStringLiteral("=\r\n=C3"));
    // Text under the limit passes through unchanged, bare LF included.
    EXPECT_EQ(formatter.format(QStringLiteral("ab\ncd"), true), QStringLiteral("ab\ncd"));
}

TEST(QuotedPrintable, EncodeAndDecode)
{
    // Each row is checked both ways. '=' itself escapes to =3D; CR, LF, tab and DEL are escaped;
    // bytes above 127 use upper-case hex.
    struct Case
    {
        QByteArray raw;
        QString encoded;
    } cases[] = {
        {"plain text", QStringLiteral("plain text")},
        {"a=b", QStringLiteral("a=3Db")},
        {"\r\n\t\x7f", QStringLiteral("=0D=0A=09=7F")},
        {"\xc3\xbc", QStringLiteral("=C3=BC")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuotedPrintable::encode(c.raw), c.encoded);
        EXPECT_EQ(QuotedPrintable::decode(c.encoded), c.raw);
    }
    // Malformed escapes are copied as they stand.
    EXPECT_EQ(QuotedPrintable::decode(QStringLiteral("=zz=4")), QByteArray("=zz=4"));
}

TEST(MimePart, BodiesAndCaching)
{
    MimePart raw;
    raw.setContentType(QStringLiteral("text/plain"));
    // The length of 12 is given explicitly so the NUL stays in the content. The rendered body ends
    // at the NUL, leaving "before".
    raw.setContent(QByteArray("before\0after", 12));
    EXPECT_TRUE(raw.toString().endsWith(QStringLiteral("\r\n\r\nbefore\r\n")));

    MimeText text(QStringLiteral("first"));
    EXPECT_TRUE(text.toString().endsWith(QStringLiteral("\r\nfirst\r\n")));
    // The rendered text is cached, so setText shows no change until prepare() runs again.
    text.setText(QStringLiteral("second"));
    EXPECT_TRUE(text.toString().endsWith(QStringLiteral("\r\nfirst\r\n")));
    text.prepare();
    EXPECT_TRUE(text.toString().endsWith(QStringLiteral("\r\nsecond\r\n")));

    MimeHtml html(QStringLiteral("<b>x</b>"));
    EXPECT_TRUE(html.toString().startsWith(QStringLiteral("Content-Type: text/html; charset=utf-8\r\n")));

    MimeAttachment attachment(QByteArray("log"), QStringLiteral("log.dat"));
    attachment.setContentId(QStringLiteral("cid1"));
    // Raw bytes default to application/octet-stream. Content-ID goes in angle brackets before the
    // disposition line, and "log" encodes to "bG9n".
    EXPECT_EQ(attachment.toString(),
              QStringLiteral("Content-Type: application/octet-stream; name=\"log.dat\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "Content-ID: <cid1>\r\n"
                             "Content-disposition: attachment\r\n"
                             "\r\n"
                             "bG9n\r\n"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pic.png"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PNG");
    f.close();
    // The part name comes from the file name, the disposition is inline, and the three bytes "PNG"
    // encode to "UE5H".
    MimeInlineFile inlineFile(new QFile(path));
    EXPECT_TRUE(inlineFile.toString().contains(QStringLiteral("; name=\"pic.png\"\r\n")));
    EXPECT_TRUE(inlineFile.toString().contains(QStringLiteral("Content-Disposition: inline\r\n\r\nUE5H\r\n")));
    // A file that does not exist gives an empty body: the headers, a blank line, then only CRLF.
    MimeFile missing(new QFile(dir.filePath(QStringLiteral("gone"))));
    EXPECT_TRUE(missing.toString().endsWith(QStringLiteral("\r\n\r\n\r\n")));
}

TEST(MimeMultiPart, RandomBoundaryAndLayout)
{
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    MimeMultiPart first;
    MimeMultiPart second(MimeMultiPart::Mixed);
    // A boundary is 32 lower-case hex digits and differs between two instances. The default type
    // is multipart/related, and Mixed gives multipart/mixed.
    EXPECT_TRUE(hex32.match(first.getBoundary()).hasMatch());
    EXPECT_NE(first.getBoundary(), second.getBoundary());
    EXPECT_EQ(second.getContentType(), QStringLiteral("multipart/mixed"));

    MimeText text(QStringLiteral("hello"));
    first.addPart(&text);
    const QString b = first.getBoundary();
    // The layout is: the multipart header with 8bit, a blank line, "--boundary", the part with its
    // own headers and body, then the closing "--boundary--" and a blank line.
    EXPECT_EQ(first.toString(),
              QStringLiteral("Content-Type: multipart/related; boundary=") + b +
                  QStringLiteral("\r\n"
                                 "Content-Transfer-Encoding: 8bit\r\n\r\n--") +
                  b +
                  QStringLiteral(
                      "\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nhello\r\n--") +
                  b + QStringLiteral("--\r\n\r\n"));
}

TEST(MimeMessage, ContentOwnershipAndParts)
{
    MimeMessage message(false);
    MimeText text(QStringLiteral("x"));
    message.addPart(&text);
    // For a message built with false, addPart leaves getParts empty. setContent makes the text its
    // single part, holding the very same pointer.
    EXPECT_TRUE(message.getParts().isEmpty());
    message.setContent(&text);
    ASSERT_EQ(message.getParts().size(), 1);
    EXPECT_EQ(message.getParts().first(), &text);
}
