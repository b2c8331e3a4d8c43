#pragma once

// Numberings of the mirroring SDK that the sending pipeline carries in its
// frame records. They live here, at the bottom layer, so that the frame queue
// and the SDK share one definition. Values travel on the wire and in JSON:
// never renumber them.

namespace Reflexon2
{

enum VIDEO_CODEC_FORMAT : int {
    VIDEO_CODEC_ANY = 0,
    VIDEO_CODEC_JPEG = 4,
    VIDEO_CODEC_H264 = 7,
    VIDEO_CODEC_OTHER = 8,
    VIDEO_CODEC_IMAGE2 = 100,
};

enum AUDIO_CODEC_FORMAT : int {
    AUDIO_CODEC_PCM = 100,
};

enum FRAME_TYPE : int {
    FRAME_TYPE_NONE = 0,
    FRAME_TYPE_KEY = 1,
    FRAME_TYPE_B = 2,
    FRAME_TYPE_P = 3,
    FRAME_TYPE_THUMBNAIL = 10,
};

} // namespace Reflexon2
