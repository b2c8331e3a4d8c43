// The module-error family: each class composes its fixed wording.
#include "common/unifiedprotocol/DependentModuleNotConfiguredError.h"
#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonRpcIdConversionError.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ModeratorAlreadyExistsError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "common/unifiedprotocol/PointerAttachedtoSourceError.h"
#include "common/unifiedprotocol/ResourceBufferError.h"
#include "common/unifiedprotocol/ResourceBufferingParametersError.h"

namespace unifiedprotocol
{

namespace
{
// The empty details that every shorter constructor forwards, so appendDetails returns the fixed
// wording alone; one shared object spares a temporary string per throw.
const std::string kNoDetails;
}

// Receives the already composed message; subclasses build it with their static buildErrorMessage
// inside the member initializer, before any of their own fields exist.
ModuleError::ModuleError(ProtocolModule module, const std::string& message, const char* file, const char* function,
                         int line)
    : Exception(message, file, function, line), m_module(module)
{
}

ModuleError::~ModuleError() = default;

// Takes the message by value and appends in place. Example: "Moderator already exists" with
// details "second call" gives "Moderator already exists. second call"; with empty details the
// wording comes back unchanged, with no trailing period.
std::string ModuleError::appendDetails(std::string message, const std::string& details)
{
    if (!details.empty()) {
        message += ". ";
        message += details;
    }
    return message;
}

// --- DependentModuleNotConfiguredError

DependentModuleNotConfiguredError::DependentModuleNotConfiguredError(ProtocolModule module,
                                                                     ProtocolModule dependentModule, const char* file,
                                                                     const char* function, int line)
    : DependentModuleNotConfiguredError(module, dependentModule, kNoDetails, file, function, line)
{
}

// The full constructor: the shorter one forwards here with kNoDetails, and the dependent module is
// stored only after the base has its message.
DependentModuleNotConfiguredError::DependentModuleNotConfiguredError(ProtocolModule module,
                                                                     ProtocolModule dependentModule,
                                                                     const std::string& details, const char* file,
                                                                     const char* function, int line)
    : ModuleError(module, buildErrorMessage(module, dependentModule, details), file, function, line),
      m_dependentModule(dependentModule)
{
}

DependentModuleNotConfiguredError::~DependentModuleNotConfiguredError() = default;

// Both modules are unnamed parameters, so the text never names either; they are reachable only
// through getModule and the stored dependent module.
std::string DependentModuleNotConfiguredError::buildErrorMessage(ProtocolModule, ProtocolModule,
                                                                 const std::string& details)
{
    // The text is the same whatever modules are passed; only details vary it. Example: details
    // "audio" give "Dependent module is not configured. audio".
    return appendDetails("Dependent module is not configured", details);
}

// --- InvalidOperationError

InvalidOperationError::InvalidOperationError(ProtocolModule module, const std::string& operation, const char* file,
                                             const char* function, int line)
    : InvalidOperationError(module, operation, kNoDetails, file, function, line)
{
}

// Keeps the operation name as a field as well as putting it into the message.
InvalidOperationError::InvalidOperationError(ProtocolModule module, const std::string& operation,
                                             const std::string& details, const char* file, const char* function,
                                             int line)
    : ModuleError(module, buildErrorMessage(module, operation, details), file, function, line), m_operation(operation)
{
}

InvalidOperationError::~InvalidOperationError() = default;

std::string InvalidOperationError::buildErrorMessage(ProtocolModule, const std::string& operation,
                                                     const std::string& details)
{
    // Example: operation "stop" with no details gives "Invalid operation: stop performed"; an
    // empty operation leaves two spaces between the words.
    return appendDetails("Invalid operation: " + operation + " performed", details);
}

// --- InvalidParameterError

InvalidParameterError::InvalidParameterError(ProtocolModule module, const std::string& parameterName,
                                             const std::string& value, const char* file, const char* function, int line)
    : InvalidParameterError(module, parameterName, value, kNoDetails, file, function, line)
{
}

// Stores the parameter name and value as given; the value is text, so numbers must be formatted by
// the caller before throwing.
InvalidParameterError::InvalidParameterError(ProtocolModule module, const std::string& parameterName,
                                             const std::string& value, const std::string& details, const char* file,
                                             const char* function, int line)
    : ModuleError(module, buildErrorMessage(module, parameterName, value, details), file, function, line),
      m_parameterName(parameterName), m_value(value)
{
}

InvalidParameterError::~InvalidParameterError() = default;

std::string InvalidParameterError::buildErrorMessage(ProtocolModule, const std::string& parameterName,
                                                     const std::string& value, const std::string& details)
{
    // Example: parameter "port" with value "-1" gives "Received wrong value for parameter: port,
    // value: -1", then ". " and the details if there are any.
    return appendDetails("Received wrong value for parameter: " + parameterName + ", value: " + value, details);
}

// --- JsonError

JsonError::JsonError(ProtocolModule module, const std::string& message, const char* file, const char* function,
                     int line)
    : ModuleError(module, buildErrorMessage(module, message), file, function, line)
{
}

JsonError::~JsonError() = default;

// The module argument is ignored, and the caller's message passes through unchanged.
std::string JsonError::buildErrorMessage(ProtocolModule, const std::string& message)
{
    // No details are joined here, so a JsonError never gets the ". " separator.
    return message;
}

// --- ListenerNotConfiguredError

ListenerNotConfiguredError::ListenerNotConfiguredError(ProtocolModule module, const char* file, const char* function,
                                                       int line)
    : ListenerNotConfiguredError(module, kNoDetails, file, function, line)
{
}

// Carries no field beyond the module; everything else is in the message.
ListenerNotConfiguredError::ListenerNotConfiguredError(ProtocolModule module, const std::string& details,
                                                       const char* file, const char* function, int line)
    : ModuleError(module, buildErrorMessage(module, details), file, function, line)
{
}

ListenerNotConfiguredError::~ListenerNotConfiguredError() = default;

// The module parameter is unnamed, so the text never says which module lacks a listener.
std::string ListenerNotConfiguredError::buildErrorMessage(ProtocolModule, const std::string& details)
{
    // Example: details "no callback" give "Listener is not configured for the module. no
    // callback".
    return appendDetails("Listener is not configured for the module", details);
}

// --- ModeratorAlreadyExistsError

ModeratorAlreadyExistsError::ModeratorAlreadyExistsError(ProtocolModule module, const char* file, const char* function,
                                                         int line)
    : ModeratorAlreadyExistsError(module, kNoDetails, file, function, line)
{
}

// Same shape as ListenerNotConfiguredError: only the module and the message are kept.
ModeratorAlreadyExistsError::ModeratorAlreadyExistsError(ProtocolModule module, const std::string& details,
                                                         const char* file, const char* function, int line)
    : ModuleError(module, buildErrorMessage(module, details), file, function, line)
{
}

ModeratorAlreadyExistsError::~ModeratorAlreadyExistsError() = default;

// As with the listener error, the module is left out of the text; only details vary it.
std::string ModeratorAlreadyExistsError::buildErrorMessage(ProtocolModule, const std::string& details)
{
    return appendDetails("Moderator already exists", details);
}

// --- ParameterNotConfiguredError

ParameterNotConfiguredError::ParameterNotConfiguredError(ProtocolModule module, const std::string& parameterName,
                                                         const char* file, const char* function, int line)
    : ParameterNotConfiguredError(module, parameterName, kNoDetails, file, function, line)
{
}

ParameterNotConfiguredError::ParameterNotConfiguredError(ProtocolModule module, const std::string& parameterName,
                                                         const std::string& details, const char* file,
                                                         const char* function, int line)
    : ModuleError(module, buildErrorMessage(module, parameterName, details), file, function, line),
      m_parameterName(parameterName)
{
}

ParameterNotConfiguredError::~ParameterNotConfiguredError() = default;

// The module is unnamed here as well; the parameter name is the only variable part besides the
// details.
std::string ParameterNotConfiguredError::buildErrorMessage(ProtocolModule, const std::string& parameterName,
                                                           const std::string& details)
{
    // Example: parameter "timeout" gives "Mandatory parameter: timeout is not configured".
    return appendDetails("Mandatory parameter: " + parameterName + " is not configured", details);
}

// --- PointerAttachedtoSourceError

PointerAttachedtoSourceError::PointerAttachedtoSourceError(ProtocolModule module, const std::string& sharedSourceId,
                                                           const std::string& pointerId, const char* file,
                                                           const char* function, int line)
    : PointerAttachedtoSourceError(module, sharedSourceId, pointerId, kNoDetails, file, function, line)
{
}

// Takes the shared source first and the pointer second, while the initializers list the pointer
// first; neither initializer reads another field.
PointerAttachedtoSourceError::PointerAttachedtoSourceError(ProtocolModule module, const std::string& sharedSourceId,
                                                           const std::string& pointerId, const std::string& details,
                                                           const char* file, const char* function, int line)
    : ModuleError(module, buildErrorMessage(module, sharedSourceId, pointerId, details), file, function, line),
      m_pointerId(pointerId), m_sharedSourceId(sharedSourceId)
{
}

PointerAttachedtoSourceError::~PointerAttachedtoSourceError() = default;

// The module is unnamed; the two ids are inserted verbatim, so empty ids leave their slots blank.
std::string PointerAttachedtoSourceError::buildErrorMessage(ProtocolModule, const std::string& sharedSourceId,
                                                            const std::string& pointerId, const std::string& details)
{
    // The message names the pointer before the source, the reverse of the argument order. Example:
    // source "s1" and pointer "p7" give "Pointer: p7 is attached to sharedSource: s1".
    return appendDetails("Pointer: " + pointerId + " is attached to sharedSource: " + sharedSourceId, details);
}

// --- ResourceBufferError

ResourceBufferError::ResourceBufferError(ProtocolModule module, char* buffer, unsigned int size, const char* file,
                                         const char* function, int line)
    : ResourceBufferError(module, buffer, size, kNoDetails, file, function, line)
{
}

// The buffer pointer is only tested for null when building the message; its bytes are never read
// here.
ResourceBufferError::ResourceBufferError(ProtocolModule module, char* buffer, unsigned int size,
                                         const std::string& details, const char* file, const char* function, int line)
    : ModuleError(module, buildErrorMessage(module, buffer, size, details), file, function, line), m_buffer(buffer),
      m_size(size)
{
}

ResourceBufferError::~ResourceBufferError() = default;

std::string ResourceBufferError::buildErrorMessage(ProtocolModule, const char* buffer, unsigned int size,
                                                   const std::string& details)
{
    // A null buffer changes only the opening phrase. Example: null with size 0 gives "Received
    // Binary buffer with NULL pointer and size: 0"; a non-null buffer with size 512 gives
    // "Received Binary buffer with size: 512".
    std::string message = buffer ? "Received Binary buffer with " : "Received Binary buffer with NULL pointer and ";
    message += "size: " + std::to_string(size);
    // Details follow the size, as in "...size: 512. truncated".
    return appendDetails(message, details);
}

// --- ResourceBufferingParametersError

ResourceBufferingParametersError::ResourceBufferingParametersError(ProtocolModule module,
                                                                   unsigned int senderMaxSegmentSize,
                                                                   unsigned int receiverMaxSegmentSize,
                                                                   unsigned int maxAllowedResourceSize,
                                                                   const char* file, const char* function, int line)
    : ResourceBufferingParametersError(module, senderMaxSegmentSize, receiverMaxSegmentSize, maxAllowedResourceSize,
                                       kNoDetails, file, function, line)
{
}

// Keeps all three sizes as fields besides rendering them into the message.
ResourceBufferingParametersError::ResourceBufferingParametersError(
    ProtocolModule module, unsigned int senderMaxSegmentSize, unsigned int receiverMaxSegmentSize,
    unsigned int maxAllowedResourceSize, const std::string& details, const char* file, const char* function, int line)
    : ModuleError(
          module,
          buildErrorMessage(module, senderMaxSegmentSize, receiverMaxSegmentSize, maxAllowedResourceSize, details),
          file, function, line),
      m_senderMaxSegmentSize(senderMaxSegmentSize), m_receiverMaxSegmentSize(receiverMaxSegmentSize),
      m_maxAllowedResourceSize(maxAllowedResourceSize)
{
}

ResourceBufferingParametersError::~ResourceBufferingParametersError() = default;

// All three sizes are unsigned, so std::to_string never prints a minus sign.
std::string ResourceBufferingParametersError::buildErrorMessage(ProtocolModule, unsigned int senderMaxSegmentSize,
                                                                unsigned int receiverMaxSegmentSize,
                                                                unsigned int maxAllowedResourceSize,
                                                                const std::string& details)
{
    // Each size is printed in decimal in a fixed order. Example: 1024, 512 and 4096 give "Sender
    // Maximum Segment Size: 1024, Reciever Maximum Segment Size: 512, Maximum Allowed resource
    // size: 4096".
    return appendDetails("Sender Maximum Segment Size: " + std::to_string(senderMaxSegmentSize) +
                             ", Reciever Maximum Segment Size: " + std::to_string(receiverMaxSegmentSize) +
                             ", Maximum Allowed resource size: " + std::to_string(maxAllowedResourceSize),
                         details);
}

// --- JsonRpcIdConversionError

JsonRpcIdConversionError::JsonRpcIdConversionError(const std::string& from, const std::string& to, const char* file,
                                                   const char* function, int line)
    : Exception(buildErrorMessage(from, to), file, function, line), m_from(from), m_to(to)
{
}

JsonRpcIdConversionError::~JsonRpcIdConversionError() = default;

// Derives from Exception, not ModuleError, so it carries no module and takes no details; the two
// kind names go into the text as given.
std::string JsonRpcIdConversionError::buildErrorMessage(const std::string& from, const std::string& to)
{
    // Example: asInt on a string id gives "... from Id type: string to int"; a kind outside
    // idTypeToString's table leaves the from name empty.
    return "Inavlid json Rpc ID coversion from Id type: " + from + " to " + to;
}

} // namespace unifiedprotocol
