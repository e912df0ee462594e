// Running a program as a child process with given arguments, environment additions and
// standard input, and collecting its output and exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessOutcome {
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

ProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input = std::string(),
                          const std::vector<std::pair<std::string, std::string>>& environment = {});
// The same with the child's current folder set to directory.
ProcessOutcome RunProcessIn(const std::string& directory, const std::string& program,
                            const std::vector<std::string>& arguments);

// A fresh directory under the system's temporary directory.
std::string MakeTemporaryDirectory();
void CopyFile(const std::string& from, const std::string& to);
