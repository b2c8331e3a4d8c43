/*
 * Defines how a Resource takes or leaves its byte buffer, and the JSON member and method names
 * both sides use.
 */
#include "unifiedprotocol/resource/ResourceParams.h"

namespace unifiedprotocol
{

// Takes over bytes: remainingSize starts at the full size, and ownsData makes the destructor free
// them with delete[].
Resource::Resource(const AddResourceParams& params, char* bytes, unsigned size, void* userContext)
    : AddResourceParams(params), data(bytes), totalSize(size), context(userContext), remainingSize(size), ownsData(true)
{
}

// Leaves data null and ownsData false, so the destructor frees nothing.
Resource::Resource(const AddResourceParams& params, unsigned size, void* userContext)
    : AddResourceParams(params), totalSize(size), context(userContext), remainingSize(size)
{
}

Resource::~Resource()
{
    // A buffer the record does not own is left to whoever supplied it.
    if (ownsData)
        delete[] data;
}

const std::string ResourceWire::ADD_RESOURCE_METHOD = "resource.addResource";
const std::string ResourceWire::RESOURCE_ID = "resourceID";
const std::string ResourceWire::ADD_RESOURCE_DESCRIPTION = "description";
const std::string ResourceWire::ADD_RESOURCE_MIMETYPE = "mimeType";
const std::string ResourceWire::ADD_RESOURCE_TOTALSIZE = "totalSize";
const std::string ResourceWire::ADD_RESOURCE_NROFSEGMENTS = "nrOfSegments";
const std::string ResourceWire::ADD_RESOURCE_SEGMENT = "segment";
const std::string ResourceWire::REMOVE_RESOURCE_METHOD = "resource.removeResource";
const std::string ResourceWire::REMOVE_ALLRESOURCES_METHOD = "resource.removeAllResources";
const std::string ResourceWire::RESOURCES_NOTIFICATION_METHOD = "resource.resourcesNotification";
const std::string ResourceWire::RESOURCES_NOTIF_MAX_SIZE_TOTAL = "maxSizeTotal";
const std::string ResourceWire::RESOURCES_NOTIF_MAX_SIZE_SEGMENT = "maxSizeSegment";
const std::string ResourceWire::RESOURCES_NOTIF_SUPPORTED_MIME_TYPES = "supportedMimeTypes";
const std::string ResourceWire::RESOURCE_REMOVED_NOTIFICATION_METHOD = "resource.resourceRemovedNotification";
const std::string ResourceWire::RESOURCES_ID = "resourcesID";
const std::string ResourceWire::RESOURCE_REMOVED_NOTIFICATION_REASON = "reason";
const std::string ResourceWire::RESOURCE_ADDITION_FAILED_REASON = "resourceAdditionFailed";
// Out-of-class definition of the constant initialised in the class, needed when it is odr-used,
// for example when it is bound to a reference.
const std::uint32_t ResourceWire::MAX_SEGMENT_SIZE;

} // namespace unifiedprotocol
