/*
 * Keeps a small XML file as a set of element entries. Each edit loads the whole document, changes
 * it in memory and writes it back through a save file that is committed only on success. addNode
 * and removeNode match entries by their simplified serialised text, compared without regard to
 * case. replaceNode instead matches on the text of a key child element. A failed load, a duplicate
 * on add or a missing match returns false, and the file is not rewritten.
 */
#include "app/XmlHandler.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace
{
// The element is serialised with a fixed indent, and then runs of white space collapse to single
// spaces. Entries that differ only in layout therefore compare equal.
QString serialised(const QDomElement& element)
{
    QString text;
    QTextStream stream(&text);
    element.save(stream, 4);
    stream.flush();
    return text.simplified();
}
} // namespace

bool XmlHandler::sameEntry(const QDomElement& a, const QDomElement& b)
{
    return serialised(a).compare(serialised(b), Qt::CaseInsensitive) == 0;
}

bool XmlHandler::load(QDomDocument& document) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return document.setContent(&file);
}

bool XmlHandler::save(const QDomDocument& document) const
{
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    // The UTF-8 codec, together with EncodingFromTextStream, makes the written declaration name
    // the encoding that is actually used.
    stream.setCodec("UTF-8");
    document.save(stream, 4, QDomNode::EncodingFromTextStream);
    stream.flush();
    return file.commit();
}

bool XmlHandler::addNode(const QString& rootName, const QDomElement& element)
{
    const QFileInfo info(m_path);
    // An existing but empty file cannot be parsed, so it is treated like a missing one and
    // rebuilt.
    if (!info.exists() || info.size() == 0) {
        if (rootName.isEmpty())
            return false;
        QDomDocument document;
        QDomElement root = document.createElement(rootName);
        document.appendChild(root);
        root.appendChild(document.importNode(element, true));
        // The declaration is placed in front of the root that was appended first, so it heads the
        // file.
        document.insertBefore(document.createProcessingInstruction(QStringLiteral("xml"),
                                                                   QStringLiteral("version='1.0' encoding='UTF-8'")),
                              document.firstChild());
        return save(document);
    }
    QDomDocument document;
    if (!load(document))
        return false;
    // elementsByTagName searches the whole tree, so elements of this tag count at any depth.
    const QDomNodeList same = document.elementsByTagName(element.tagName());
    if (same.isEmpty()) {
        QDomElement root = document.documentElement();
        // When no element of this tag exists yet, the new one is appended only to a root of the
        // expected name.
        if (root.tagName() == rootName)
            root.appendChild(document.importNode(element, true));
    } else {
        for (int i = 0; i < same.size(); ++i)
            if (sameEntry(same.at(i).toElement(), element))
                return false;
        // A new entry joins the parent of the last existing element of its tag, which keeps
        // entries of one tag together.
        same.at(same.size() - 1).parentNode().appendChild(document.importNode(element, true));
    }
    return save(document);
}

bool XmlHandler::removeNode(const QDomElement& element)
{
    QDomDocument document;
    if (!load(document))
        return false;
    const QDomNodeList same = document.elementsByTagName(element.tagName());
    if (!same.isEmpty()) {
        bool removed = false;
        // The loop stops after the first match, so only one copy goes even when duplicates exist.
        for (int i = 0; i < same.size() && !removed; ++i) {
            QDomNode node = same.at(i);
            if (sameEntry(node.toElement(), element)) {
                node.parentNode().removeChild(node);
                removed = true;
            }
        }
        if (!removed)
            return false;
    }
    return save(document);
}

bool XmlHandler::replaceNode(const QString& rootName, const QDomElement& element, const QString& keyTag,
                             const QString& keyText)
{
    QDomDocument document;
    if (!load(document))
        return false;
    const QDomNodeList same = document.elementsByTagName(element.tagName());
    if (same.isEmpty()) {
        QDomElement root = document.documentElement();
        if (root.tagName() == rootName)
            root.appendChild(document.importNode(element, true));
        return save(document);
    }
    for (int i = 0; i < same.size(); ++i) {
        QDomNode node = same.at(i);
        // The key is the text of the first child element named keyTag. An element without such a
        // child gives empty text, so it matches only an empty keyText.
        if (node.firstChildElement(keyTag).text().compare(keyText, Qt::CaseInsensitive) == 0) {
            node.parentNode().replaceChild(document.importNode(element, true), node);
            return save(document);
        }
    }
    // Elements of the tag exist but none carries the key, so nothing is written.
    return false;
}

bool XmlHandler::moveNode(const QString& tagName, int from, int to)
{
    QDomDocument document;
    if (!load(document))
        return false;
    const QDomNodeList nodes = document.elementsByTagName(tagName);
    if (from >= nodes.size() || to >= nodes.size())
        return false;
    if (from >= 0 && to >= 0 && from != to) {
        QDomNode moving = nodes.at(from);
        QDomNode target = nodes.at(to);
        // Next to a node inside itself, the moved one would leave the
        // document for a loop of its own (lost, and never freed).
        for (QDomNode up = target.parentNode(); !up.isNull(); up = up.parentNode())
            if (up == moving)
                return false;
        QDomNode parent = target.parentNode();
        parent.removeChild(moving);
        // A forward move lands after the target and a backward move before it. For example, in
        // a,b,c moving 0 to 2 gives b,c,a, and moving 2 to 0 gives c,a,b.
        if (from < to)
            parent.insertAfter(moving, target);
        else
            parent.insertBefore(moving, target);
    }
    return save(document);
}
