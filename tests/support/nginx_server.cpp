// Running a real nginx for the tests: generated configuration, a free port, start-up
// check, and stop of the one process that was started. nginx is always the Linux one:
// a Windows test under Wine starts it through Wine, which runs Unix programs as they are,
// and reaches its files through Wine's Z: drive, the Unix root.
#include "tests/support/nginx_server.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/unix_program.h"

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

std::vector<std::string> NginxArguments(const std::string& directory) {
  return {NginxProgram,
          "-p",
          directory,
          "-e",
          directory + "/startup.log",
          "-c",
          directory + "/nginx.conf"};
}

bool NginxInstalled() { return UnixFileExists(NginxProgram); }

intptr_t RunNginx(const std::string& directory) {
  return StartUnixProgram(NginxArguments(directory));
}

#ifdef _WIN32
bool NginxExited(intptr_t) { return false; }

// Under Wine nginx cannot be signalled or waited on: it is asked to stop by its pid file,
// and has ended once it removed the file on exit.
void StopProcess(const std::string& directory, intptr_t) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(PatienceMilliseconds);
  const std::string pidFile = directory + "/nginx.pid";
  while (!UnixFileExists(pidFile) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> stop = NginxArguments(directory);
  stop.insert(stop.end(), {"-s", "stop"});
  if (StartUnixProgram(stop) < 0) return;
  while (UnixFileExists(pidFile) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
#else
bool NginxExited(intptr_t process) {
  int status = 0;
  return waitpid(static_cast<pid_t>(process), &status, WNOHANG) == process;
}

void StopProcess(const std::string&, intptr_t process) { EndUnixProgram(process, true); }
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

// tls: the directives that put the listener on TLS (the certificate and key), empty for
// plain HTTP.
std::string Configuration(const std::string& directory, uint16_t port,
                          const std::string& serverDirectives, const std::string& tls) {
  std::ostringstream text;
  text << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << directory << "/nginx.pid;\n"
       << "error_log " << directory << "/error.log;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n  access_log off;\n  default_type text/plain;\n";
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    text << "  " << kind << "_temp_path " << directory << "/temp/" << kind << ";\n";
  }
  text << "  server {\n    listen 127.0.0.1:" << port << (tls.empty() ? ";\n" : " ssl;\n    ")
       << tls << (tls.empty() ? "" : "\n") << "    root " << directory << "/www;\n    "
       << serverDirectives << "\n  }\n}\n";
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
    if (ReadUnixFile(directory + "/startup.log").find("[emerg]") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StopProcess(directory, process);
  return false;
}

NginxServer* StartNginxWith(const std::string& serverDirectives, const std::string& tls,
                            std::string* failure) {
  if (!NginxInstalled()) {
    *failure = std::string(NginxProgram) + " is not installed";
    return nullptr;
  }
  const std::string directory = MakeTestDirectory("watchlist-nginx");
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
        << Configuration(directory, port, serverDirectives, tls);
    std::filesystem::remove(LocalPath(directory + "/startup.log"));
    intptr_t process = RunNginx(directory);
    if (process >= 0 && AwaitStart(directory, process, port)) {
      return new NginxServer{directory, port, process};
    }
  }
  *failure = "nginx did not start: " + ReadUnixFile(directory + "/startup.log") +
             ReadUnixFile(directory + "/error.log");
  std::filesystem::remove_all(LocalPath(directory));
  return nullptr;
}

}  // namespace

NginxServer* StartNginx(const std::string& serverDirectives, std::string* failure) {
  return StartNginxWith(serverDirectives, "", failure);
}

NginxServer* StartNginxOverTls(const std::string& serverDirectives,
                               const std::string& certificateFile, const std::string& keyFile,
                               std::string* failure) {
  return StartNginxWith(
      serverDirectives,
      "ssl_certificate " + certificateFile + ";\n    ssl_certificate_key " + keyFile + ";",
      failure);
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
