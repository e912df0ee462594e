// Child processes for the host's tests, over fork and exec, with standard input and
// both outputs in files, so that no pipe can fill up and block the child.
#include "host_process.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

// In the child: from here on only calls that are safe after fork.
[[noreturn]] void ExecChild(const std::string& directory, const std::string& program,
                            std::vector<char*>& argv,
                            const std::vector<std::pair<std::string, std::string>>& environment) {
  int in = open((directory + "/in").c_str(), O_RDONLY);
  int out = open((directory + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open((directory + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

std::string MakeTemporaryDirectory() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/watchlist-host-test.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return std::string(buffer.data());
}

void CopyFile(const std::string& from, const std::string& to) {
  WriteWholeFile(to, ReadWholeFile(from));
  chmod(to.c_str(), 0700);
}

ProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
  std::string directory = MakeTemporaryDirectory();
  WriteWholeFile(directory + "/in", input);
  std::vector<std::string> words = arguments;
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  ProcessOutcome outcome;
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) ExecChild(directory, program, argv, environment);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  outcome.out = ReadWholeFile(directory + "/out");
  outcome.err = ReadWholeFile(directory + "/err");
  for (const char* name : {"/in", "/out", "/err"}) unlink((directory + name).c_str());
  rmdir(directory.c_str());
  return outcome;
}
