#pragma once
// Lets Qt's event loop drive the ServerLoop when the Qt main thread is the server thread: a
// QSocketNotifier on the loop's descriptor runs its Dispatch, for kDispatchTurn at most before
// Qt handles its own events again. A task that spins an event loop cannot dispatch again
// inside itself: the notifier is off from the first nested activation until the outer dispatch
// ends. (Switching it off and on at every activation would cost each of the server's many
// wake-ups a change of the event loop's poll set.)

#include <QObject>
#include <chrono>

class QSocketNotifier;
class ServerLoop;

class CServerLoopNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDispatchTurn{10};

    // loop must outlive the notifier; constructed on the loop's server thread.
    explicit CServerLoopNotifier(ServerLoop& loop, QObject* parent = nullptr);
    ~CServerLoopNotifier() override;

private:
    void OnActivated();

    ServerLoop& m_loop;
    QSocketNotifier* m_notifier;
    bool m_dispatching = false;
};
