#pragma once
// The session state that commands of other units set (login, MODE), for tests that run
// before those commands exist or that drive a session's transfers directly.

#include "server/User.h"

class CUserTestAccess {
public:
    static void LogIn(CUser& user) { user.m_loggedIn = true; }
    static void SetMode(CUser& user, int mode) { user.m_mode = mode; }
    static void SetModeZLevel(CUser& user, int level) { user.m_modeZLevel = level; }
    static bool IsProtP(const CUser& user) { return user.m_protP; }
    static bool IsPassive(const CUser& user) { return user.m_passive; }
    static const CConnectionEndpoint& DataEndpoint(const CUser& user) {
        return user.m_dataEndpoint;
    }
};
