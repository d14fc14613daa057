#include "platform/ServerLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

namespace {

UniqueFd CheckedFd(int fd, const char* what) {
    if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
    return UniqueFd(fd);
}

void Watch(int epollFd, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

// Reads an eventfd/timerfd counter; 0 when nothing was pending.
uint64_t DrainCounter(int fd) {
    uint64_t count = 0;
    if (::read(fd, &count, sizeof count) != sizeof count) return 0;
    return count;
}

}  // namespace

ServerLoop::ServerLoop()
    : m_epollFd(CheckedFd(epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      m_wakeFd(CheckedFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd")),
      m_timerFd(
          CheckedFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create")),
      m_serverThread(std::this_thread::get_id()),
      m_reportError(
          [](const char* what) { std::fprintf(stderr, "server loop: task failed: %s\n", what); }) {
    Watch(m_epollFd.Get(), m_wakeFd.Get());
    Watch(m_epollFd.Get(), m_timerFd.Get());
}

ServerLoop::~ServerLoop() { Shutdown(); }

void ServerLoop::AttachToCurrentThread() {
    std::lock_guard lock(m_mutex);
    m_serverThread = std::this_thread::get_id();
}

bool ServerLoop::IsServerThread() const {
    std::lock_guard lock(m_mutex);
    return m_serverThread == std::this_thread::get_id();
}

bool ServerLoop::Post(Task task) { return Enqueue(m_tasks, std::move(task)); }

bool ServerLoop::PostLowPriority(Task task) { return Enqueue(m_lowPriorityTasks, std::move(task)); }

bool ServerLoop::Enqueue(std::deque<Task>& queue, Task task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown) return false;
        queue.push_back(std::move(task));
    }
    Wake();
    return true;
}

bool ServerLoop::InvokeAndWait(const Task& call, std::chrono::milliseconds timeout) {
    if (IsServerThread()) {
        RunGuarded(call);
        return true;
    }
    // Shared with the posted task, which may outlive this frame when the wait times out.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        bool started = false;
        bool done = false;
        bool dropped = false;  // destroyed unrun by a shutdown
        const Task* call = nullptr;
    };
    // Goes with the last copy of the posted task: a task dropped unrun releases the waiter at
    // once instead of at its timeout.
    struct Ticket {
        explicit Ticket(std::shared_ptr<State> shared) : state(std::move(shared)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        std::shared_ptr<State> state;
        ~Ticket() {
            std::lock_guard lock(state->mutex);
            if (state->done) return;
            state->dropped = true;
            state->changed.notify_all();
        }
    };
    auto state = std::make_shared<State>();
    state->call = &call;
    auto ticket = std::make_shared<Ticket>(state);

    bool posted = Post([this, ticket] {
        const std::shared_ptr<State>& shared = ticket->state;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->cancelled) return;
            shared->started = true;
        }
        RunGuarded(*shared->call);
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->changed.notify_all();
    });
    ticket.reset();
    if (!posted) return false;

    std::unique_lock lock(state->mutex);
    const auto settled = [&] { return state->done || state->dropped; };
    if (state->changed.wait_for(lock, timeout, settled)) return state->done;
    if (state->started) {
        // Too late to cancel: wait, so that the call never outlives its caller's references.
        state->changed.wait(lock, [&] { return state->done; });
        return true;
    }
    state->cancelled = true;
    return false;
}

int ServerLoop::Run() {
    for (;;) {
        if (auto code = TakeQuit()) return *code;
        epoll_event events[2];
        int ready = epoll_wait(m_epollFd.Get(), events, 2, -1);
        if (ready < 0 && errno != EINTR) {
            m_reportError("epoll_wait failed");
            return -1;
        }
        Dispatch();
    }
}

std::optional<int> ServerLoop::TakeQuit() {
    std::lock_guard lock(m_mutex);
    if (!m_quit) return std::nullopt;
    m_quit = false;
    return m_exitCode;
}

void ServerLoop::Quit(int exitCode) {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_exitCode = exitCode;
    }
    Wake();
}

void ServerLoop::Dispatch(Deadline deadline) {
    RunTasks(deadline);
    RunTimerTick();
}

ServerLoop::BatchEnd ServerLoop::RunBatch(std::deque<Task>& queue, Deadline deadline,
                                          bool& ranOne) {
    std::deque<Task> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(queue);
    }
    // Tasks posted while this batch runs wake the loop again and run next time, in order.
    for (auto task = batch.begin(); task != batch.end(); ++task) {
        // A task that shut the loop down leaves the rest of the batch pending: it is dropped
        // unrun with the batch, as Shutdown drops every pending task.
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown) return BatchEnd::ShutDown;
            if (ranOne && std::chrono::steady_clock::now() >= deadline) {
                queue.insert(queue.begin(), std::make_move_iterator(task),
                             std::make_move_iterator(batch.end()));
                return BatchEnd::OutOfTime;
            }
        }
        RunGuarded(*task);
        ranOne = true;
    }
    return BatchEnd::Done;
}

bool ServerLoop::HasPostedTasks() const {
    std::lock_guard lock(m_mutex);
    return !m_tasks.empty();
}

void ServerLoop::RunTasks(Deadline deadline) {
    DrainCounter(m_wakeFd.Get());
    bool ranOne = false;
    BatchEnd end = RunBatch(m_tasks, deadline, ranOne);
    if (end == BatchEnd::Done) end = RunLowPriorityBatch(deadline, ranOne);
    // What is left waits for the next dispatch: the loop stays readable for it.
    if (end == BatchEnd::OutOfTime) Wake();
}

ServerLoop::BatchEnd ServerLoop::RunLowPriorityBatch(Deadline deadline, bool& ranOne) {
    std::deque<Task> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_lowPriorityTasks);
    }
    for (auto task = batch.begin(); task != batch.end(); ++task) {
        // What the server needs and came meanwhile (a new client's greeting) goes first.
        BatchEnd end = HasPostedTasks() ? RunBatch(m_tasks, deadline, ranOne) : BatchEnd::Done;
        if (end == BatchEnd::Done && ranOne && std::chrono::steady_clock::now() >= deadline)
            end = BatchEnd::OutOfTime;
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown) return BatchEnd::ShutDown;
            if (end == BatchEnd::OutOfTime) {
                m_lowPriorityTasks.insert(m_lowPriorityTasks.begin(), std::make_move_iterator(task),
                                          std::make_move_iterator(batch.end()));
                return end;
            }
        }
        RunGuarded(*task);
        ranOne = true;
    }
    return BatchEnd::Done;
}

void ServerLoop::RunTimerTick() {
    if (DrainCounter(m_timerFd.Get()) == 0 || !m_onTick) return;
    Task tick = m_onTick;  // the tick may re-arm or cancel the timer
    RunGuarded(tick);
}

void ServerLoop::SetPeriodicTimer(std::chrono::milliseconds interval, Task onTick) {
    if (!IsServerThread()) {
        Post([this, interval, onTick = std::move(onTick)]() mutable {
            SetPeriodicTimer(interval, std::move(onTick));
        });
        return;
    }
    m_onTick = std::move(onTick);
    itimerspec timing{};
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
    timing.it_interval.tv_sec = ns / 1000000000;
    timing.it_interval.tv_nsec = ns % 1000000000;
    timing.it_value = timing.it_interval;
    if (timerfd_settime(m_timerFd.Get(), 0, &timing, nullptr) != 0)
        m_reportError("timerfd_settime failed");
}

void ServerLoop::CancelTimer() {
    if (!IsServerThread()) {
        Post([this] { CancelTimer(); });
        return;
    }
    itimerspec off{};
    timerfd_settime(m_timerFd.Get(), 0, &off, nullptr);
    DrainCounter(m_timerFd.Get());
    m_onTick = nullptr;
}

void ServerLoop::Shutdown() {
    std::deque<Task> dropped;
    std::deque<Task> droppedLowPriority;
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        dropped.swap(m_tasks);
        droppedLowPriority.swap(m_lowPriorityTasks);
    }
    // The tasks are destroyed here, outside the lock: a task's captures may post or lock.
}

void ServerLoop::SetErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }

void ServerLoop::RunGuarded(const Task& task) {
    // No exception may leave the loop: report it and go on with the next task.
    try {
        task();
    } catch (const std::exception& e) {
        m_reportError(e.what());
    } catch (...) {
        m_reportError("unknown exception");
    }
}

void ServerLoop::Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_wakeFd.Get(), &one, sizeof one);
}
