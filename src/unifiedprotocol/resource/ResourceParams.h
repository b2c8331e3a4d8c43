#pragma once

#include "common/unifiedprotocol/MimeTypes.h"
#include "common/unifiedprotocol/ReplyMessage.h"

#include <cstdint>
#include <set>
#include <string>

namespace unifiedprotocol
{

// The receiver's limits; 0 means not announced.
struct ResourceBufferingCapability
{
    std::uint32_t maxSizeTotal = 0;
    std::uint32_t maxSizeSegment = 0;
    std::set<MimeTypes> supportedMimeTypes;
};

struct AddResourceParams
{
    std::string resourceID;
    std::string description;
    std::string mimeType;
};

// One resource while it is sent or received. Owned by the module that made it;
// releases its bytes when ownsData is set.
struct Resource : AddResourceParams
{
    Resource() = default;
    // Takes over data, which must come from array new.
    Resource(const AddResourceParams& params, char* bytes, unsigned size, void* userContext);
    // Without bytes: the sender's listener supplies them per segment.
    Resource(const AddResourceParams& params, unsigned size, void* userContext);
    ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    char* data = nullptr;
    std::uint32_t totalSize = 0;
    void* context = nullptr;
    std::uint32_t remainingSize = 0;
    std::uint32_t nrOfSegments = 0;
    std::uint32_t segment = 0;
    bool ownsData = false;
};

struct AddResourceReplyParams : ReplyMessage
{
    std::string resourceID;
};

struct ResourceRemovedNotification
{
    std::set<std::string> resourcesID;
    std::string reason;
};

// Wire names shared by both roles.
struct ResourceWire
{
    static const std::string ADD_RESOURCE_METHOD;
    static const std::string RESOURCE_ID;
    static const std::string ADD_RESOURCE_DESCRIPTION;
    static const std::string ADD_RESOURCE_MIMETYPE;
    static const std::string ADD_RESOURCE_TOTALSIZE;
    static const std::string ADD_RESOURCE_NROFSEGMENTS;
    static const std::string ADD_RESOURCE_SEGMENT;
    static const std::string REMOVE_RESOURCE_METHOD;
    static const std::string REMOVE_ALLRESOURCES_METHOD;
    static const std::string RESOURCES_NOTIFICATION_METHOD;
    static const std::string RESOURCES_NOTIF_MAX_SIZE_TOTAL;
    static const std::string RESOURCES_NOTIF_MAX_SIZE_SEGMENT;
    static const std::string RESOURCES_NOTIF_SUPPORTED_MIME_TYPES;
    static const std::string RESOURCE_REMOVED_NOTIFICATION_METHOD;
    static const std::string RESOURCES_ID;
    static const std::string RESOURCE_REMOVED_NOTIFICATION_REASON;
    // The reason that marks uploads given up before they were complete.
    static const std::string RESOURCE_ADDITION_FAILED_REASON;
    // Largest segment either side accepts.
    static const std::uint32_t MAX_SEGMENT_SIZE = 1048576;
};

} // namespace unifiedprotocol
