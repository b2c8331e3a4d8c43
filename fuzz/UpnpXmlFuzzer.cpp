// Any bytes into the UPnP stack's XML reader: the node list, its linking,
// inner texts, attributes and namespace lookups, and the in-place unescaper
// run over every inner text. Fails on any sanitizer report.
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibXml.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    std::vector<char> buffer(data, data + size);
    buffer.push_back(0);
    ILibXMLNode* root = ILibParseXML(buffer.data(), 0, static_cast<int>(size));
    if (root == nullptr)
        return 0;
    if (ILibProcessXMLNodeList(root) == 0) {
        ILibXML_BuildNamespaceLookupTable(root);
        for (ILibXMLNode* node = root; node != nullptr; node = node->Next) {
            if (node->StartTag == 0)
                continue;
            char* text = nullptr;
            const int length = ILibReadInnerXML(node, &text);
            if (text != nullptr) {
                std::string copy(text, static_cast<size_t>(length));
                ILibInPlaceXmlUnEscape(&copy[0]);
            }
            ILibXMLAttribute* attributes = ILibGetXMLAttributes(node);
            for (ILibXMLAttribute* a = attributes; a != nullptr; a = a->Next)
                ILibXML_LookupNamespace(node, a->Prefix, a->PrefixLength);
            ILibDestructXMLAttributeList(attributes);
            ILibXML_LookupNamespace(node, node->NSTag, node->NSLength);
        }
    }
    ILibDestructXMLNodeList(root);
    return 0;
}
