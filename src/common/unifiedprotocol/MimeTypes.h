#pragma once

#include <cstdint>
#include <string>

namespace unifiedprotocol
{

// Formats of binary attachments.
enum MimeTypes : std::int32_t {
    MIME_ANY = 0,
    MIME_IMAGE_JPG = 1,
    MIME_IMAGE_PNG = 2,
};

// "any", "image/jpg", "image/png"; empty for a value outside the table.
std::string mimetypesToString(const MimeTypes& type);
// Exact, case-sensitive; any other text is MIME_ANY.
MimeTypes stringToMimeTypes(const std::string& text);

} // namespace unifiedprotocol
