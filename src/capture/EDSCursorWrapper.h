#pragma once

#include "capture/EDSCursor.h"

// A counted reference to a cursor on the heap.
class EDSCursorWrapper
{
public:
    EDSCursorWrapper() = default;
    explicit EDSCursorWrapper(EDSCursor* cursor);
    EDSCursorWrapper(const EDSCursorWrapper& other);
    EDSCursorWrapper& operator=(const EDSCursorWrapper& other);
    ~EDSCursorWrapper();

    EDSCursor* mfGetCursor() const { return mvCursor; }

private:
    EDSCursor* mvCursor = nullptr;
};
