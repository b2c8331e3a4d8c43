/*
 * Assembles a whole message as text: sender, recipient, subject, version, reply and date headers,
 * then the content part's own serialisation below them. Display names and the subject become
 * encoded words according to the header encoding. The message owns only a content part it made
 * itself; one given through setContent() stays the caller's.
 */
#include "app/mail/MimeMessage.h"

#include "app/mail/MimeMultiPart.h"
#include "app/mail/QuotedPrintable.h"

#include <QDateTime>

namespace
{

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

MimeMessage::MimeMessage(bool createAutoMimeContent) : m_autoMimeContentCreated(createAutoMimeContent)
{
    // The automatic content is a related multipart, so addPart() has a container to add to.
    if (createAutoMimeContent)
        m_content = new MimeMultiPart(MimeMultiPart::Related);
}

MimeMessage::~MimeMessage()
{
    if (m_autoMimeContentCreated)
        delete m_content;
}

void MimeMessage::setSender(EmailAddress* sender)
{
    m_sender = sender;
    // The address becomes a Qt child of the message and is deleted with it; sender must not be
    // null.
    sender->setParent(this);
}

void MimeMessage::addRecipient(EmailAddress* recipient, RecipientType type)
{
    switch (type) {
    case To:
        m_recipientsTo.append(recipient);
        break;
    case Cc:
        m_recipientsCc.append(recipient);
        break;
    case Bcc:
        m_recipientsBcc.append(recipient);
        break;
    }
    recipient->setParent(this);
}

void MimeMessage::setContent(MimePart* content)
{
    // The self-made content is freed and the flag cleared first, so the destructor cannot later
    // delete the caller's part.
    if (m_autoMimeContentCreated) {
        m_autoMimeContentCreated = false;
        delete m_content;
    }
    m_content = content;
}

void MimeMessage::addPart(MimePart* part)
{
    // Parts go in only when the content is a multipart; otherwise the call does nothing and the
    // part is neither stored nor owned.
    if (auto* multi = qobject_cast<MimeMultiPart*>(m_content))
        multi->addPart(part);
}

const QList<EmailAddress*>& MimeMessage::getRecipients(RecipientType type) const
{
    switch (type) {
    case Cc:
        return m_recipientsCc;
    case Bcc:
        return m_recipientsBcc;
    default:
        return m_recipientsTo;
    }
}

QList<MimePart*> MimeMessage::getParts() const
{
    if (!m_content)
        return {};
    if (auto* multi = qobject_cast<MimeMultiPart*>(m_content))
        return multi->getParts();
    return {m_content};
}

QString MimeMessage::nameWord(const QString& name) const
{
    if (name.isEmpty())
        return QString();
    // A name becomes an encoded word with a leading space: in base64 "Ann" gives "
    // =?utf-8?B?QW5u?=", in quoted-printable "A b:c" gives " =?utf-8?Q?A_b=3Ac?=" as spaces become
    // underscores and colons are escaped. An empty name yields an empty string, so "From:" is then
    // followed directly by " <".
    switch (m_hEncoding) {
    case MimePart::EncodingBase64:
        return QStringLiteral(" =?utf-8?B?") + QString::fromLatin1(name.toUtf8().toBase64()) + QStringLiteral("?=");
    case MimePart::EncodingQuotedPrintable:
        return QStringLiteral(" =?utf-8?Q?") +
            QuotedPrintable::encode(name.toUtf8())
                .replace(QLatin1Char(' '), QLatin1Char('_'))
                .replace(QLatin1Char(':'), QStringLiteral("=3A")) +
            QStringLiteral("?=");
    default:
        return QLatin1Char(' ') + name;
    }
}

QString MimeMessage::subjectWord() const
{
    switch (m_hEncoding) {
    case MimePart::EncodingBase64:
    case MimePart::EncodingQuotedPrintable: {
        QString word = nameWord(m_subject);
        // The leading space from nameWord() is dropped because the "Subject: " prefix already
        // carries one.
        return word.isEmpty() ? word : word.mid(1);
    }
    default:
        return m_subject;
    }
}

QString MimeMessage::addressList(const QList<EmailAddress*>& list) const
{
    QString text;
    for (int i = 0; i < list.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += nameWord(list.at(i)->getName()) + QStringLiteral(" <") + list.at(i)->getAddress() + QLatin1Char('>');
    }
    return text;
}

QString MimeMessage::toString()
{
    QString mime;
    mime += QStringLiteral("From:") + nameWord(m_sender ? m_sender->getName() : QString()) + QStringLiteral(" <") +
        (m_sender ? m_sender->getAddress() : QString()) + QLatin1Char('>') + kCrLf;
    // Bcc addresses are never written into the headers; the To line is written even when the list
    // is empty.
    mime += QStringLiteral("To:") + addressList(m_recipientsTo) + kCrLf;
    if (!m_recipientsCc.isEmpty())
        mime += QStringLiteral("Cc:") + addressList(m_recipientsCc) + kCrLf;
    mime += QStringLiteral("Subject: ") + subjectWord() + kCrLf;
    mime += QStringLiteral("MIME-Version: 1.0") + kCrLf;
    if (!m_inReplyTo.isEmpty()) {
        mime += QStringLiteral("In-Reply-To: <") + m_inReplyTo + QLatin1Char('>') + kCrLf;
        mime += QStringLiteral("References: <") + m_inReplyTo + QLatin1Char('>') + kCrLf;
    }
    mime += QStringLiteral("Date: ") + QDateTime::currentDateTime().toString(Qt::RFC2822Date) + kCrLf;
    // The content's text is its cached serialisation: after the first call it is rebuilt only when
    // prepare() is called on the content.
    if (m_content)
        mime += m_content->toString();
    return mime;
}
