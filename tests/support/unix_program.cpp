// Starting Linux programs from the tests: fork and exec natively, CreateProcess of the Unix
// path under Wine.
#include "tests/support/unix_program.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
// Starts and ends Linux programs and reaches their files, with one set of functions for Wine and
// one for POSIX. Callers keep Unix paths throughout, and LocalPath converts one only where this
// process opens it, so the same path can also be passed to a program.
std::string LocalPath(const std::string& unixPath) { return "Z:" + unixPath; }

std::string MakeTestDirectory(const std::string& prefix) {
  static int32_t made = 0;
  std::string directory = "/tmp/" + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(GetTickCount()) + "-" + std::to_string(++made);
  std::error_code error;
  // An existing directory gives false as well, so a name already taken is reported as a failure
  // and not shared.
  if (!std::filesystem::create_directory(LocalPath(directory), error)) return "";
  return directory;
}

intptr_t StartUnixProgram(const std::vector<std::string>& arguments) {
  std::string line;
  // Arguments are joined by single spaces without quotes, so none may contain a space.
  for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

void EndUnixProgram(intptr_t, bool) {}
#else
std::string LocalPath(const std::string& unixPath) { return unixPath; }

std::string MakeTestDirectory(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  return mkdtemp(&pattern[0]) != nullptr ? pattern : "";
}

intptr_t StartUnixProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the static destructors copied from the parent,
    // such as the one that removes the PKI's directory. The parent still gets a pid, so this
    // failure does not show as -1.
    _exit(127);
  }
  return pid;
}

void EndUnixProgram(intptr_t process, bool terminate) {
  // Keeps the -1 of a failed start away from kill, where it would mean every process the test may
  // signal.
  if (process <= 0) return;
  if (terminate) kill(static_cast<pid_t>(process), SIGTERM);
  waitpid(static_cast<pid_t>(process), nullptr, 0);
}
#endif

bool UnixFileExists(const std::string& unixPath) {
  std::error_code error;
  return std::filesystem::exists(LocalPath(unixPath), error);
}

std::string ReadUnixFile(const std::string& unixPath) {
  std::ifstream file(LocalPath(unixPath), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
