#pragma once

#include "common/Logger.h"

// The legacy library's one log macro, for members of KSErrorHandler
// subclasses: the line goes to the object's logger with its place.
#define PLOG(level, ...) GetLogger()->Write(__FILE__, __LINE__, (level), __VA_ARGS__)
