#pragma once

// A TCP port for a test to listen on, or to find closed. Nothing is bound to it now (nor in
// TIME_WAIT); it lies outside the system's ephemeral range (ip_local_port_range), so no other
// program's outgoing connection or port-0 listener takes it before the test binds it; and no
// other test process picked it: each holds its picks for as long as it lives by a lock on a
// file named after the port in /tmp/vintrell-test-ports (the Python harness's free_port takes
// the same locks). Throws std::runtime_error when no such port is found.
unsigned int FreePort();

// The first of count consecutive such ports.
unsigned int FreePorts(unsigned int count);
