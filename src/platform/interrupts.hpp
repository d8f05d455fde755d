#pragma once
// SIGINT and SIGTERM during a command that changes sites: remembered instead of ending the process
// on the spot, so the command stops at its next safe point and leaves every site as the next command
// would put it. The steps it waits for run in process groups of their own (run_to_exit), so a Ctrl-C
// at the terminal reaches only this process, and a second one changes nothing.
#include <string>

namespace fennox::platform {

// From now on the first SIGINT or SIGTERM is remembered and the process goes on; later ones are
// ignored. Interrupted system calls are restarted. Calling it again changes nothing.
void catch_interrupts();

// The signal caught first, 0 while none came.
int caught_interrupt();

// "SIGINT" or "SIGTERM" (else "signal {n}").
std::string interrupt_name(int sig);

// The exit status of a command that a signal ended: 128 + the signal (130 for SIGINT, 143 for
// SIGTERM), as a shell reports a process that the signal killed.
int interrupt_exit_status(int sig);

}  // namespace fennox::platform
