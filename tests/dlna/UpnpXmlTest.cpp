/*
 * Checks the in-place XML parser used by the UPnP stack. ILibParseXML turns a buffer into a flat
 * list of start-tag and end-tag nodes chained by Next, and ILibProcessXMLNodeList then links
 * parents, peers and closing tags. Attribute and namespace lookups read from the linked list. Each
 * test parses, links, reads, and finally frees the list with ILibDestructXMLNodeList; a document
 * the parser refuses yields a null list.
 */
#include "dlna/upnp/ILibXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Name holds only the local part after any prefix and has an explicit length, so the text is
// copied by length rather than read up to a terminator.
std::string nameOf(const ILibXMLNode* node)
{
    return std::string(node->Name, static_cast<size_t>(node->NameLength));
}

// Flattens the Next chain into markers: "+" for a start tag and "-" for an end tag. An empty
// element such as <b/> therefore shows up as both +b and -b.
std::vector<std::string> walk(ILibXMLNode* node)
{
    std::vector<std::string> out;
    for (; node != nullptr; node = node->Next)
        out.push_back((node->StartTag != 0 ? "+" : "-") + nameOf(node));
    return out;
}

// Returns the raw inner text using the length ILibReadInnerXML reports, or "(none)" when it gives
// no pointer. This keeps an empty body ("") distinct from a failed read.
std::string inner(ILibXMLNode* node)
{
    char* text = nullptr;
    const int length = ILibReadInnerXML(node, &text);
    return text == nullptr ? "(none)" : std::string(text, static_cast<size_t>(length));
}

} // namespace

TEST(UpnpXml, NodesLinksAndInnerText)
{
    std::string doc = "<?xml version=\"1.0\"?>\n<a><!-- <c>skipped</c> --><b/><d x='1>2'>t &amp; u</d></a>";
    doc += std::string(2, '\0'); // padding after the root is tolerated
    ILibXMLNode* root = ILibParseXML(&doc[0], 0, static_cast<int>(doc.size()));
    ASSERT_NE(root, nullptr);
    // The comment and the <c> inside it produce no nodes, and the '>' inside the quoted attribute
    // value does not end the <d> tag.
    EXPECT_EQ(walk(root), (std::vector<std::string>{"+a", "+b", "-b", "+d", "-d", "-a"}));
    ASSERT_EQ(ILibProcessXMLNodeList(root), 0);
    ILibXMLNode* b = root->Next;
    // Following Next, b->Next is the -b node, so b->Next->Next is +d.
    ILibXMLNode* d = b->Next->Next;
    EXPECT_EQ(b->Parent, root);
    EXPECT_EQ(b->EmptyTag, -1);
    // Peer links siblings at the same depth, so b's next sibling is d.
    EXPECT_EQ(b->Peer, d);
    // d->Next is -d and d->Next->Next is -a, which is the root's closing tag.
    EXPECT_EQ(root->ClosingTag, d->Next->Next);
    EXPECT_EQ(inner(d), "t &amp; u"); // raw: unescaping is the reader's choice
    EXPECT_EQ(inner(b), "");
    EXPECT_EQ(inner(root), "<!-- <c>skipped</c> --><b/><d x='1>2'>t &amp; u</d>");
    ILibDestructXMLNodeList(root);
}

TEST(UpnpXml, MalformedOrEmptyDocumentsGiveNoNodes)
{
    // Each document lacks a single balanced root, has an unquoted attribute value or carries a
    // DOCTYPE, and each must give a null list.
    for (std::string doc : {std::string("<a></b>"), std::string("<a>"), std::string("</a>"), std::string("text"),
                            std::string("<?xml version=\"1.0\"?>"), std::string("<a x=1/>"),
                            std::string("<!DOCTYPE a SYSTEM \"http://10.0.0.1/x.dtd\"><a>&ext;</a>")}) {
        EXPECT_EQ(ILibParseXML(&doc[0], 0, static_cast<int>(doc.size())), nullptr) << doc;
    }
}

TEST(UpnpXml, LinkingReportsUnbalancedLists)
{
    // The linker also takes hand-made lists; its results for broken ones.
    char a[] = "a";
    char b[] = "b";
    // A value-initialised node has every pointer null and StartTag 0, so wrongEnd acts as an end
    // tag.
    ILibXMLNode start{};
    start.Name = a;
    start.NameLength = 1;
    start.StartTag = -1;
    ILibXMLNode wrongEnd{};
    wrongEnd.Name = b;
    wrongEnd.NameLength = 1;
    start.Next = &wrongEnd;
    // A start tag a followed by an end tag b is a name mismatch (-2). A start with nothing after
    // it is unclosed (-3). A list that begins with an end tag, or a null list, gives -1.
    EXPECT_EQ(ILibProcessXMLNodeList(&start), -2);
    start.Next = nullptr;
    EXPECT_EQ(ILibProcessXMLNodeList(&start), -3);
    wrongEnd.Name = a;
    EXPECT_EQ(ILibProcessXMLNodeList(&wrongEnd), -1);
    EXPECT_EQ(ILibProcessXMLNodeList(nullptr), -1);
}

TEST(UpnpXml, AttributesAndNamespaces)
{
    std::string doc = "<s:Envelope xmlns:s=\"urn:env\" xmlns=\"urn:default\"\n  s:encodingStyle = 'enc'>"
                      "<s:Body><u:Play xmlns:u=\"urn:av\"><Speed>1</Speed></u:Play></s:Body></s:Envelope>";
    ILibXMLNode* root = ILibParseXML(&doc[0], 0, static_cast<int>(doc.size()));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(ILibProcessXMLNodeList(root), 0);
    EXPECT_EQ(std::string(root->NSTag, static_cast<size_t>(root->NSLength)), "s");
    EXPECT_EQ(nameOf(root), "Envelope");

    ILibXMLAttribute* attributes = ILibGetXMLAttributes(root);
    std::vector<std::string> seen;
    for (ILibXMLAttribute* a = attributes; a != nullptr; a = a->Next) {
        // Prefix is null when an attribute has none, so an empty string stands in before building
        // prefix|name=value.
        seen.push_back(std::string(a->Prefix != nullptr ? a->Prefix : "", static_cast<size_t>(a->PrefixLength)) + "|" +
                       std::string(a->Name, static_cast<size_t>(a->NameLength)) + "=" +
                       std::string(a->Value, static_cast<size_t>(a->ValueLength)));
    }
    ILibDestructXMLAttributeList(attributes);
    // The expected order is the reverse of the source order. The xmlns declarations appear as
    // attributes, and the prefixed one is listed under the prefix xmlns.
    EXPECT_EQ(seen, (std::vector<std::string>{"s|encodingStyle=enc", "|xmlns=urn:default", "xmlns|s=urn:env"}));

    // The lookups below need this table. A prefix resolves through the node's ancestors, the empty
    // prefix gives the default namespace, and an unbound prefix gives an empty string rather than
    // null.
    ILibXML_BuildNamespaceLookupTable(root);
    ILibXMLNode* play = root->Next->Next;
    ILibXMLNode* speed = play->Next;
    EXPECT_STREQ(ILibXML_LookupNamespace(play, "u", 1), "urn:av");
    EXPECT_STREQ(ILibXML_LookupNamespace(speed, "s", 1), "urn:env");
    EXPECT_STREQ(ILibXML_LookupNamespace(speed, "", 0), "urn:default");
    EXPECT_STREQ(ILibXML_LookupNamespace(root, "u", 1), "");
    ILibDestructXMLNodeList(root);
}
