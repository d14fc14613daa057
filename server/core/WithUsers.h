#pragma once
// How the server's users operations reach the users: under the users lock for their whole
// work, with an exception logged and turned into a failure.

#include <exception>
#include <mutex>
#include <string>

#include "foundation/logging/Logging.h"
#include "server/users/Profiles.h"

// Runs operation(users) holding the users lock and returns its result; an exception is logged
// under name and gives failed.
template <class Result, class Operation>
Result WithUsers(const char* name, Result failed, Operation operation) {
    CProfiles& users = CProfiles::GetInstance();
    try {
        std::lock_guard lock(users.GetLock());
        return operation(users);
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(), name << " failed: " << error.what());
        return failed;
    }
}

// As above, for the administration window's operations: an exception's text becomes error
// instead of a log line.
template <class Operation>
bool WithUsers(std::string& error, Operation operation) {
    CProfiles& users = CProfiles::GetInstance();
    try {
        std::lock_guard lock(users.GetLock());
        return operation(users);
    } catch (const std::exception& exception) {
        error = exception.what();
        return false;
    }
}
