#pragma once

#include "dlna/cds/CdsObject.h"

struct ILibXMLNode;
struct ILibXMLAttribute;

// The DIDL-Lite reader: an "item" or "container" start tag of a parsed and
// linked document (its namespace table built) with its attribute list,
// turned into a media object with one owner. Returns null, having released
// the partial object, on an unrecognised object type, an unreadable date of
// a media item, an empty genre or album, an unknown storage medium, or (in
// strict mode) a truth value other than "1" or "0".
MediaObject* CDS_DeserializeDidlToObjectEx(ILibXMLNode* element, ILibXMLAttribute* attributes, int isItem,
                                           const char* textStart, const char* textEnd, int strict);
// The reader in lenient mode.
MediaObject* CDS_DeserializeDidlToObject(ILibXMLNode* element, ILibXMLAttribute* attributes, int isItem,
                                         const char* textStart, const char* textEnd);

// The class bits read from a class text; stops at the first part it does not
// recognise. `objectTypeFound` tells whether the object type was known.
uint32_t CDS_ReadClassText(const char* text, bool* objectTypeFound);
