#pragma once
// How much of the window's thread a paint may take now. The window's thread is the server's:
// a client's greeting waits while it paints, and on a busy machine a long paint waits for the
// CPU many times over. So the display turn paints under a budget: a view whose paint can be
// split (a long list) paints what fits, asks for the rest to be painted (update) and says so
// (Defer); the turn paints the rest in a later step, after the server's work has had the
// thread. Outside a budget, or under an unlimited one, everything is painted at once.
//
//     CPaintBudget budget(1ms);                  // the display turn
//     ... the window paints ...
//     if (budget.Deferred()) PaintTheRestLater();
//
//     if (CPaintBudget::Spent()) {               // a view, between two parts of its paint
//         update(rest);
//         CPaintBudget::Defer();
//     }

#include <chrono>
#include <optional>

class CPaintBudget {
public:
    // Opens a budget of cpu time on the thread from now; no cpu: unlimited. The window's
    // thread only; budgets nest, the inner one counting while it is open.
    explicit CPaintBudget(std::optional<std::chrono::nanoseconds> cpu);
    ~CPaintBudget();
    CPaintBudget(const CPaintBudget&) = delete;
    CPaintBudget& operator=(const CPaintBudget&) = delete;

    // A view left part of its paint for later while this budget was open.
    bool Deferred() const { return m_deferred; }

    // A limited budget is open.
    static bool Limited();
    // The open budget is limited and used up.
    static bool Spent();
    // The view painting now left part of it for later (and asked for its paint).
    static void Defer();

private:
    std::optional<std::chrono::nanoseconds> m_end;  // on the thread's CPU clock
    bool m_deferred = false;
    CPaintBudget* m_outer;
};
