#pragma once
// Waiting on the GUI thread for work another thread does (a write of the users file, say). The
// GUI thread is the server thread, so it must never block: the wait runs Qt's event loop, so
// the server's loop, timers and painting go on, but takes no input, so the window stays as
// the administrator left it until the result is in.
//
//     const auto result = AwaitResult<CServer::UserEditResult>(
//         [&](auto done) { server.CreateUser(record, std::move(done)); });

#include <functional>
#include <memory>
#include <optional>

// Calls start with a function that ends the wait, and returns once that function has been
// called (on any thread, also from inside start). It must be called exactly once.
void AwaitDone(const std::function<void(std::function<void()> done)>& start);

// AwaitDone for work that ends with a value: start gets the function to hand it to.
template <class Result>
Result AwaitResult(const std::function<void(std::function<void(const Result&)>)>& start) {
    auto result = std::make_shared<std::optional<Result>>();
    AwaitDone([&](std::function<void()> done) {
        start([result, done = std::move(done)](const Result& value) {
            *result = value;
            done();
        });
    });
    return std::move(**result);
}
