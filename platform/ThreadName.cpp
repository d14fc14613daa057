/*
 * Names the calling thread, cut to the 15 bytes Linux accepts; null means an empty name.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

#include <cstring>

void SetThreadName(const char* name) {
    char cut[16] = {};
    std::strncpy(cut, name ? name : "", sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}
