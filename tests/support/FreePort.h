#pragma once

// A TCP port that was free a moment ago (the kernel's choice for port 0).
unsigned int FreePort();
