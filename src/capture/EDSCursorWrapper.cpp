/*
 * Holds one reference to a heap cursor, or none. Constructing or copying takes a reference,
 * assignment moves it to the other cursor, and destruction drops it, so the cursor frees itself
 * with its last wrapper.
 */
#include "capture/EDSCursorWrapper.h"

EDSCursorWrapper::EDSCursorWrapper(EDSCursor* cursor) : mvCursor(cursor)
{
    if (mvCursor)
        mvCursor->mpRef();
}

EDSCursorWrapper::EDSCursorWrapper(const EDSCursorWrapper& other) : EDSCursorWrapper(other.mvCursor)
{
}

EDSCursorWrapper& EDSCursorWrapper::operator=(const EDSCursorWrapper& other)
{
    if (this == &other)
        return *this;
    EDSCursor* old = mvCursor;
    mvCursor = other.mvCursor;
    if (mvCursor)
        mvCursor->mpRef();
    if (old)
        old->mpUnRef();
    return *this;
}

EDSCursorWrapper::~EDSCursorWrapper()
{
    if (mvCursor)
        mvCursor->mpUnRef();
}
