#pragma once
// Waiting on the GUI thread for work another thread does (a write of the users file, say). The
// GUI thread is the server thread, so it must never block: the wait runs Qt's event loop, so
// the server's loop, timers and painting go on, but takes no input, so the window stays as
// the administrator left it until the result is in.
//
//     const auto result = AwaitResult<UsersVerdict>(
//         [&](auto done) { server.CreateUser(record, std::move(done)); });
//     if (!result) return;  // the run ends: the writer decides alone
//
// The end of the run (Shutdown and Exit, a stop signal, the end of the session) quits every
// event loop of the thread, this one too, and a loop started after it returns at once: the
// wait then ends without the result. The work goes on and finishes as it would have (the
// change on disk or not made, as its writer decides); nobody hears of it, and the caller must
// leave without acting on a result it never got.

#include <functional>
#include <memory>
#include <optional>

// Calls start with a function that ends the wait, and returns once that function has been
// called (on any thread, also from inside start): true. False when the end of the run ended
// the wait first. The function must be called exactly once, also after a false.
[[nodiscard]] bool AwaitDone(const std::function<void(std::function<void()> done)>& start);

// AwaitDone for work that ends with a value: start gets the function to hand it to. The value,
// or none when the end of the run ended the wait first.
template <class Result>
std::optional<Result> AwaitResult(
    const std::function<void(std::function<void(const Result&)>)>& start) {
    // Shared: the work may end after the wait did.
    auto result = std::make_shared<std::optional<Result>>();
    const bool done = AwaitDone([&](std::function<void()> finished) {
        start([result, finished = std::move(finished)](const Result& value) {
            *result = value;
            finished();
        });
    });
    if (!done) return std::nullopt;
    return std::move(*result);
}
