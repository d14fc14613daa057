#pragma once
// The one process-wide object of a class, made on first use and ended by the final clean-up.
// A class has one by deriving from this template, and so spells its lifetime as every other:
//
//     class CIPBlockList : public ProcessSingleton<CIPBlockList> { ... };
//     CIPBlockList::GetInstance().IsAllowed(address);
//     CIPBlockList::DeleteInstance();
//
// The class stays constructible on its own, so tests make their own objects.

#include <atomic>
#include <memory>
#include <mutex>

template <class T>
class ProcessSingleton {
public:
    // The object, made now when there is none. Any thread; only the first calls wait.
    static T& GetInstance() {
        if (T* instance = TheState().instance.load(std::memory_order_acquire)) return *instance;
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        if (!state.owner) {
            state.owner = std::make_unique<T>();
            state.instance.store(state.owner.get(), std::memory_order_release);
        }
        return *state.owner;
    }

    // The object when one exists, else null; never makes one. Null already while
    // DeleteInstance ends the object.
    static T* FindInstance() { return TheState().instance.load(std::memory_order_acquire); }

    // Ends the object; the next GetInstance makes a new one. No one may still use the old one.
    static void DeleteInstance() {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        state.instance.store(nullptr, std::memory_order_release);
        // Recursive: the object's own destructor may still ask for the object (a new one).
        std::unique_ptr<T> ending = std::move(state.owner);
        ending.reset();
    }

protected:
    ProcessSingleton() = default;

private:
    struct State {
        std::recursive_mutex mutex;
        std::unique_ptr<T> owner;  // under mutex
        std::atomic<T*> instance{nullptr};
    };

    // Made on first use and never ended by exit(): the objects use each other in another
    // order than they were first used in, so an exit that skips the final clean-up (Qt's,
    // when the display goes away) would end one while another's destructor still uses it.
    static State& TheState() {
        static State& state = *new State;
        return state;
    }
};
