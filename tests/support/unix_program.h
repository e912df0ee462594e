// Linux programs that the tests start beside themselves (servers, the test PKI's maker),
// from a native test or from a Windows test under Wine, which runs Unix programs as they
// are and reaches their files through its Z: drive, the Unix root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The path this process opens for a Unix path ("/tmp/x"; "Z:/tmp/x" under Wine).
std::string LocalPath(const std::string& unixPath);
// A new empty directory under /tmp named from prefix; its Unix path, or empty on failure.
std::string MakeTestDirectory(const std::string& prefix);
// Starts the program (arguments[0], a Unix path) with the arguments, in the background. A
// handle for EndUnixProgram, or -1 when it could not be started. Under Wine the program
// runs as a process of its own with nothing to wait on: it must end by itself.
intptr_t StartUnixProgram(const std::vector<std::string>& arguments);
// POSIX: waits for the program's end (a SIGTERM first when terminate is true). Under Wine
// it can do neither and returns at once.
void EndUnixProgram(intptr_t process, bool terminate);
// Whether the file at a Unix path exists.
bool UnixFileExists(const std::string& unixPath);
// The bytes of the file at a Unix path; empty when it cannot be read.
std::string ReadUnixFile(const std::string& unixPath);
