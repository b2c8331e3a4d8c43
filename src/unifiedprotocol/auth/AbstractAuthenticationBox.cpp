/*
 * Runs the table-driven authentication machine. externalEvent records the new state and starts the
 * engine. The engine keeps running state-map handlers while they record further states.
 * runTransition turns a row into one such event and reports the handler's verdict.
 */
#include "unifiedprotocol/auth/AbstractAuthenticationBox.h"

#include "unifiedprotocol/auth/EventData.h"

AbstractAuthenticationBox::AbstractAuthenticationBox(int maxStates) : _maxStates(maxStates)
{
}

void AbstractAuthenticationBox::addListener(AuthenticationBoxEventListener* listener)
{
    m_listener = listener;
}

void AbstractAuthenticationBox::externalEvent(unsigned char newState, EventData* data)
{
    if (newState == EVENT_IGNORED) {
        delete data;
        return;
    }
    internalEvent(newState, data);
    stateEngine();
}

void AbstractAuthenticationBox::internalEvent(unsigned char newState, EventData* data)
{
    currentState = newState;
    m_pendingEvent = data;
    m_eventGenerated = true;
}

void AbstractAuthenticationBox::stateEngine()
{
    const AuthenticationStateHandler* map = getStateMap();
    // A handler that calls internalEvent sets the flag again. The loop then runs the next state's
    // handler within the same externalEvent.
    while (m_eventGenerated) {
        EventData* data = m_pendingEvent;
        m_pendingEvent = nullptr;
        m_eventGenerated = false;
        // Rows only name states below _maxStates; anything else is treated as
        // a failure rather than an index past the map.
        if (currentState >= _maxStates || map == nullptr) {
            // For example, with maxStates 5 a recorded state 7 becomes 4, the fail state, and no
            // handler runs.
            currentState = static_cast<unsigned char>(_maxStates - 1);
            if (data)
                data->success = false;
            return;
        }
        (this->*map[currentState])(data);
    }
}

bool AbstractAuthenticationBox::runTransition(const unsigned char* row)
{
    EventData data;
    const unsigned char next =
        currentState < _maxStates ? row[currentState] : static_cast<unsigned char>(_maxStates - 1);
    if (next == EVENT_IGNORED)
        return false;
    externalEvent(next, &data);
    return data.success;
}
