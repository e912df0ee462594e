// Running a real nginx for the tests: generated configuration, a free port, start-up
// check, and stop of the one process that was started. nginx is always the Linux one:
// a Windows test under Wine starts it through Wine, which runs Unix programs as they are,
// and reaches its files through Wine's Z: drive, the Unix root.
#include "tests/support/nginx_server.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/free_port.h"

struct NginxServer {
  std::string directory;  // the Unix path that nginx is given
  uint16_t port;
  intptr_t process;  // POSIX: the pid; under Wine: unused, nginx stops by its pid file
};

namespace {

const char* const NginxProgram = "/usr/sbin/nginx";
const int32_t StartAttempts = 5;
const int32_t PatienceMilliseconds = 10000;

typedef std::chrono::steady_clock Clock;

#ifdef _WIN32
// Wine's Z: drive is the Unix root: "/tmp/x" is "Z:/tmp/x" to this process.
std::string LocalPath(const std::string& unixPath) { return "Z:" + unixPath; }

bool NginxInstalled() {
  return GetFileAttributesA(LocalPath(NginxProgram).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string MakeDirectory() {
  static int32_t made = 0;
  std::string directory = "/tmp/watchlist-nginx-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(GetTickCount()) + "-" + std::to_string(++made);
  std::error_code error;
  if (!std::filesystem::create_directory(LocalPath(directory), error)) return "";
  return directory;
}

// Wine starts a Unix program as a process of its own, with no handle to wait on.
bool RunUnixProgram(const std::string& commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::string NginxCommand(const std::string& directory) {
  return std::string(NginxProgram) + " -p " + directory + " -e " + directory + "/startup.log -c " +
         directory + "/nginx.conf";
}

intptr_t RunNginx(const std::string& directory) {
  return RunUnixProgram(NginxCommand(directory)) ? 0 : -1;
}

bool NginxExited(intptr_t) { return false; }

bool PidFileExists(const std::string& directory) {
  return GetFileAttributesA(LocalPath(directory + "/nginx.pid").c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Asks nginx to stop by its pid file and waits until it has removed the file on exit.
void StopProcess(const std::string& directory, intptr_t) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(PatienceMilliseconds);
  while (!PidFileExists(directory) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!RunUnixProgram(NginxCommand(directory) + " -s stop")) return;
  while (PidFileExists(directory) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
#else
std::string LocalPath(const std::string& unixPath) { return unixPath; }

bool NginxInstalled() { return access(NginxProgram, X_OK) == 0; }

std::string MakeDirectory() {
  char pattern[] = "/tmp/watchlist-nginx-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

// Starts nginx with the configuration in directory. The pid of the child, or -1.
intptr_t RunNginx(const std::string& directory) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string configuration = directory + "/nginx.conf";
    std::string errors = directory + "/startup.log";
    execl(NginxProgram, NginxProgram, "-p", directory.c_str(), "-e", errors.c_str(), "-c",
          configuration.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool NginxExited(intptr_t process) {
  int status = 0;
  return waitpid(static_cast<pid_t>(process), &status, WNOHANG) == process;
}

void StopProcess(const std::string&, intptr_t process) {
  kill(static_cast<pid_t>(process), SIGTERM);
  waitpid(static_cast<pid_t>(process), nullptr, 0);
}
#endif

// A port that was free a moment ago; nginx may still lose it to someone else, in which
// case the start is tried again with another.
uint16_t PickFreePort(std::string* failure) {
  PortListeners probe;
  if (!ListenOnOnePort({"127.0.0.1"}, &probe, failure)) return 0;
  uint16_t port = probe.port;
  CloseListeners(&probe);
  return port;
}

bool Accepts(uint16_t port) {
  std::string failure;
  TestSocket socket = ConnectTo("127.0.0.1", port, &failure);
  CloseTestSocket(socket);
  return socket != NoTestSocket;
}

std::string Configuration(const std::string& directory, uint16_t port,
                          const std::string& serverDirectives) {
  std::ostringstream text;
  text << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << directory << "/nginx.pid;\n"
       << "error_log " << directory << "/error.log;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n  access_log off;\n  default_type text/plain;\n";
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    text << "  " << kind << "_temp_path " << directory << "/temp/" << kind << ";\n";
  }
  text << "  server {\n    listen 127.0.0.1:" << port << ";\n"
       << "    root " << directory << "/www;\n    " << serverDirectives << "\n  }\n}\n";
  return text.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits until nginx accepts on port; false when it exited or never came up (it is then
// stopped).
bool AwaitStart(const std::string& directory, intptr_t process, uint16_t port) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(PatienceMilliseconds);
  while (Clock::now() < deadline) {
    if (NginxExited(process)) return false;
    if (Accepts(port)) return true;
    // nginx says "[emerg]" when it gives up, the lost port among the reasons.
    if (ReadFile(LocalPath(directory + "/startup.log")).find("[emerg]") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StopProcess(directory, process);
  return false;
}

}  // namespace

NginxServer* StartNginx(const std::string& serverDirectives, std::string* failure) {
  if (!NginxInstalled()) {
    *failure = std::string(NginxProgram) + " is not installed";
    return nullptr;
  }
  const std::string directory = MakeDirectory();
  if (directory.empty()) {
    *failure = "no temporary directory";
    return nullptr;
  }
  std::filesystem::create_directories(LocalPath(directory + "/www"));
  std::filesystem::create_directories(LocalPath(directory + "/temp"));
  for (int32_t attempt = 0; attempt < StartAttempts; ++attempt) {
    std::string reason;
    uint16_t port = PickFreePort(&reason);
    if (port == 0) {
      *failure = reason;
      std::filesystem::remove_all(LocalPath(directory));
      return nullptr;
    }
    std::ofstream(LocalPath(directory + "/nginx.conf"))
        << Configuration(directory, port, serverDirectives);
    std::filesystem::remove(LocalPath(directory + "/startup.log"));
    intptr_t process = RunNginx(directory);
    if (process >= 0 && AwaitStart(directory, process, port)) {
      return new NginxServer{directory, port, process};
    }
  }
  *failure = "nginx did not start: " + ReadFile(LocalPath(directory + "/startup.log")) +
             ReadFile(LocalPath(directory + "/error.log"));
  std::filesystem::remove_all(LocalPath(directory));
  return nullptr;
}

uint16_t NginxPort(const NginxServer* server) { return server->port; }

bool WriteNginxFile(NginxServer* server, const std::string& path, const std::string& bytes) {
  std::filesystem::path file = LocalPath(server->directory + "/www/" + path);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void StopNginx(NginxServer* server) {
  if (server == nullptr) return;
  StopProcess(server->directory, server->process);
  std::filesystem::remove_all(LocalPath(server->directory));
  delete server;
}
