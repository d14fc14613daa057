#include "ServerLoopNotifier.h"

#include <QSocketNotifier>

#include "platform/ServerLoop.h"

CServerLoopNotifier::CServerLoopNotifier(ServerLoop& loop, QObject* parent)
    : QObject(parent),
      m_loop(loop),
      m_notifier(new QSocketNotifier(loop.PollFd(), QSocketNotifier::Read, this)) {
    connect(m_notifier, &QSocketNotifier::activated, this, &CServerLoopNotifier::OnActivated);
}

CServerLoopNotifier::~CServerLoopNotifier() { m_notifier->setEnabled(false); }

void CServerLoopNotifier::OnActivated() {
    if (m_dispatching) {
        // An event loop inside a task: the loop's work waits until that task is done.
        m_notifier->setEnabled(false);
        return;
    }
    m_dispatching = true;
    // A long queue (a burst of clients) is run in turns, with the window's input and paints
    // between them.
    m_loop.Dispatch(std::chrono::steady_clock::now() + kDispatchTurn);
    m_dispatching = false;
    m_notifier->setEnabled(true);
}
