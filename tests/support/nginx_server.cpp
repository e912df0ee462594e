// Running a real nginx for the tests: generated configuration, a free port, start-up
// check, and stop of the one process that was started.
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/free_port.h"

struct NginxServer {
  std::string directory;
  uint16_t port;
  pid_t pid;
};

namespace {

const char* const NginxProgram = "/usr/sbin/nginx";
const int32_t StartAttempts = 5;
const int32_t StartPatienceMilliseconds = 10000;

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
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  close(fd);
  return connected;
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

// Starts nginx with the configuration in directory. The pid of the child, or -1.
pid_t RunNginx(const std::string& directory) {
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

// Waits until nginx accepts on port; false when it exited or never came up (it is then
// stopped and reaped).
bool AwaitStart(pid_t pid, uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartPatienceMilliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    if (Accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace

NginxServer* StartNginx(const std::string& serverDirectives, std::string* failure) {
  if (access(NginxProgram, X_OK) != 0) {
    *failure = std::string(NginxProgram) + " is not installed";
    return nullptr;
  }
  char pattern[] = "/tmp/watchlist-nginx-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *failure = "no temporary directory";
    return nullptr;
  }
  std::string directory = pattern;
  std::filesystem::create_directories(directory + "/www");
  std::filesystem::create_directories(directory + "/temp");
  for (int32_t attempt = 0; attempt < StartAttempts; ++attempt) {
    std::string reason;
    uint16_t port = PickFreePort(&reason);
    if (port == 0) {
      *failure = reason;
      std::filesystem::remove_all(directory);
      return nullptr;
    }
    std::ofstream(directory + "/nginx.conf") << Configuration(directory, port, serverDirectives);
    pid_t pid = RunNginx(directory);
    if (pid > 0 && AwaitStart(pid, port)) return new NginxServer{directory, port, pid};
  }
  *failure = "nginx did not start: " + ReadFile(directory + "/startup.log") +
             ReadFile(directory + "/error.log");
  std::filesystem::remove_all(directory);
  return nullptr;
}

uint16_t NginxPort(const NginxServer* server) { return server->port; }

bool WriteNginxFile(NginxServer* server, const std::string& path, const std::string& bytes) {
  std::filesystem::path file = server->directory + "/www/" + path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void StopNginx(NginxServer* server) {
  if (server == nullptr) return;
  kill(server->pid, SIGTERM);
  waitpid(server->pid, nullptr, 0);
  std::filesystem::remove_all(server->directory);
  delete server;
}
