#pragma once

#include <cstdint>
#include <string>

// What the controller knows of the medium it hands to the renderer: the
// figures the probe found (or the engine set) and the texts built from them.
struct MediaPreparation
{
    int mediaKind = 0;
    // Seconds; 99999 when neither the probe nor the bit rate gave one.
    int duration = 0;
    // Bytes, 64-bit: files beyond 2 GiB keep their size.
    int64_t fileSize = 0;
    // Bits per second.
    int64_t bitRate = 0;
    std::string resolution;
    std::string fileName;
    std::string extension;
    std::string storedMetadata;
};

// Duration for media without one.
constexpr int DLNA_NO_DURATION = 99999;
// Largest frame a renderer's video decoder starts with.
constexpr int DLNA_MAX_VIDEO_WIDTH = 1920;
constexpr int DLNA_MAX_VIDEO_HEIGHT = 1080;
// Largest BMP picture (in pixels) a renderer decodes.
constexpr int64_t DLNA_MAX_BMP_PIXELS = 5242880;

// Probe and check: fills `media` from the file and applies the renderer
// rules. 0, -6528906, -6528907 or -6528909. `instance` names the controller
// in the log.
int DLNAProbeAndCheck(const wchar_t* path, MediaPreparation& media, unsigned int instance);

// The DIDL-Lite item sent with the URL; every inserted value is escaped.
// May change media.mediaKind to the kind of the MIME type found.
std::string DLNABuildMetadata(const std::string& uri, MediaPreparation& media);

// "%02d:%02d:%02d" of seconds, hours unbounded.
std::string DLNADurationText(int seconds);

// 0 when the file size recorded in the metadata equals `fileSize` (or there is
// no metadata), 1 when it differs.
int DLNACompareFileSize(const std::string& metadata, int64_t fileSize);
