#pragma once
// Session state that only commands set otherwise (login, MODE...), for tests that drive a
// session directly.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/StopToken.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"

class CUserTestAccess {
public:
    static void LogIn(CUser& user) { user.m_loggedIn = true; }
    static void SetFailedLoginDelay(CUser& user, std::chrono::milliseconds delay) {
        user.m_failedLoginDelay = delay;
    }
    static void SetMode(CUser& user, TransferMode mode) { user.m_mode = mode; }
    static void SetUserName(CUser& user, std::string name) { user.SetUserName(std::move(name)); }
    static void SetSingleRoot(CUser& user, bool singleRoot) { user.m_singleRoot = singleRoot; }
    static void SetModeZLevel(CUser& user, int level) { user.m_modeZLevel = level; }
    static bool IsProtP(const CUser& user) { return user.m_protP; }
    // As after a successful AUTH, for tests whose control connection stays plain.
    static void MarkControlSecured(CUser& user) { user.m_controlTls = true; }
    static bool IsPassive(const CUser& user) { return user.m_passive; }
    static const CConnectionEndpoint& DataEndpoint(const CUser& user) {
        return user.m_dataEndpoint;
    }
};

// A connection thread that never runs, as the owner of sessions that a test drives itself.
class CUIThreadTestAccess {
public:
    // Ready for the next session, as a new thread would be: a stop token that is not set, and
    // none of the last session's sockets kept (a kept passive listener would go on listening).
    static void PrepareForSession(CUIThread& thread) {
        thread.m_stop = std::make_unique<StopToken>();
        thread.UnwatchAllSockets();
    }
};
