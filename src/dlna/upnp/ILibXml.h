#pragma once

// XML of the UPnP stack: a flat node list over the caller's buffer, one start
// and one end node per element, linked to parents, siblings and matching
// tags. The document is first checked as well-formed XML by libxml2 (no DTD
// loading, no entity substitution, no network, no document type); a document
// it refuses gives no nodes. Node texts point into the caller's buffer, which must outlive
// the list; attribute and namespace reads write NULs into it.

struct ILibHashTree;

struct ILibXMLNode
{
    char* Name;
    int NameLength;
    char* NSTag; // prefix, none without ':'
    int NSLength; // 0 without prefix
    int StartTag; // -1 start tag, 0 end tag
    int EmptyTag; // -1 on the start node of a self-closing tag
    // Start node: just after the '>' ending the tag. End node: the '/' after its '<'.
    char* Reserved;
    ILibHashTree* Reserved2; // namespace table, once built
    ILibXMLNode* Next;
    ILibXMLNode* Parent;
    ILibXMLNode* Peer;
    ILibXMLNode* ClosingTag;
    ILibXMLNode* StartingTag;
    // The '<' of the tag and the first character after its text (the '>' or
    // the '/' of "/>"), for the attribute reader.
    char* TagStart;
    char* TagEnd;
};

struct ILibXMLAttribute
{
    char* Name;
    int NameLength;
    char* Prefix;
    int PrefixLength;
    ILibXMLNode* Parent;
    char* Value;
    int ValueLength;
    ILibXMLAttribute* Next;
};

ILibXMLNode* ILibParseXML(char* buffer, int offset, int length);
// 0 linked; -1 a node without a name or an end tag with nothing open; -2 an end
// tag that does not match; -3 start tags left open.
int ILibProcessXMLNodeList(ILibXMLNode* nodeList);
void ILibDestructXMLNodeList(ILibXMLNode* node);
int ILibReadInnerXML(ILibXMLNode* node, char** RetVal);
ILibXMLAttribute* ILibGetXMLAttributes(ILibXMLNode* node);
void ILibDestructXMLAttributeList(ILibXMLAttribute* attribute);
void ILibXML_BuildNamespaceLookupTable(ILibXMLNode* node);
// The namespace the prefix stands for at this node, or an empty string.
const char* ILibXML_LookupNamespace(ILibXMLNode* currentLocation, const char* prefix, int prefixLength);
