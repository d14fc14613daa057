#pragma once
// One connection's place in its interface's connection count. The listener takes it when it
// admits a client, so that the check against the limit and the count rise are one step; from
// then on the slot travels with the connection (in its CInsertUserMsg, then in the server's
// connection list) and gives the place back when it goes: exactly once, whether the hand-over
// fails or the session ends.
//
//     CConnectionSlot slot = interfaces.ReserveConnection(id);   // empty: the interface is full
//     ...                                                        // moved on with the socket
//     slot.ReleasePlace();                                       // or simply let it go

#include <functional>

class CConnectionSlot {
public:
    using Release = std::function<void()>;

    // Holds no place.
    CConnectionSlot() = default;
    // Holds a place that release gives back.
    explicit CConnectionSlot(Release release) : m_release(std::move(release)) {}
    CConnectionSlot(CConnectionSlot&& other) noexcept;
    CConnectionSlot& operator=(CConnectionSlot&& other) noexcept;
    CConnectionSlot(const CConnectionSlot&) = delete;
    CConnectionSlot& operator=(const CConnectionSlot&) = delete;
    ~CConnectionSlot() { ReleasePlace(); }

    // True while the slot holds a place.
    explicit operator bool() const { return static_cast<bool>(m_release); }
    // Gives the place back now; nothing when none is held.
    void ReleasePlace();

private:
    Release m_release;
};
