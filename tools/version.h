// The version line of the project's programs: their version and the built-in list location.
#pragma once

// Prints "<program> <version>" and the build's list location to standard output.
void PrintVersion(const char* program);
