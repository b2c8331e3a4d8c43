#pragma once

#include <cstdint>
#include <string>

namespace unifiedprotocol
{

// The wire carries the texts of these values, never their numbers.
enum SourceType : std::int32_t {
    SOURCE_TYPE_AUDIO_VIDEO = 0,
    SOURCE_TYPE_SLIDE_SHOW = 1,
};

enum SourceState : std::int32_t {
    SOURCE_STATE_CONNECTED = 0,
    SOURCE_STATE_VISIBLE = 1,
    SOURCE_STATE_SHARING = 2,
};

enum LayoutOption : std::int32_t {
    LAYOUT_AUTO = 0,
    LAYOUT_FULL = 1,
    LAYOUT_QUADRANT1 = 2,
    LAYOUT_QUADRANT2 = 3,
    LAYOUT_QUADRANT3 = 4,
    LAYOUT_QUADRANT4 = 5,
};

enum TransitionType : std::int32_t {
    TRANSITION_AUTO = 0,
    TRANSITION_NONE = 1,
    TRANSITION_FADE = 2,
    TRANSITION_DISSOLVE = 3,
    TRANSITION_SLIDE_LEFT = 4,
    TRANSITION_SLIDE_RIGHT = 5,
    TRANSITION_SLIDE_UP = 6,
    TRANSITION_SLIDE_DOWN = 7,
};

enum EncryptionType : std::int32_t {
    ENCRYPTION_INVALID = 0,
    ENCRYPTION_NULL = 1,
    ENCRYPTION_SALSA20 = 2,
};

// Value to text gives the empty text for a value outside the table; text to
// value matches exactly (case-sensitive) and gives the table's default for any
// other text: 0 everywhere except SourceType, whose default is slideShow.
std::string sourceTypeToString(SourceType type);
SourceType stringToSourceType(std::string text);
std::string sourceStateToString(const SourceState& state);
SourceState stringToSourceState(const std::string& text);
std::string layoutOptionToString(LayoutOption option);
LayoutOption stringToLayoutOption(std::string text);
std::string transitionTypeToString(TransitionType type);
TransitionType stringToTransitionType(std::string text);
// Only "NULL" and "SALSA20" are read; "INVALID" reads as INVALID like any other text.
std::string encryptionTypeToString(EncryptionType type);
EncryptionType stringToEncryptionType(std::string text);

} // namespace unifiedprotocol
