#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Reflexon2
{

// Calls a connection's owner without holding the lock that guards the owner
// pointer: the owner may close, detach or destroy the connection from inside
// the call. Detaching (Set(nullptr)) waits for calls still running on other
// threads, so an owner is never used after it detached; from inside a call on
// the same thread it returns at once. The state lives apart from the
// connection, so a call may outlive the connection it came from.
template <class Owner>
class OwnerGate
{
public:
    void Set(Owner* owner)
    {
        std::unique_lock<std::mutex> lock(mState->lock);
        mState->owner = owner;
        const std::thread::id self = std::this_thread::get_id();
        mState->idle.wait(lock, [&] {
            const std::vector<std::thread::id>& callers = mState->callers;
            return std::all_of(callers.begin(), callers.end(), [&](std::thread::id id) { return id == self; });
        });
    }

    // Runs call(owner) when an owner is set; false when none is.
    template <class Function>
    bool Call(Function&& call)
    {
        const std::shared_ptr<State> state = mState;
        Owner* owner = nullptr;
        {
            std::lock_guard<std::mutex> lock(state->lock);
            owner = state->owner;
            if (!owner)
                return false;
            state->callers.push_back(std::this_thread::get_id());
        }
        call(owner);
        {
            std::lock_guard<std::mutex> lock(state->lock);
            auto it = std::find(state->callers.begin(), state->callers.end(), std::this_thread::get_id());
            state->callers.erase(it);
        }
        state->idle.notify_all();
        return true;
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable idle;
        Owner* owner = nullptr;
        std::vector<std::thread::id> callers;
    };
    std::shared_ptr<State> mState = std::make_shared<State>();
};

} // namespace Reflexon2
