#pragma once

#include "app/mail/MimePart.h"

#include <QList>

// A container of parts separated by a random boundary. The parts are not
// owned: the caller keeps them alive until the message has been serialised.
class MimeMultiPart : public MimePart
{
    Q_OBJECT
public:
    enum MultiPartType {
        Mixed = 0,
        Digest = 1,
        Alternative = 2,
        Related = 3,
        Report = 4,
        Signed = 5,
        Encrypted = 6,
    };

    explicit MimeMultiPart(MultiPartType type = Related);

    void addPart(MimePart* part) { m_parts.append(part); }
    const QList<MimePart*>& getParts() const { return m_parts; }
    void setMimeType(MultiPartType type);
    MultiPartType getMimeType() const { return m_type; }
    const QString& getBoundary() const { return m_cBoundary; }

    void prepare() override;

private:
    QList<MimePart*> m_parts;
    MultiPartType m_type;
};
