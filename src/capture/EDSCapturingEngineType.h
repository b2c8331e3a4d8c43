#pragma once

// Which grabbing technique a capture engine should prefer. Both engines of
// this system accept the choice and ignore it.
enum EDSCapturingEngineType : int {
    EDS_CAPTURING_ENGINE_DEFAULT = 0,
};
