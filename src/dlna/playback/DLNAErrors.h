#pragma once

// Result codes of DLNA playback; the common error handler holds their texts.
constexpr int DLNA_OK = 0;
constexpr int DLNA_ERR_CONNECT_FAILED = -1;
constexpr int DLNA_ERR_PWS_INIT = -6528501;
constexpr int DLNA_ERR_PWS_SHUTDOWN = -6528502;
constexpr int DLNA_ERR_PWS_REGISTER = -6528503;
constexpr int DLNA_ERR_PWS_DEREGISTER = -6528504;
constexpr int DLNA_ERR_PWS_NOT_RUNNING = -6528505;
constexpr int DLNA_ERR_PWS_MULTIPLE = -6528506;
constexpr int DLNA_ERR_PWS_LOAD = -6528507;
constexpr int DLNA_ERR_PWST_DISABLED = -6528603;
constexpr int DLNA_ERR_ACTION_FAILED = -6528901;
constexpr int DLNA_ERR_ACTION_TIMEOUT = -6528902;
constexpr int DLNA_ERR_NO_DEVICE = -6528903;
constexpr int DLNA_ERR_UNSUPPORTED_ACTION = -6528904;
constexpr int DLNA_ERR_BUSY = -6528905;
constexpr int DLNA_ERR_VIDEO_CODEC = -6528906;
constexpr int DLNA_ERR_AUDIO_CODEC = -6528907;
constexpr int DLNA_ERR_RESOLUTION = -6528909;

// Media kinds: what a file holds, and 3 for "any" when asking for a MIME type.
constexpr int DLNA_MEDIA_VIDEO = 0;
constexpr int DLNA_MEDIA_AUDIO = 1;
constexpr int DLNA_MEDIA_IMAGE = 2;
constexpr int DLNA_MEDIA_OTHER = 3;
