#pragma once

#include <QDomElement>
#include <QString>
#include <QUrl>

// Edits one small XML file a whole element at a time. Every call reads the
// file, edits the document and replaces the file (written aside, then
// renamed), so a crash leaves either the old or the new file, never half.
class XmlHandler
{
public:
    explicit XmlHandler(const QUrl& fileUrl) : m_path(fileUrl.toLocalFile()) { }

    void setFileUrl(const QUrl& fileUrl) { m_path = fileUrl.toLocalFile(); }

    // Two elements are one entry when their serialised forms match, white
    // space simplified and letters compared without regard to case.
    static bool sameEntry(const QDomElement& a, const QDomElement& b);

    // Appends the element unless the same entry is there. A missing or empty
    // file becomes a new document with a root of the given name.
    bool addNode(const QString& rootName, const QDomElement& element);
    // Removes the first element that is the same entry.
    bool removeNode(const QDomElement& element);
    bool replaceNode(const QString& rootName, const QDomElement& element, const QString& keyTag,
                     const QString& keyText);
    // Moves the from-th element of the tag next to the to-th; false when
    // either is missing or the target lies inside the moved one.
    bool moveNode(const QString& tagName, int from, int to);

private:
    bool load(QDomDocument& document) const;
    bool save(const QDomDocument& document) const;

    QString m_path;
};
