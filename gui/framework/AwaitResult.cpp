#include "AwaitResult.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <atomic>

bool AwaitDone(const std::function<void(std::function<void()> done)>& start) {
    struct State {
        std::atomic<bool> done{false};
        QPointer<QEventLoop> loop;  // GUI thread only
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    state->loop = &loop;
    start([state] {
        state->done = true;
        // The loop is quit on its own thread, whichever thread finished the work.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state] {
                if (state->loop) state->loop->quit();
            },
            Qt::QueuedConnection);
    });
    if (!state->done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Only the end of the run quits the loop before done: it quits every loop of the thread.
    return state->done;
}
