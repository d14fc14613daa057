#pragma once
// Tests reach session state that only commands set otherwise.

#include <chrono>

#include "server/User.h"

class CUserTestAccess {
public:
    static void LogIn(CUser& user) { user.m_loggedIn = true; }
    static void SetFailedLoginDelay(CUser& user, std::chrono::milliseconds delay) {
        user.m_failedLoginDelay = delay;
    }
};
