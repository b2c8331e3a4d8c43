/*
 * Maps file extensions to MIME types, and MIME types to a UPnP class and DLNA parameters, by
 * linear scans of two constant tables. GetMimeTypeFromExtension reads the extension table in order
 * and uses the wanted media kind to choose among rows that share an extension. GetUPnPClass looks
 * only at the MIME type's prefix, while GetDlnaExtension needs the whole MIME text. The MIME type
 * from the first lookup is the input of the other two, and a type with no DLNA row gets "*".
 */
#include "dlna/playback/MediaMeta.h"

#include "dlna/playback/DLNAErrors.h"

#include <cstring>
#include <strings.h>

namespace
{

// One row of a lookup table; both pointers refer to string literals that last for the whole
// program.
struct TextPair
{
    const char* key;
    const char* value;
};

// Extensions by media group: video, audio, image, then others that are never
// offered (no media kind fits them).
const TextPair kExtensionTable[] = {
    {"ts", "video/mpeg"},
    {"mpegts", "video/mpeg"},
    {"m2ts", "video/mpeg"},
    {"m2t", "video/mpeg"},
    {"mts", "video/mpeg"},
    {"tp", "video/mpeg"},
    {"trp", "video/mpeg"},
    {"tts", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"dat", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"vob", "video/mpeg"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"wmv", "video/x-ms-wmv"},
    {"wtv", "video/x-ms-wmv"},
    {"asf", "video/x-ms-asf"},
    {"mkv", "video/x-matroska"},
    {"flv", "video/x-flv"},
    {"avi", "video/avi"},
    {"divx", "video/x-msvideo"},
    {"xvid", "video/x-msvideo"},
    {"avs", "video/avs-video"},
    {"ogm", "video/ogg"},
    {"ogv", "video/ogg"},
    {"rmvb", "video/vnd.rn-realvideo"},
    {"rm", "video/vnd.rn-realvideo"},
    {"3gp", "video/3gpp"},
    {"3gpp", "video/3gpp"},
    {"3g2", "video/3gpp2"},
    {"3gpp2", "video/3gpp2"},
    {"webm", "video/webm"},
    {"dvr-ms", "video/x-ms-dvr"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"mpa", "audio/mpeg"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"aac", "audio/mpeg"},
    {"mp4", "audio/mp4"},
    {"m4a", "audio/mp4"},
    {"ape", "audio/x-monkeys-audio"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"3gp", "audio/3gpp"},
    {"3g2", "audio/3g2"},
    {"ra", "audio/vnd.rn-realaudio"},
    {"rm", "audio/vnd.rn-realaudio"},
    {"rmvb", "audio/vnd.rn-realaudio"},
    {"flac", "audio/flac"},
    {"ilbc", "audio/iLBC"},
    {"aiff", "audio/aiff"},
    {"aif", "audio/aiff"},
    {"l16", "audio/L16"},
    {"pcm", "audio/x-pcm"},
    {"wma", "audio/x-ms-wma"},
    {"wav", "audio/wav"},
    {"asf", "audio/x-ms-asf"},
    {"mka", "audio/x-matroska"},
    {"gif", "image/gif"},
    {"thm", "image/jpeg"},
    {"png", "image/png"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jp2", "image/jp2"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"doc", "application/msword"},
    {"js", "application/javascript"},
    {"m3u8", "application/x-mpegURL"},
    {"pdf", "application/pdf"},
    {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    {"zip", "application/zip"},
    {"xml", "text/xml; charset=\"utf-8\""},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"c", "text/plain"},
    {"h", "text/plain"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"manifest", "text/cache-manifest"},
};
// Adding or removing a row fails the build until this count is changed with it, so the table's
// size cannot change unnoticed.
static_assert(sizeof kExtensionTable / sizeof kExtensionTable[0] == 90, "extension table rows");

// Parameter texts shared by several rows of the DLNA table; changing one changes every MIME type
// that points to it.
const char kLpcm[] = "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";
const char kOpCi0[] = "DLNA.ORG_OP=01;DLNA.ORG_CI=0";
const char kWav[] = "DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000";
const char k3gpp[] = "DLNA.ORG_PN=AMR_3GPP;AMR_3GPP;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000";

// Keys are matched whole and without regard to case, so "audio/L16;rate=44100;channels=2" finds
// the LPCM text, while plain "audio/L16", which the extension "l16" yields, finds only kOpCi0.
const TextPair kDlnaTable[] = {
    {"image/gif", "DLNA.ORG_PN=GIF_LRG"},
    {"image/jpeg", "DLNA.ORG_PN=JPEG_LRG"},
    {"image/jp2", "DLNA.ORG_PN=JPEG_LRG"},
    {"image/png", "DLNA.ORG_PN=PNG_LRG;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00d00000000000000000000000000000"},
    {"image/tiff", "DLNA.ORG_PN=TIFF_LRG"},
    {"audio/L16;rate=44100;channels=2", kLpcm},
    {"audio/L16;rate=44100;channels=1", kLpcm},
    {"audio/L16;rate=32000;channels=1", kLpcm},
    {"audio/mpeg", "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    {"audio/mp4", "DLNA.ORG_PN=AAC_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
    {"audio/x-ms-wma",
     "DLNA.ORG_PN=WMABASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
    {"audio/wav", kWav},
    {"audio/x-wav", kWav},
    {"audio/x-monkeys-audio", kOpCi0},
    {"audio/x-matroska", kOpCi0},
    {"audio/aiff", kOpCi0},
    {"audio/ilbc", kOpCi0},
    {"audio/vnd.rn-realaudio", kOpCi0},
    {"audio/ogg", kOpCi0},
    {"audio/L16", kOpCi0},
    {"audio/x-pcm", kOpCi0},
    {"video/ogg", kOpCi0},
    {"video/avi", "DLNA.ORG_PN=AVI;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
    {"video/mp4", "DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    {"video/mpeg",
     "DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
    {"video/quicktime", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
    {"video/x-ms-wmv",
     "DLNA.ORG_PN=WMVHIGH_BASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
    {"video/x-ms-asf", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
    {"video/x-matroska", kOpCi0},
    {"video/x-flv", kOpCi0},
    {"video/avs-video", kOpCi0},
    {"video/3gpp", k3gpp},
    {"video/3gpp2", k3gpp},
};
static_assert(sizeof kDlnaTable / sizeof kDlnaTable[0] == 33, "DLNA table rows");

// Case-sensitive prefix test; the video, audio and image values in both tables are written in
// lower case.
bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

// Same result as GetMimeTypeFromExtension, including the change to kind.
std::string MediaMeta::GetMimeType(const char* extension, int& kind)
{
    return GetMimeTypeFromExtension(extension, kind);
}

// Rows are tried in table order, and a row is taken only when its group is video, audio or image
// and either matches the wanted kind or any kind is wanted. Example: "mp4" with kind audio skips
// the "video/mp4" row and returns "audio/mp4"; with any kind the first row wins and kind becomes
// video.
std::string MediaMeta::GetMimeTypeFromExtension(const char* extension, int& kind)
{
    if (extension) {
        for (const TextPair& row : kExtensionTable) {
            if (strcasecmp(row.key, extension) != 0)
                continue;
            // Rows outside the three media groups never match, so "pdf" ends in the octet-stream
            // fallback.
            int found = -1;
            if (StartsWith(row.value, "video"))
                found = DLNA_MEDIA_VIDEO;
            else if (StartsWith(row.value, "audio"))
                found = DLNA_MEDIA_AUDIO;
            else if (StartsWith(row.value, "image"))
                found = DLNA_MEDIA_IMAGE;
            if (found >= 0 && (kind == found || kind == DLNA_MEDIA_OTHER)) {
                kind = found;
                return row.value;
            }
        }
    }
    // Reached on a null extension, an unknown one, or one whose rows all belong to another kind;
    // kind is set back to the any-kind value in each case.
    kind = DLNA_MEDIA_OTHER;
    return "application/octet-stream";
}

// Decided by prefix alone, so every audio type, "audio/x-pcm" included, gives a music track; null
// or unmatched types give the plain item class.
std::string MediaMeta::GetUPnPClass(const char* mimeType)
{
    if (mimeType) {
        if (StartsWith(mimeType, "audio"))
            return "object.item.audioItem.musicTrack";
        if (StartsWith(mimeType, "video"))
            return "object.item.videoItem";
        if (StartsWith(mimeType, "image"))
            return "object.item.imageItem.photo";
    }
    return "object.item";
}

// Needs the exact MIME text apart from case: "VIDEO/MP4" finds the MPEG-4 row, but "video/mp4;
// x=1" finds none and gets "*".
std::string MediaMeta::GetDlnaExtension(const char* mimeType)
{
    if (mimeType) {
        for (const TextPair& row : kDlnaTable) {
            if (strcasecmp(row.key, mimeType) == 0)
                return row.value;
        }
    }
    return "*";
}
