/*
 * Turns an XML body into a flat list of tag nodes that point into the caller's buffer.
 * ILibParseXML first has libxml2 confirm that the text is well formed and carries no document
 * type, then tokenizes it into one node per start and end tag, with a self-closing tag yielding
 * both. ILibProcessXMLNodeList then pairs start and end nodes with a stack, filling Parent,
 * ClosingTag, StartingTag and Peer. Attribute and namespace reading happens on demand and writes
 * into the buffer, which must outlive the nodes; namespace lookup relies on the parent links set
 * by processing.
 */
#include "dlna/upnp/ILibXml.h"

#include "dlna/upnp/ILibContainers.h"
#include "dlna/upnp/ILibParsers.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace
{

// Bodies handed to the XML reader are descriptions, SOAP answers and event
// notifications; none comes near this.
constexpr int kMaxXmlDocument = 4 * 1024 * 1024;

// Swallows libxml2's generic error output during the check.
void ignoreXmlError(void*, const char*, ...)
{
}

bool wellFormed(const char* text, int length)
{
    // libxml2 is initialised once per process, by whichever thread checks first.
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr)
        return false;
    xmlSetGenericErrorFunc(nullptr, ignoreXmlError);
    // NONET keeps the reader from fetching anything over the network; the tree is built only to be
    // inspected and then freed.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text, length, nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // No UPnP document carries a document type; its entity declarations are
    // only a way to make a small body expand.
    const bool ok = doc != nullptr && ctxt->wellFormed != 0 && doc->intSubset == nullptr && doc->extSubset == nullptr;
    if (doc != nullptr)
        xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return ok;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Zeroed so that every link and length the tokenizer does not set reads as null or 0; a closing
// node's zero StartTag is what marks it as an end tag.
ILibXMLNode* newNode()
{
    auto* node = new ILibXMLNode;
    std::memset(node, 0, sizeof *node);
    return node;
}

// First '>' of a tag that is not inside a quoted attribute value.
char* tagEnd(char* p, char* end)
{
    // Holds the opening quote while inside a value, so a '>' in a="x>y" does not end the tag.
    char quote = 0;
    for (; p < end; ++p) {
        if (quote != 0) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p;
        }
    }
    return nullptr;
}

// Bounded byte search, because the text is not NUL-terminated at end.
char* findText(char* from, char* end, const char* what)
{
    const size_t n = std::strlen(what);
    for (char* p = from; p + n <= end; ++p) {
        if (std::memcmp(p, what, n) == 0)
            return p;
    }
    return nullptr;
}

} // namespace

ILibXMLNode* ILibParseXML(char* buffer, int offset, int length)
{
    // A null buffer, a negative offset, a non-positive length or a body over 4 MiB yields nullptr.
    if (buffer == nullptr || offset < 0 || length <= 0 || length > kMaxXmlDocument)
        return nullptr;
    char* text = buffer + offset;
    // Peers often pad their bodies with NULs or white space after the root.
    // The reader and the tokenizer both see the bytes up to the first NUL.
    int used = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
    // Trailing white space is trimmed before the check, so "<a/>\r\n" leaves used at 4.
    while (used > 0 && (text[used - 1] == 0 || isSpace(text[used - 1])))
        --used;
    if (used == 0 || !wellFormed(text, used))
        return nullptr;

    char* end = text + used;
    ILibXMLNode* first = nullptr;
    ILibXMLNode* last = nullptr;
    // Keeps the list in document order; first is the node the caller receives.
    auto append = [&](ILibXMLNode* node) {
        if (last == nullptr)
            first = node;
        else
            last->Next = node;
        last = node;
    };

    char* p = static_cast<char*>(std::memchr(text, '<', static_cast<size_t>(used)));
    while (p != nullptr && p < end) {
        char* body = p + 1;
        char* next = nullptr;
        // Processing instructions, comments and CDATA sections produce no node; one left
        // unterminated skips to the end of the text.
        if (body < end && *body == '?') {
            char* close = findText(body, end, "?>");
            next = close != nullptr ? close + 2 : end;
        } else if (end - body >= 3 && std::memcmp(body, "!--", 3) == 0) {
            char* close = findText(body + 3, end, "-->");
            next = close != nullptr ? close + 3 : end;
        } else if (end - body >= 8 && std::memcmp(body, "![CDATA[", 8) == 0) {
            char* close = findText(body + 8, end, "]]>");
            next = close != nullptr ? close + 3 : end;
        } else {
            char* close = tagEnd(body, end);
            // With no closing '>' tokenizing stops, and the nodes found so far are returned.
            if (close == nullptr)
                break;
            // For an end tag, body points at its '/'. In "<br/>" the '/' before '>' marks the tag
            // self-closing and is kept out of the tag text.
            const bool endTag = body < close && *body == '/';
            char* nameStart = endTag ? body + 1 : body;
            bool selfClosing = !endTag && close > body && close[-1] == '/';
            char* textEnd = selfClosing ? close - 1 : close;
            // The name runs to the first white space, '/' or the end of the tag text.
            char* nameEnd = nameStart;
            // A '/' at the first name byte does not stop the scan, but end tags have already
            // stepped past theirs.
            while (nameEnd < textEnd && !isSpace(*nameEnd) && !(nameEnd > nameStart && *nameEnd == '/'))
                ++nameEnd;
            // The prefix is what precedes the first ':', and the name runs to a second ':' if
            // there is one: "s:Envelope" gives NSTag "s" (1) and Name "Envelope" (8).
            char* colon = static_cast<char*>(std::memchr(nameStart, ':', static_cast<size_t>(nameEnd - nameStart)));
            ILibXMLNode* node = newNode();
            if (colon != nullptr) {
                node->NSTag = nameStart;
                node->NSLength = static_cast<int>(colon - nameStart);
                char* second =
                    static_cast<char*>(std::memchr(colon + 1, ':', static_cast<size_t>(nameEnd - colon - 1)));
                node->Name = colon + 1;
                node->NameLength = static_cast<int>((second != nullptr ? second : nameEnd) - (colon + 1));
            } else {
                node->Name = nameStart;
                node->NameLength = static_cast<int>(nameEnd - nameStart);
            }
            node->StartTag = endTag ? 0 : -1;
            node->EmptyTag = selfClosing ? -1 : 0;
            // Reserved marks content positions: for a start tag the byte after '>', for an end tag
            // its '/'. ILibReadInnerXML measures between the two.
            node->Reserved = endTag ? body : close + 1;
            // TagStart is the '<', and TagEnd stops before '>' or "/>", which gives the attribute
            // reader its span.
            node->TagStart = p;
            node->TagEnd = textEnd;
            append(node);
            // A self-closing tag gets a matching end node so the pairing step sees a balanced
            // list; it shares the names and content position, with StartTag 0 from the zeroing.
            if (selfClosing) {
                ILibXMLNode* closing = newNode();
                closing->Name = node->Name;
                closing->NameLength = node->NameLength;
                closing->NSTag = node->NSTag;
                closing->NSLength = node->NSLength;
                closing->Reserved = node->Reserved;
                closing->TagStart = p;
                closing->TagEnd = textEnd;
                append(closing);
            }
            next = close + 1;
        }
        // Next '<' after this construct; text between tags makes no node.
        p = static_cast<char*>(std::memchr(next, '<', static_cast<size_t>(end - next)));
    }
    return first;
}

int ILibProcessXMLNodeList(ILibXMLNode* nodeList)
{
    if (nodeList == nullptr)
        return -1;
    // Declarations such as DOCTYPE leave the list first, so no link can point at
    // them; the first node is the caller's handle and stays in place.
    for (ILibXMLNode* node = nodeList; node->Next != nullptr;) {
        ILibXMLNode* next = node->Next;
        // Unlinked before being freed, since ILibDestructXMLNodeList frees the whole chain it is
        // given; node is not advanced, so the new successor is checked as well.
        if (next->Name != nullptr && next->NameLength > 0 && next->Name[0] == '!') {
            node->Next = next->Next;
            next->Next = nullptr;
            ILibDestructXMLNodeList(next);
        } else {
            node = next;
        }
    }
    int result = 0;
    void* open = nullptr;
    ILibCreateStack(&open);
    // One pass with a stack of open start tags: a start tag's Parent is the tag open around it, or
    // nullptr for the root.
    for (ILibXMLNode* node = nodeList; node != nullptr && result == 0; node = node->Next) {
        // A node without a name fails the whole list with -1.
        if (node->Name == nullptr || node->NameLength == 0) {
            result = -1;
            break;
        }
        // Only the first node can still be a '!' declaration at this point.
        if (node->Name[0] == '!')
            continue;
        if (node->StartTag != 0) {
            node->Parent = static_cast<ILibXMLNode*>(ILibPeekStack(&open));
            ILibPushStack(&open, node);
            continue;
        }
        // An end tag with nothing open gives -1, differing names give -2 (prefixes are not
        // compared), and a tag still open at the end gives -3.
        auto* start = static_cast<ILibXMLNode*>(ILibPopStack(&open));
        if (start == nullptr) {
            result = -1;
            break;
        }
        if (start->NameLength != node->NameLength ||
            std::memcmp(start->Name, node->Name, static_cast<size_t>(node->NameLength)) != 0) {
            result = -2;
            break;
        }
        start->ClosingTag = node;
        node->StartingTag = start;
        // Peer is the next sibling, that is the start tag right after this element's end, if there
        // is one.
        if (node->Next != nullptr && node->Next->StartTag != 0)
            start->Peer = node->Next;
    }
    if (result == 0 && ILibPeekStack(&open) != nullptr)
        result = -3;
    ILibClearStack(&open);
    return result;
}

// Frees from node to the end of its Next chain, together with any namespace tables; the text the
// nodes point into is left untouched.
void ILibDestructXMLNodeList(ILibXMLNode* node)
{
    while (node != nullptr) {
        ILibXMLNode* next = node->Next;
        if (node->Reserved2 != nullptr)
            ILibDestroyHashTree(node->Reserved2);
        delete node;
        node = next;
    }
}

int ILibReadInnerXML(ILibXMLNode* node, char** RetVal)
{
    *RetVal = nullptr;
    // Only elements paired by ILibProcessXMLNodeList have inner XML; for any other node the result
    // is 0 with RetVal set to nullptr.
    if (node == nullptr || node->ClosingTag == nullptr)
        return 0;
    char* begin = node->Reserved;
    // A self-closing element gives a pointer just past "/>" and length 0.
    if (node->EmptyTag != 0) {
        *RetVal = begin;
        return 0;
    }
    // The end node's position is the '/' just after the '<' of its tag.
    char* finish = node->ClosingTag->Reserved - 1;
    // In "<a>xy</a>", begin is at 'x' and finish at the '<' of "</a>", which gives 2.
    if (finish < begin)
        return 0;
    *RetVal = begin;
    return static_cast<int>(finish - begin);
}

ILibXMLAttribute* ILibGetXMLAttributes(ILibXMLNode* node)
{
    // Attributes exist only on start nodes made by the tokenizer.
    if (node == nullptr || node->StartTag == 0 || node->TagStart == nullptr || node->TagEnd == nullptr)
        return nullptr;
    char* nameEnd = node->Name + node->NameLength;
    // The tag text's NULs become spaces for tokenizing, and a NUL that a caller had placed after
    // the name is restored at the end.
    const bool nulAfterName = *nameEnd == 0;
    char* text = node->TagStart + 1;
    const int textLength = static_cast<int>(node->TagEnd - text);
    for (int i = 0; i < textLength; ++i) {
        if (text[i] == 0 || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')
            text[i] = ' ';
    }
    ILibXMLAttribute* head = nullptr;
    // Split on single spaces: the first token is the tag name and is skipped, and runs of spaces
    // give empty tokens, which are passed over.
    parser_result* tokens = ILibParseStringAdv(text, 0, textLength, " ", 1);
    parser_result_field* field = tokens->FirstResult != nullptr ? tokens->FirstResult->NextResult : nullptr;
    while (field != nullptr) {
        if (field->datalength == 0) {
            field = field->NextResult;
            continue;
        }
        char* start = field->data;
        char* stop = field->data + field->datalength;
        if (std::memchr(start, '=', static_cast<size_t>(field->datalength)) == nullptr) {
            // "name = value": the attribute runs over the following tokens.
            parser_result_field* more = field->NextResult;
            // Lone "=" tokens are skipped, so for a = "x" the span runs from a to the end of "x";
            // a name with nothing after it ends the scan.
            while (more != nullptr && (more->datalength == 0 || (more->datalength == 1 && more->data[0] == '=')))
                more = more->NextResult;
            if (more == nullptr)
                break;
            stop = more->data + more->datalength;
            field = more;
        }
        char* eq = static_cast<char*>(std::memchr(start, '=', static_cast<size_t>(stop - start)));
        auto* attribute = new ILibXMLAttribute;
        std::memset(attribute, 0, sizeof *attribute);
        attribute->Parent = node;
        char* name = start;
        // Without '=' the whole token is the name, and the value is empty at its end.
        int nameLength = static_cast<int>((eq != nullptr ? eq : stop) - start);
        nameLength = ILibTrimString(&name, nameLength);
        // A prefix splits off at the first ':': "xmlns:s" gives Prefix "xmlns" (5) and Name "s".
        char* colon = static_cast<char*>(std::memchr(name, ':', static_cast<size_t>(nameLength)));
        if (colon != nullptr) {
            attribute->Prefix = name;
            attribute->PrefixLength = static_cast<int>(colon - name);
            nameLength -= attribute->PrefixLength + 1;
            name = colon + 1;
        }
        attribute->Name = name;
        attribute->NameLength = nameLength;
        if (eq != nullptr) {
            char* value = eq + 1;
            int valueLength = ILibTrimString(&value, static_cast<int>(stop - value));
            // One pair of quotes is dropped by length alone: "urn" in quotes becomes urn with
            // length 3.
            if (valueLength > 1 && (value[0] == '"' || value[0] == '\'')) {
                ++value;
                valueLength -= 2;
            }
            attribute->Value = value;
            attribute->ValueLength = valueLength;
        } else {
            attribute->Value = stop;
        }
        // Prepended, so the list runs in reverse order of appearance.
        attribute->Next = head;
        head = attribute;
        field = field->NextResult;
    }
    // The token results are freed, since the attributes point into the tag text and not into them.
    ILibDestructParserResults(tokens);
    if (nulAfterName)
        *nameEnd = 0;
    return head;
}

void ILibDestructXMLAttributeList(ILibXMLAttribute* attribute)
{
    while (attribute != nullptr) {
        ILibXMLAttribute* next = attribute->Next;
        delete attribute;
        attribute = next;
    }
}

void ILibXML_BuildNamespaceLookupTable(ILibXMLNode* node)
{
    for (; node != nullptr; node = node->Next) {
        // Each start node gets its table only once; end nodes get none.
        if (node->StartTag == 0 || node->Reserved2 != nullptr)
            continue;
        node->Reserved2 = ILibInitHashTree();
        ILibXMLAttribute* attributes = ILibGetXMLAttributes(node);
        for (ILibXMLAttribute* a = attributes; a != nullptr; a = a->Next) {
            // Only xmlns and xmlns:prefix attributes bind a namespace, and the default namespace
            // is stored under the key "xmlns".
            const bool plain = a->PrefixLength == 0 && a->NameLength == 5 && std::memcmp(a->Name, "xmlns", 5) == 0;
            const bool prefixed = a->PrefixLength == 5 && std::memcmp(a->Prefix, "xmlns", 5) == 0 && a->NameLength > 0;
            if (!plain && !prefixed)
                continue;
            // The value's closing quote (or the tag's end) takes the NUL.
            a->Value[a->ValueLength] = 0;
            if (plain)
                ILibAddEntry(node->Reserved2, "xmlns", 5, a->Value);
            else
                ILibAddEntry(node->Reserved2, a->Name, a->NameLength, a->Value);
        }
        // The table entries keep pointers into the buffer, so only the attribute records are
        // freed.
        ILibDestructXMLAttributeList(attributes);
    }
}

const char* ILibXML_LookupNamespace(ILibXMLNode* currentLocation, const char* prefix, int prefixLength)
{
    // An empty prefix looks up the default namespace.
    const char* key = prefixLength == 0 ? "xmlns" : prefix;
    const int keyLength = prefixLength == 0 ? 5 : prefixLength;
    // Walks outwards through the Parent links set by ILibProcessXMLNodeList, and an end node first
    // steps to its start node, since end nodes have no Parent. Tables exist only where
    // ILibXML_BuildNamespaceLookupTable has run.
    for (ILibXMLNode* node = currentLocation; node != nullptr; node = node->Parent) {
        if (node->StartTag == 0 && node->StartingTag != nullptr)
            node = node->StartingTag;
        if (node->Reserved2 != nullptr && ILibHasEntry(node->Reserved2, key, keyLength))
            return static_cast<const char*>(ILibGetEntry(node->Reserved2, key, keyLength));
    }
    // When no binding is found the empty literal is returned, never nullptr.
    return "";
}
