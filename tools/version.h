// The version line of the project's programs: their version and the built-in list location.
#pragma once

// Prints "<program> <version>" and the build's list location to standard output.
void PrintVersion(const char* program);
// The same with the location a program itself reads, which a test build may have changed.
void PrintVersionWithLocation(const char* program, const char* location);
