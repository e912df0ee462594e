// The few system services the command line needs: its own location, a terminal test,
// and a sleep.
#pragma once

#include <cstdint>
#include <string>

// The directory holding the running executable, with its trailing separator; empty
// when the system cannot tell.
std::string ExecutableDirectory();

// Whether standard input is a terminal (a person typing, who wants a prompt).
bool StandardInputIsTerminal();

void SleepMilliseconds(uint32_t milliseconds);
