// Child processes for the host's tests, with standard input and both outputs in files,
// so that no pipe can fill up and block the child: over fork and exec, or over
// CreateProcess on Windows.
#include "host_process.h"

#ifdef _WIN32
#include <windows.h>
#undef CopyFile
#else
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32

// The command line that gives the child exactly these arguments under the C run time's
// rules: quoted, with backslashes doubled only before a quote.
std::string QuoteArgument(const std::string& word) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char character : word) {
    if (character == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(character == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += character;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The console's text mode writes each line end as CR LF.
std::string WithoutCarriageReturns(std::string text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  }
  return plain;
}

HANDLE OpenInherited(const std::string& path, bool writing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                     &inherit, writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Unix paths, as the build gives them, sit on Wine's Z: drive.
std::string NativePath(const std::string& path) {
  return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

}  // namespace

std::string MakeTemporaryDirectory() {
  char base[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, base);
  if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no temporary directory");
  static int made = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string directory = std::string(base) + "watchlist-host-test." +
                            std::to_string(GetCurrentProcessId()) + "." + std::to_string(++made);
    if (CreateDirectoryA(directory.c_str(), nullptr)) return directory;
  }
  throw std::runtime_error("CreateDirectory failed");
}

void CopyFile(const std::string& from, const std::string& to) {
  WriteWholeFile(to, ReadWholeFile(NativePath(from)));
}

namespace {

// Runs program in workingDirectory, or in this process's own current folder when it is
// empty.
ProcessOutcome RunChild(const std::string& workingDirectory, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& input,
                        const std::vector<std::pair<std::string, std::string>>& environment) {
  std::string directory = MakeTemporaryDirectory();
  WriteWholeFile(directory + "\\in", input);
  std::string commandLine = QuoteArgument(program);
  for (const std::string& word : arguments) commandLine += " " + QuoteArgument(word);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = OpenInherited(directory + "\\in", false);
  startup.hStdOutput = OpenInherited(directory + "\\out", true);
  startup.hStdError = OpenInherited(directory + "\\err", true);
  // The child takes the environment as it stands; the additions are undone after.
  for (const auto& variable : environment) {
    SetEnvironmentVariableA(variable.first.c_str(), variable.second.c_str());
  }
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessA(
      NativePath(program).c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
      workingDirectory.empty() ? nullptr : NativePath(workingDirectory).c_str(), &startup,
      &process);
  for (const auto& variable : environment) SetEnvironmentVariableA(variable.first.c_str(), nullptr);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  ProcessOutcome outcome;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (GetExitCodeProcess(process.hProcess, &status))
      outcome.exitStatus = static_cast<int>(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  outcome.out = WithoutCarriageReturns(ReadWholeFile(directory + "\\out"));
  outcome.err = WithoutCarriageReturns(ReadWholeFile(directory + "\\err"));
  for (const char* name : {"\\in", "\\out", "\\err"}) DeleteFileA((directory + name).c_str());
  RemoveDirectoryA(directory.c_str());
  if (!started) throw std::runtime_error("CreateProcess failed for " + program);
  return outcome;
}

}  // namespace

#else

// In the child: from here on only calls that are safe after fork.
[[noreturn]] void ExecChild(const std::string& directory, const std::string& workingDirectory,
                            const std::string& program, std::vector<char*>& argv,
                            const std::vector<std::pair<std::string, std::string>>& environment) {
  int in = open((directory + "/in").c_str(), O_RDONLY);
  int out = open((directory + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open((directory + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (const auto& variable : environment)
    setenv(variable.first.c_str(), variable.second.c_str(), 1);
  if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

std::string MakeTemporaryDirectory() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr ? base : "/tmp") + "/watchlist-host-test.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return std::string(buffer.data());
}

void CopyFile(const std::string& from, const std::string& to) {
  WriteWholeFile(to, ReadWholeFile(from));
  chmod(to.c_str(), 0700);
}

namespace {

// Runs program in workingDirectory, or in this process's own current folder when it is
// empty.
ProcessOutcome RunChild(const std::string& workingDirectory, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& input,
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
  if (child == 0) ExecChild(directory, workingDirectory, program, argv, environment);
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

}  // namespace

#endif

ProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
  return RunChild(std::string(), program, arguments, input, environment);
}

ProcessOutcome RunProcessIn(const std::string& directory, const std::string& program,
                            const std::vector<std::string>& arguments) {
  return RunChild(directory, program, arguments, std::string(), {});
}
