/*
 * Maps a failed bind or listen to text: EADDRINUSE adds the ss hint, EACCES the root note,
 * anything else stays as described.
 */
#include "foundation/net/ListenFailure.h"

#include <cerrno>

std::string ListenFailureCause(const SysError& error) {
    switch (error.code) {
        case EADDRINUSE:
            return "another program holds the port (" + error.Describe() +
                   "; \"ss -ltnp\" shows which)";
        case EACCES: return error.Describe() + " (ports below 1024 need root)";
        default: return error.Describe();
    }
}
