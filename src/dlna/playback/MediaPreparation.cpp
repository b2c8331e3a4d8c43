/*
 * Turns a media file into what a renderer is sent. DLNAProbeAndCheck opens the file through
 * CVideoInfo, rejects unsupported codecs and frames that are too large, and fills a
 * MediaPreparation. DLNABuildMetadata then turns that record and the served URI into one DIDL-Lite
 * item, taking the MIME type, class and DLNA parameters from MediaMeta. The probe must run first,
 * because the builder reads the extension, kind, duration, size, bit rate and resolution it
 * stored. DLNACompareFileSize compares the size written into the metadata with a given one.
 */
#include "dlna/playback/MediaPreparation.h"

#include "dlna/playback/CVideoInfo.h"
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNALog.h"
#include "dlna/playback/DLNAUtils.h"
#include "dlna/playback/MediaMeta.h"
#include "dlna/upnp/ILibParsers.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

const char didlHeader[] = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                          "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                          "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
const char didlFooter[] = "</DIDL-Lite>";
const char kItemStart[] = "<item id=\"/external/media/3343\" parentID=\"/external/media/\" restricted=\"1\">";
const char kTitle[] = "Unknown Title";
const char kAudioTags[] = "<dc:creator>Unknown Artist</dc:creator><upnp:artist>Unknown Artist</upnp:artist>"
                          "<upnp:album>Unknown Album</upnp:album>";
const char kOtherTags[] =
    "<dc:creator>Unknown Artist</dc:creator><upnp:artist>Unknown Artist</upnp:artist>"
    "<upnp:albumArtURI>Unknown Album URI</upnp:albumArtURI><upnp:album>Unknown Album</upnp:album>";
// Announced for media whose length is unknown.
const char kUnknownDuration[] = "59:59:59";

// The buffer is sized by ILibXmlEscapeLength plus one byte for the terminator ILibXmlEscape
// writes, then cut to the length ILibXmlEscape returns.
std::string XmlEscape(const std::string& text)
{
    std::string out(static_cast<size_t>(ILibXmlEscapeLength(text.c_str())) + 1, '\0');
    out.resize(static_cast<size_t>(ILibXmlEscape(&out[0], text.c_str())));
    return out;
}

// Allows four bytes per wide character plus a terminator; a nonzero result from WideCharToChar
// yields an empty string instead of a partial one.
std::string Narrow(const std::wstring& text)
{
    std::vector<char> buffer(text.size() * 4 + 1);
    if (WideCharToChar(text.c_str(), buffer.data(), buffer.size()) != 0)
        return std::string();
    return buffer.data();
}

} // namespace

std::string DLNADurationText(int seconds)
{
    // Negative input is shown as zero; for example, 3725 gives "01:02:05".
    if (seconds < 0)
        seconds = 0;
    return TimeFormatConverterS2M(static_cast<unsigned int>(seconds));
}

int DLNAProbeAndCheck(const wchar_t* path, MediaPreparation& media, unsigned int instance)
{
    media.mediaKind = DLNA_MEDIA_OTHER;
    DLNA_LOG("======== Support MEDIAINFO Library by ID: %d ========", instance);
    CVideoInfo info;
    info.Open(path);
    info.Close();
    int check = info.isCodecSupport();
    // An audio-codec failure is passed on unchanged; every other failure is reported as a
    // video-codec one.
    if (check == DLNA_ERR_AUDIO_CODEC) {
        DLNA_LOG("======== The audio codec is unsupport by ID: %d ========", instance);
        return check;
    }
    if (check != DLNA_OK) {
        DLNA_LOG("======== The video codec is unsupport by ID: %d ========", instance);
        return DLNA_ERR_VIDEO_CODEC;
    }
    // Video takes precedence over audio, and a file with neither is treated as an image.
    if (info.isSupportVideo())
        media.mediaKind = DLNA_MEDIA_VIDEO;
    else if (info.isSupportAudio())
        media.mediaKind = DLNA_MEDIA_AUDIO;
    else
        media.mediaKind = DLNA_MEDIA_IMAGE;

    media.storedMetadata.clear();
    media.fileName.clear();
    media.resolution.clear();
    media.extension.clear();
    DLNA_LOG("======== CVideoInfo library is loding by ID: %d ========", instance);
    media.duration = static_cast<int>(info.GetVideoDuration() / 1000);
    media.fileSize = info.GetFileSize();
    media.fileName = Narrow(info.GetFileName());
    media.extension = Narrow(info.GetFileExtension());
    if (media.mediaKind == DLNA_MEDIA_VIDEO || media.mediaKind == DLNA_MEDIA_IMAGE)
        media.resolution = Narrow(info.GetResolution());
    if (media.mediaKind == DLNA_MEDIA_AUDIO)
        media.bitRate = info.GetBitRate();
    // Fallback from size and bit rate, used only when the bit rate is positive, so there is no
    // division by zero. Example: 4,000,000 bytes at 128,000 bit/s give 32,000,000 / 128,000 = 250
    // seconds.
    if (media.duration == 0 && media.mediaKind != DLNA_MEDIA_IMAGE && media.bitRate > 0)
        media.duration = static_cast<int>(media.fileSize * 8 / media.bitRate);

    if (!media.resolution.empty()) {
        size_t x = media.resolution.find('x');
        int64_t width = atoll(media.resolution.substr(0, x).c_str());
        // "1280x720" gives 1280 and 720; text without an 'x' is read whole as the width, with a
        // height of 0.
        int64_t height = x == std::string::npos ? 0 : atoll(media.resolution.substr(x + 1).c_str());
        bool bmp = media.fileName.find(".bmp") != std::string::npos || media.fileName.find(".BMP") != std::string::npos;
        // The limit is inclusive: 2560x2048 is exactly 5,242,880 pixels and passes.
        if (media.mediaKind == DLNA_MEDIA_IMAGE && bmp && width * height > DLNA_MAX_BMP_PIXELS) {
            DLNA_LOG("======== The image resolution is over limit, this would cause the decoder init failed by ID: %d "
                     "========",
                     instance);
            return DLNA_ERR_RESOLUTION;
        }
        // Each side is checked on its own, so a 1080x1920 portrait video fails on its height.
        if (media.mediaKind == DLNA_MEDIA_VIDEO && (width > DLNA_MAX_VIDEO_WIDTH || height > DLNA_MAX_VIDEO_HEIGHT)) {
            DLNA_LOG("======== The video resolution is over limit, this would cause the decoder init failed by ID: %d "
                     "========",
                     instance);
            return DLNA_ERR_RESOLUTION;
        }
    }
    // Runs after the resolution checks, so a rejected file still has a duration of 0 while its
    // other fields are already filled.
    if (media.duration == 0 && media.mediaKind != DLNA_MEDIA_IMAGE)
        media.duration = DLNA_NO_DURATION;
    return DLNA_OK;
}

std::string DLNABuildMetadata(const std::string& uri, MediaPreparation& media)
{
    // GetMimeType may change mediaKind, so image is computed after this call, and the class, tags
    // and attributes follow the kind of the MIME type found.
    std::string mime = MediaMeta::GetMimeType(media.extension.c_str(), media.mediaKind);
    const bool image = media.mediaKind == DLNA_MEDIA_IMAGE;
    std::string text = didlHeader;
    text += kItemStart;
    text += "<upnp:class>" + XmlEscape(MediaMeta::GetUPnPClass(mime.c_str())) + "</upnp:class>";
    text += "<dc:title>" + XmlEscape(kTitle) + "</dc:title>";
    text += media.mediaKind == DLNA_MEDIA_AUDIO ? kAudioTags : kOtherTags;

    std::string attributes;
    if (!image) {
        // Both 0 and DLNA_NO_DURATION are announced as kUnknownDuration; 250 seconds would give
        // "00:04:10".
        bool known = media.duration > 0 && media.duration != DLNA_NO_DURATION;
        attributes +=
            " duration=\"" + (known ? DLNADurationText(media.duration) : std::string(kUnknownDuration)) + "\"";
    }
    if (media.fileSize > 0)
        attributes += " size=\"" + std::to_string(media.fileSize) + "\"";
    if (!image && media.bitRate > 0)
        attributes += " bitrate=\"" + std::to_string(media.bitRate) + "\"";
    if (!media.resolution.empty())
        attributes += " resolution=\"" + XmlEscape(media.resolution) + "\"";
    // Example: a "video/mp4" file gets "http-get:*:video/mp4:" followed by its DLNA row, while a
    // type with no row ends in ":*".
    text += "<res protocolInfo=\"http-get:*:" + XmlEscape(mime) + ":" +
        XmlEscape(MediaMeta::GetDlnaExtension(mime.c_str())) + "\"" + attributes + ">" + XmlEscape(uri) + "</res>";
    text += "</item>";
    text += didlFooter;
    return text;
}

int DLNACompareFileSize(const std::string& metadata, int64_t fileSize)
{
    if (metadata.empty())
        return 0;
    // Only the first "size=" is read, with one optional quote skipped; without it the recorded
    // size is 0, which equals only a fileSize of 0.
    size_t at = metadata.find("size=");
    int64_t recorded = 0;
    if (at != std::string::npos) {
        size_t start = at + 5;
        if (start < metadata.size() && metadata[start] == '"')
            ++start;
        recorded = atoll(metadata.c_str() + start);
    }
    return recorded == fileSize ? 0 : 1;
}
