// SIGTERM, SIGINT and SIGHUP as termination requests: the handler only writes
// a byte into a pipe, and the message loop watches the pipe's read end.
#pragma once

// Installs the handlers once and returns the read end of the pipe (the same
// descriptor on every call). Throws std::runtime_error when the pipe cannot be
// made.
int InstallTerminationSignals();

// Consumes what the handlers have written; true when at least one signal
// arrived since the last call.
bool TakeTerminationSignals();
