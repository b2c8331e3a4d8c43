/*
 * Probes a media file through the MediaInfo C interface and keeps text fields of stream 0 of the
 * video, audio and image kinds, then judges whether those codecs are acceptable. The constructor
 * creates the library handle, Open fills the string members from it, and the number getters
 * convert their texts to long on every call. isCodecSupport compares the codec names, and the
 * video codec identifier, with fixed refusal lists. Close releases the opened file but keeps the
 * handle for another Open; only the destructor deletes it.
 */
#include "dlna/playback/CVideoInfo.h"

#include "dlna/playback/DLNAErrors.h"

#include <cstddef>
#include <cstdlib>
#include <MediaInfoDLL/MediaInfoDLL_Static.h>

namespace
{

// Video codecs renderers fail to decode, compared with case.
const wchar_t* const RestrictVFMTList[] = {L"DIV3", L"DIV4", L"DIV5", L"DIVX", L"divx", L"DX50", L"H.263"};
// Audio codecs refused; the library's later versions name AC3 "AC-3".
const wchar_t* const RestrictAFMTList[] = {L"AC3", L"AC-3"};

// Reads one field of stream 0 of the given kind; a null answer from the library becomes an empty
// string, so callers only ever test for emptiness.
std::wstring Get(void* handle, MediaInfo_stream_C kind, const wchar_t* name)
{
    const wchar_t* value = MediaInfo_Get(handle, kind, 0, name, MediaInfo_Info_Text, MediaInfo_Info_Name);
    return value ? std::wstring(value) : std::wstring();
}

// The stream's codec: the library's "Codec" field, or its "Format" where the
// library no longer fills "Codec".
std::wstring GetCodec(void* handle, MediaInfo_stream_C kind)
{
    std::wstring codec = Get(handle, kind, L"Codec");
    if (codec.empty())
        codec = Get(handle, kind, L"Format");
    return codec;
}

// Empty text gives 0 without calling wcstol; text without leading digits also gives 0, and "1500
// ms" gives 1500 because wcstol stops at the space.
long ToLong(const std::wstring& text)
{
    return text.empty() ? 0 : wcstol(text.c_str(), nullptr, 10);
}

// Exact, case-sensitive equality against each of the count entries, which is why both "DIVX" and
// "divx" are listed.
bool InList(const std::wstring& text, const wchar_t* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (text == list[i])
            return true;
    }
    return false;
}

} // namespace

// MediaInfo_New may give null; Open, Close and the destructor each test m_handle before using it.
CVideoInfo::CVideoInfo() : m_handle(MediaInfo_New()), m_imageHeight(0), m_imageWidth(0)
{
}

CVideoInfo::~CVideoInfo()
{
    if (m_handle)
        MediaInfo_Delete(m_handle);
}

int CVideoInfo::Open(const wchar_t* path)
{
    if (!path)
        return 0;
    // A null handle counts as a failed open, yet the file name below is still taken from the path.
    size_t opened = m_handle ? MediaInfo_Open(m_handle, path) : 0;
    std::wstring whole(path);
    // Only backslashes split the path: "C:\clips\a.avi" gives "a.avi", while a path with forward
    // slashes only is kept whole.
    size_t slash = whole.rfind(L'\\');
    m_fileName = slash == std::wstring::npos ? whole : whole.substr(slash + 1);
    if (!opened)
        return 0;

    m_fileExtension = Get(m_handle, MediaInfo_Stream_General, L"FileExtension");
    m_videoCodec = GetCodec(m_handle, MediaInfo_Stream_Video);
    m_videoCodecId = Get(m_handle, MediaInfo_Stream_Video, L"CodecID");
    m_audioCodec = GetCodec(m_handle, MediaInfo_Stream_Audio);
    m_imageFormat = GetCodec(m_handle, MediaInfo_Stream_Image);
    m_fileSize = Get(m_handle, MediaInfo_Stream_General, L"FileSize");
    m_duration = Get(m_handle, MediaInfo_Stream_General, L"Duration");
    // With an audio stream, its bit rate and duration replace the general duration; a video-only
    // file keeps the general duration and no bit rate, so GetBitRate gives 0.
    if (!m_audioCodec.empty()) {
        m_bitRate = Get(m_handle, MediaInfo_Stream_Audio, L"BitRate");
        m_duration = Get(m_handle, MediaInfo_Stream_Audio, L"Duration");
    }
    if (!m_videoCodec.empty() || !m_imageFormat.empty()) {
        // Video takes precedence over an image for the dimensions; only an image also keeps them
        // as integers.
        MediaInfo_stream_C kind = !m_videoCodec.empty() ? MediaInfo_Stream_Video : MediaInfo_Stream_Image;
        std::wstring width = Get(m_handle, kind, L"Width");
        std::wstring height = Get(m_handle, kind, L"Height");
        if (kind == MediaInfo_Stream_Image) {
            m_imageWidth = static_cast<int>(ToLong(width));
            m_imageHeight = static_cast<int>(ToLong(height));
        }
        // A side that the library reports as exactly "0" leaves the resolution empty, so "1920"
        // and "0" give no "1920x0".
        if (width != L"0" && height != L"0")
            m_resolution = width + L"x" + height;
    }
    return static_cast<int>(opened);
}

void CVideoInfo::Close()
{
    if (m_handle)
        MediaInfo_Close(m_handle);
}

std::wstring CVideoInfo::GetResolution() const
{
    if (m_videoCodec.empty() && m_imageFormat.empty())
        return std::wstring();
    return m_resolution;
}

long CVideoInfo::GetVideoDuration() const
{
    return ToLong(m_duration);
}

long CVideoInfo::GetFileSize() const
{
    return ToLong(m_fileSize);
}

long CVideoInfo::GetBitRate() const
{
    return ToLong(m_bitRate);
}

// Checks run in order: no stream of any kind, then a refused video codec name or identifier, then
// audio. A DivX file whose format reads "MPEG-4 Visual" but whose identifier is "DX50" is refused
// through the identifier; a file with no audio stream passes once its video passes.
int CVideoInfo::isCodecSupport() const
{
    if (m_videoCodec.empty() && m_audioCodec.empty() && m_imageFormat.empty())
        return DLNA_ERR_VIDEO_CODEC;
    // Element count of the array, computed from its byte size.
    const size_t videoCount = sizeof RestrictVFMTList / sizeof RestrictVFMTList[0];
    if (InList(m_videoCodec, RestrictVFMTList, videoCount) || InList(m_videoCodecId, RestrictVFMTList, videoCount))
        return DLNA_ERR_VIDEO_CODEC;
    if (m_audioCodec.empty())
        return DLNA_OK;
    if (InList(m_audioCodec, RestrictAFMTList, sizeof RestrictAFMTList / sizeof RestrictAFMTList[0]))
        return DLNA_ERR_AUDIO_CODEC;
    return DLNA_OK;
}
