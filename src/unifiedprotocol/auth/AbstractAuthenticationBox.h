#pragma once

#include "unifiedprotocol/crypto/CryptoProviderListener.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <string>

class AuthenticationBoxEventListener;
class EventData;
class AbstractAuthenticationBox;

using AuthenticationStateHandler = void (AbstractAuthenticationBox::*)(EventData*);

// One authentication method for one connection, as a table-driven state
// machine: each operation owns a transition row giving, per current state, the
// state to enter; entering a state runs its handler from the state map. State 0
// is the start, state maxStates - 1 the fail state. Single-threaded: a box, its
// provider and its listener are used on the thread that drives the protocol.
class AbstractAuthenticationBox : public CryptoProviderListener
{
public:
    static constexpr unsigned char EVENT_IGNORED = 254;

    explicit AbstractAuthenticationBox(int maxStates);
    ~AbstractAuthenticationBox() override = default;
    AbstractAuthenticationBox(const AbstractAuthenticationBox&) = delete;
    AbstractAuthenticationBox& operator=(const AbstractAuthenticationBox&) = delete;

    virtual void generateServerChallenge() = 0;
    virtual void generateClientDone() = 0;
    virtual void generateServerDone() = 0;
    virtual void generateClientChallenge() = 0;
    virtual void generateServerResponse() = 0;
    virtual void verifyClientDone(std::string clientAuthVerify) = 0;
    virtual void verifyServerDone(std::string serverAuthVerify) = 0;
    virtual void verifyServerChallenge(std::string serverChallenge, std::string messageAuth) = 0;
    virtual void verifyClientChallenge(std::string clientCertificate, std::string clientChallenge,
                                       std::string clientSignature, std::string messageAuth) = 0;
    virtual void verifyServerResponse(std::string messageAuth, std::string serverCertificate,
                                      std::string serverSignature) = 0;
    // maxStates handlers in state order.
    virtual const AuthenticationStateHandler* getStateMap() = 0;

    void addListener(AuthenticationBoxEventListener* listener);

    // Runs the transition to newState with data; EVENT_IGNORED deletes data and
    // does nothing else. The engine never deletes data otherwise.
    void externalEvent(unsigned char newState, EventData* data = nullptr);
    // Records a state change. Inside a running engine the next handler runs
    // before externalEvent returns; outside it only sets the current state.
    void internalEvent(unsigned char newState, EventData* data = nullptr);

    unsigned char getCurrentState() const { return currentState; }

    // Builds a transition row: every state not listed leads to the fail state,
    // the fail state leads back to 0.
    template <size_t N>
    static constexpr std::array<unsigned char, N> makeRow(std::initializer_list<std::pair<int, int>> moves)
    {
        std::array<unsigned char, N> row{};
        for (size_t i = 0; i + 1 < N; ++i)
            row[i] = static_cast<unsigned char>(N - 1);
        row[N - 1] = 0;
        for (const auto& move : moves)
            row[static_cast<size_t>(move.first)] = static_cast<unsigned char>(move.second);
        return row;
    }

protected:
    // Runs the row's transition for the current state; true when it was allowed.
    bool runTransition(const unsigned char* row);
    AuthenticationBoxEventListener* listener() const { return m_listener; }
    int maxStates() const { return _maxStates; }

    unsigned char currentState = 0;

private:
    void stateEngine();

    AuthenticationBoxEventListener* m_listener = nullptr;
    int _maxStates;
    bool m_eventGenerated = false;
    EventData* m_pendingEvent = nullptr;
};
