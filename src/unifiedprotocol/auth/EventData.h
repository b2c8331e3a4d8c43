#pragma once

// Travels with a box state change; working states set success, the fail state
// clears it, so the operation learns whether its transition was allowed.
class EventData
{
public:
    virtual ~EventData() = default;
    bool success = false;
};
