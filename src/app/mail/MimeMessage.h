#pragma once

#include "app/mail/EmailAddress.h"
#include "app/mail/MimePart.h"

#include <QList>
#include <QObject>
#include <QString>

// One mail message: sender, recipients, subject, reply reference and a single
// content part (as a rule a multipart). toString() builds the text anew on
// every call; the sender and the content must be set before.
class MimeMessage : public QObject
{
public:
    enum RecipientType { To = 0, Cc = 1, Bcc = 2 };

    // With true the message makes its own "multipart/related" content and
    // deletes it; it never deletes a content part it did not make.
    explicit MimeMessage(bool createAutoMimeContent = true);
    ~MimeMessage() override;

    // The two below take the address as a child of the message.
    void setSender(EmailAddress* sender);
    void addRecipient(EmailAddress* recipient, RecipientType type = To);
    // The caller keeps ownership of these.
    void addTo(EmailAddress* recipient) { m_recipientsTo.append(recipient); }
    void addCc(EmailAddress* recipient) { m_recipientsCc.append(recipient); }
    void addBcc(EmailAddress* recipient) { m_recipientsBcc.append(recipient); }
    void setSubject(const QString& subject) { m_subject = subject; }
    void setInReplyTo(const QString& messageId) { m_inReplyTo = messageId; }
    void setHeaderEncoding(MimePart::Encoding encoding) { m_hEncoding = encoding; }
    void setContent(MimePart* content);
    void addPart(MimePart* part);

    const EmailAddress* getSender() const { return m_sender; }
    const QList<EmailAddress*>& getRecipients(RecipientType type = To) const;
    const QString& getSubject() const { return m_subject; }
    MimePart* getContent() { return m_content; }
    QList<MimePart*> getParts() const;

    virtual QString toString();

private:
    QString nameWord(const QString& name) const;
    QString subjectWord() const;
    QString addressList(const QList<EmailAddress*>& list) const;

    EmailAddress* m_sender = nullptr;
    QList<EmailAddress*> m_recipientsTo;
    QList<EmailAddress*> m_recipientsCc;
    QList<EmailAddress*> m_recipientsBcc;
    QString m_subject;
    QString m_inReplyTo;
    MimePart* m_content = nullptr;
    bool m_autoMimeContentCreated;
    MimePart::Encoding m_hEncoding = MimePart::Encoding8Bit;
};
