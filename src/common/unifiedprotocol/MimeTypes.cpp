/*
 * Converts attachment formats to MIME text and back; unknown values give empty text one way and
 * MIME_ANY the other.
 */
#include "common/unifiedprotocol/MimeTypes.h"

namespace unifiedprotocol
{

std::string mimetypesToString(const MimeTypes& type)
{
    switch (type) {
    case MIME_ANY:
        return "any";
    case MIME_IMAGE_JPG:
        return "image/jpg";
    case MIME_IMAGE_PNG:
        return "image/png";
    }
    return std::string();
}

MimeTypes stringToMimeTypes(const std::string& text)
{
    if (text == "image/jpg")
        return MIME_IMAGE_JPG;
    if (text == "image/png")
        return MIME_IMAGE_PNG;
    return MIME_ANY;
}

} // namespace unifiedprotocol
