#pragma once

// Names the calling thread for debuggers, top and /proc (at most 15 bytes are kept).
void SetThreadName(const char* name);
