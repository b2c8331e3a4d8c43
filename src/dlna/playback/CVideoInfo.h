#pragma once

#include <string>

// What a media file holds, asked of the media-information library: the
// codecs of its first video, audio and image streams, resolution, duration,
// size and audio bit rate. Each probe has its own library handle.
class CVideoInfo
{
public:
    CVideoInfo();
    ~CVideoInfo();

    CVideoInfo(const CVideoInfo&) = delete;
    CVideoInfo& operator=(const CVideoInfo&) = delete;

    // Non-zero when the library opened the file.
    int Open(const wchar_t* path);
    void Close();

    std::wstring GetFileName() const { return m_fileName; }
    std::wstring GetFileTitle() const { return m_fileTitle; }
    std::wstring GetVideoCodec() const { return m_videoCodec; }
    std::wstring GetAudioCodec() const { return m_audioCodec; }
    std::wstring GetFileExtension() const { return m_fileExtension; }
    // Empty when neither a video codec nor an image format is known.
    std::wstring GetResolution() const;
    // Milliseconds, bytes and bits per second; 0 when unknown. 64-bit, so
    // files beyond 2 GiB keep their size.
    long GetVideoDuration() const;
    long GetFileSize() const;
    long GetBitRate() const;

    bool isSupportVideo() const { return !m_videoCodec.empty(); }
    bool isSupportAudio() const { return !m_audioCodec.empty(); }
    bool isSupportImage() const { return !m_imageFormat.empty(); }
    // 0, -6528906 (no stream or a refused video codec) or -6528907 (AC3 sound).
    int isCodecSupport() const;

private:
    void* m_handle;
    std::wstring m_fileName;
    std::wstring m_videoCodec;
    std::wstring m_audioCodec;
    std::wstring m_imageFormat;
    std::wstring m_resolution;
    std::wstring m_fileTitle;
    std::wstring m_fileExtension;
    std::wstring m_duration;
    std::wstring m_fileSize;
    std::wstring m_bitRate;
    int m_imageHeight;
    int m_imageWidth;
    // Codec identifiers of the container (a DivX stream reads "MPEG-4
    // Visual" as its format but keeps its four-character code here).
    std::wstring m_videoCodecId;
};
