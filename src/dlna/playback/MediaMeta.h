#pragma once

#include <string>

// File extension → MIME type, MIME type → UPnP class and DLNA fourth field.
// The tables are the texts renderers recognise; keep them as they are.
class MediaMeta
{
public:
    // kind in: the wanted media kind (3 = any); out: the kind of the MIME
    // type found, or 3 with "application/octet-stream" when none fits.
    static std::string GetMimeType(const char* extension, int& kind);
    static std::string GetMimeTypeFromExtension(const char* extension, int& kind);
    static std::string GetUPnPClass(const char* mimeType);
    // "*" when the MIME type has no DLNA parameters.
    static std::string GetDlnaExtension(const char* mimeType);
};
