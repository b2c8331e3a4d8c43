/*
 * Declares the string constants that name compositor methods and notifications and the keys of
 * their parameters, split between the names of version 1.0 and the names version 1.1 adds. Neither
 * struct has instances, state or behaviour. Each member is a static const std::string that code on
 * both sides of a connection reads to build outgoing messages and to match incoming ones.
 * CompositorVocabularyV1_1 does not derive from CompositorVocabulary, so a class that needs both
 * sets must derive from each struct or name each one. Changing any text changes what goes on the
 * wire and breaks agreement with a peer that still uses the old text.
 */
#pragma once

#include <string>

namespace unifiedprotocol
{

// Wire names of compositor version 1.0. Both roles derive from this, so
// CompositorModuleClient::SHARESOURCE_METHOD and
// CompositorModuleServer::SHARESOURCE_METHOD are one text.
struct CompositorVocabulary
{
    // Names of the requests and notifications. The groups below are the keys used inside their
    // params.
    static const std::string SHARESOURCE_METHOD;
    static const std::string UNSHARESOURCE_METHOD;
    static const std::string SETUP_SOURCE_METHOD;
    static const std::string REPLACESOURCE_METHOD;
    static const std::string SHOWRESOURCE_METHOD;
    static const std::string SENDER_NOTIFICATION_METHOD;
    static const std::string RECEIVER_NOTIFICATION_METHOD;
    static const std::string SOURCES_UNSHARED_NOTIFICATION_METHOD;
    static const std::string REQUESTSOURCE_METHOD;
    static const std::string REQUESTSETUP_SOURCE_METHOD;

    // Parameter keys for the methods above, each named after the request it goes with.
    static const std::string SOURCE_ID;
    static const std::string SHARED_SOURCE_ID;
    static const std::string SHARED_SOURCE_STATE;
    static const std::string SHARESOURCE_LAYOUT_OPTION;
    static const std::string RESOURCE_ID;
    static const std::string SHOWRESOURCE_TRANSITION;
    static const std::string SETUPSOURCE_WIDTH;
    static const std::string SETUPSOURCE_HEIGHT;
    static const std::string SETUPSOURCE_HORPADDING;
    static const std::string SETUPSOURCE_VERPADDING;
    static const std::string SETUPSOURCE_ENCRYPTIONTYPE;

    // Keys of the sender notification's params. The SENDER_NOTIF_ prefix keeps them apart from the
    // receiver keys that follow.
    static const std::string SENDER_NOTIF_SOURCES;
    static const std::string SENDER_NOTIF_ID;
    static const std::string SENDER_NOTIF_NAME;
    static const std::string SENDER_NOTIF_PRIMARY;
    static const std::string SENDER_NOTIF_INTERACTIVE;
    static const std::string SENDER_NOTIF_TYPE;
    static const std::string SENDER_NOTIF_HOR_RESOLUTION;
    static const std::string SENDER_NOTIF_VER_RESOLUTION;

    // Keys of the receiver notification's params. The DISPLAY_ and DISPLAY_SOURCE_ prefixes set
    // apart the keys used per display and per source on a display.
    static const std::string RECEIVER_NOTIF_CAN_PLAY_AUDIO;
    static const std::string RECEIVER_NOTIF_CAN_REPLACE_SOURCE;
    static const std::string RECEIVER_NOTIF_CAN_ROTATE_SOURCE;
    static const std::string RECEIVER_NOTIF_MAXIMUM_FPS;
    static const std::string RECEIVER_NOTIF_MEDIA_PORT;
    static const std::string RECEIVER_NOTIF_SOURCETYPES;
    static const std::string RECEIVER_NOTIF_LAYOUT_OPTIONS;
    static const std::string RECEIVER_NOTIF_TRANSITIONS;
    static const std::string RECEIVER_NOTIF_ENCRYPTIONS;
    static const std::string RECEIVER_NOTIF_ENCRYPTION_TYPE;
    static const std::string RECEIVER_NOTIF_ENCRYPTION_KEY;
    static const std::string RECEIVER_NOTIF_AUTHENTICATION_KEY;
    static const std::string RECEIVER_NOTIF_DISPLAYS;
    static const std::string RECEIVER_NOTIF_DISPLAY_ID;
    static const std::string RECEIVER_NOTIF_DISPLAY_NAME;
    static const std::string RECEIVER_NOTIF_DISPLAY_POSITIONX;
    static const std::string RECEIVER_NOTIF_DISPLAY_POSITIONY;
    static const std::string RECEIVER_NOTIF_DISPLAY_WIDTH;
    static const std::string RECEIVER_NOTIF_DISPLAY_HEIGHT;
    static const std::string RECEIVER_NOTIF_DISPLAY_SOURCES;
    static const std::string RECEIVER_NOTIF_DISPLAY_SHARED_SOURCE_ID;
    static const std::string RECEIVER_NOTIF_DISPLAY_SOURCE_ID;
    static const std::string RECEIVER_NOTIF_DISPLAY_SOURCE_PRODUCER;
    static const std::string RECEIVER_NOTIF_DISPLAY_SOURCE_POSITIONX;
    static const std::string RECEIVER_NOTIF_DISPLAY_SOURCE_POSITIONY;
    static const std::string RECEIVER_NOTIF_DISPLAY_SOURCE_WIDTH;
    static const std::string RECEIVER_NOTIF_DISPLAY_SOURCE_HEIGHT;

    // Keys of the sources-unshared notification's params.
    static const std::string SOURCES_UNSHARED_NOTIF_SHARED_SOURCES_ID;
    static const std::string SOURCES_UNSHARED_NOTIF_REASON;
};

// Wire names added by compositor version 1.1.
struct CompositorVocabularyV1_1
{
    // Each 1.1 notification or method name comes first and is followed by the keys of its params.
    static const std::string SOURCE_LAYOUT_NOTIFICATION_METHOD;
    static const std::string SOURCE_LAYOUT_NOTIF_SHARED_SOURCES_ID;
    static const std::string SOURCE_LAYOUT_NOTIF_SHARED_LAYOUT;
    static const std::string SOURCE_STATE_NOTIFICATION;
    static const std::string SOURCE_STATE_NOTIF_SOURCE_ID;
    static const std::string SOURCE_STATE_NOTIF_SOURCE_STATE;
    static const std::string REGISTER_SOURCE_FOR_THUMBNAILS_METHOD;
    static const std::string REGISTER_SOURCE_FOR_THUMBNAILS_SOURCE_ID;
    static const std::string REGISTER_SOURCE_FOR_THUMBNAILS_HOR_RESOLUTION;
    static const std::string REGISTER_SOURCE_FOR_THUMBNAILS_VER_RESOLUTION;
    static const std::string REGISTER_SOURCE_FOR_THUMBNAILS_TIME_INTERVAL;
    static const std::string REGISTER_SOURCE_FOR_THUMBNAILS_MIME_TYPE;
    static const std::string UN_REGISTER_SOURCE_FOR_THUMBNAILS_METHOD;
    static const std::string UN_REGISTER_SOURCE_FOR_THUMBNAILS_SOURCE_ID;
    static const std::string THUMBNAIL_NOTIFICATION_METHOD;
    static const std::string THUMBNAIL_NOTIF_SOURCES_ID;
    static const std::string THUMBNAIL_NOTIF_HOR_RESOLUTION;
    static const std::string THUMBNAIL_NOTIF_VER_RESOLUTION;
    static const std::string THUMBNAIL_NOTIF_MIME_TYPE;
};

} // namespace unifiedprotocol
