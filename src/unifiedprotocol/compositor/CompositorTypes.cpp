/*
 * Converts the compositor enums to and from their wire texts through one small table per enum,
 * searched linearly by two shared templates. Writing and reading use the same tables except for
 * encryption, where the reading table leaves INVALID out.
 */
#include "unifiedprotocol/compositor/CompositorTypes.h"

#include <iterator>
#include <utility>

namespace unifiedprotocol
{

namespace
{

// Returns the text of the first entry whose value matches; a value absent from the table gives an
// empty string, which is then what goes on the wire.
template <typename T, size_t N>
std::string toText(const std::pair<T, const char*> (&table)[N], T value)
{
    for (const auto& entry : table)
        if (entry.first == value)
            return entry.second;
    return std::string();
}

// Compares the whole text exactly, so "Full" or " full" does not match "full" and returns the
// fallback.
template <typename T, size_t N>
T fromText(const std::pair<T, const char*> (&table)[N], const std::string& text, T fallback)
{
    for (const auto& entry : table)
        if (text == entry.second)
            return entry.first;
    return fallback;
}

const std::pair<SourceType, const char*> kSourceTypes[] = {
    {SOURCE_TYPE_AUDIO_VIDEO, "audio/video"},
    {SOURCE_TYPE_SLIDE_SHOW, "slideShow"},
};

const std::pair<SourceState, const char*> kSourceStates[] = {
    {SOURCE_STATE_CONNECTED, "connected"},
    {SOURCE_STATE_VISIBLE, "visible"},
    {SOURCE_STATE_SHARING, "sharing"},
};

// Example: LAYOUT_QUADRANT3 writes "quadrant3", and reading "quadrant3" gives LAYOUT_QUADRANT3
// back.
const std::pair<LayoutOption, const char*> kLayouts[] = {
    {LAYOUT_AUTO, "auto"},           {LAYOUT_FULL, "full"},           {LAYOUT_QUADRANT1, "quadrant1"},
    {LAYOUT_QUADRANT2, "quadrant2"}, {LAYOUT_QUADRANT3, "quadrant3"}, {LAYOUT_QUADRANT4, "quadrant4"},
};

// "auto" also appears in the layout table; the tables are searched separately, so the text maps to
// the enum of whichever function is called.
const std::pair<TransitionType, const char*> kTransitions[] = {
    {TRANSITION_AUTO, "auto"},
    {TRANSITION_NONE, "none"},
    {TRANSITION_FADE, "fade"},
    {TRANSITION_DISSOLVE, "dissolve"},
    {TRANSITION_SLIDE_LEFT, "slideLeft"},
    {TRANSITION_SLIDE_RIGHT, "slideRight"},
    {TRANSITION_SLIDE_UP, "slideUp"},
    {TRANSITION_SLIDE_DOWN, "slideDown"},
};

// Writing includes INVALID so that value still produces a text.
const std::pair<EncryptionType, const char*> kEncryptions[] = {
    {ENCRYPTION_INVALID, "INVALID"},
    {ENCRYPTION_NULL, "NULL"},
    {ENCRYPTION_SALSA20, "SALSA20"},
};

// Reading never yields INVALID from its own text.
const std::pair<EncryptionType, const char*> kReadableEncryptions[] = {
    {ENCRYPTION_NULL, "NULL"},
    {ENCRYPTION_SALSA20, "SALSA20"},
};

} // namespace

std::string sourceTypeToString(SourceType type)
{
    return toText(kSourceTypes, type);
}
SourceType stringToSourceType(std::string text)
{
    // Unknown text reads as a slide show.
    return fromText(kSourceTypes, text, SOURCE_TYPE_SLIDE_SHOW);
}
std::string sourceStateToString(const SourceState& state)
{
    return toText(kSourceStates, state);
}
SourceState stringToSourceState(const std::string& text)
{
    return fromText(kSourceStates, text, SOURCE_STATE_CONNECTED);
}
std::string layoutOptionToString(LayoutOption option)
{
    return toText(kLayouts, option);
}
LayoutOption stringToLayoutOption(std::string text)
{
    return fromText(kLayouts, text, LAYOUT_AUTO);
}
std::string transitionTypeToString(TransitionType type)
{
    return toText(kTransitions, type);
}
TransitionType stringToTransitionType(std::string text)
{
    return fromText(kTransitions, text, TRANSITION_AUTO);
}
std::string encryptionTypeToString(EncryptionType type)
{
    return toText(kEncryptions, type);
}
EncryptionType stringToEncryptionType(std::string text)
{
    // Reads against the shorter table: "SALSA20" gives ENCRYPTION_SALSA20, while "salsa20" and
    // "INVALID" both fall to ENCRYPTION_INVALID.
    return fromText(kReadableEncryptions, text, ENCRYPTION_INVALID);
}

} // namespace unifiedprotocol
