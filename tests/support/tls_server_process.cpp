// Running tls_server.py and tls_pki.py for a test: each is told where to write, and is
// ready when its file appears there. A server lives as long as the test holds its control
// connection, so it ends with the test on every system, Wine's included, where the test
// cannot signal or wait on a Unix process.
#include "tests/support/tls_server_process.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/test_socket.h"
#include "tests/support/unix_program.h"

// Runs the two Python scripts and waits for each by watching for a file it writes. StartTlsServer
// takes the PKI from TestPkiDirectory, which makes it on first use and shares it among later
// servers, then starts the server, reads two ports from its ready file and connects to the control
// port. The TlsServer it returns owns the process, directory and control connection until
// StopTlsServer.
struct TlsServer {
  std::string directory;
  intptr_t process;
  uint16_t port;
  TestSocket control;
};

namespace {

const char* const Python = "/usr/bin/python3";
const int32_t PatienceMilliseconds = 60000;

typedef std::chrono::steady_clock Clock;

std::string SupportScript(const char* name) {
  return std::string(WATCHLIST_TEST_SUPPORT_DIR) + "/" + name;
}

// Waits for a file at a Unix path; false when it did not come in time.
bool AwaitFile(const std::string& path) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(PatienceMilliseconds);
  while (!UnixFileExists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void RemoveDirectory(const std::string& directory) {
  std::error_code error;
  // The error_code overload reports a failure without throwing one, which matters because ~MadePki
  // calls this at exit.
  std::filesystem::remove_all(LocalPath(directory), error);
}

// The PKI's directory, removed when the process ends.
struct MadePki {
  std::string directory;
  ~MadePki() {
    if (!directory.empty()) RemoveDirectory(directory);
  }
};
MadePki Pki;

}  // namespace

std::string TestPkiDirectory(std::string* failure) {
  if (!Pki.directory.empty()) return Pki.directory;
  const std::string directory = MakeTestDirectory("watchlist-pki");
  if (directory.empty()) {
    *failure = "no temporary directory for the test PKI";
    return "";
  }
  intptr_t process = StartUnixProgram({Python, SupportScript("tls_pki.py"), directory});
  const bool made = process >= 0 && AwaitFile(directory + "/ready.pem");
  // A script that made its file is left to finish; one that failed or ran out of time gets a
  // SIGTERM first, so that the wait for it can end.
  EndUnixProgram(process, !made);
  if (!made) {
    *failure = "tls_pki.py did not make the test PKI in " + directory;
    RemoveDirectory(directory);
    return "";
  }
  // Set only on success, so after a failure the next call tries again with a new directory.
  Pki.directory = directory;
  return directory;
}

// Does not make the PKI: call TestPkiDirectory first, or the name is looked up in the root
// directory.
std::string TestPkiFile(const std::string& name) {
  return ReadUnixFile(Pki.directory + "/" + name);
}

TlsServer* StartTlsServer(const TlsServerSettings& settings, std::string* failure) {
  const std::string pki = TestPkiDirectory(failure);
  if (pki.empty()) return nullptr;
  if (!StartTestSockets()) {
    *failure = "no sockets: " + LastSocketError();
    return nullptr;
  }
  const std::string directory = MakeTestDirectory("watchlist-tls-server");
  if (directory.empty()) {
    *failure = "no temporary directory for the TLS server";
    return nullptr;
  }
  const std::string ready = directory + "/ready";
  intptr_t process = StartUnixProgram(
      {Python, SupportScript("tls_server.py"), "--pki", pki, "--certificate", settings.certificate,
       "--versions", settings.versions, "--mode", settings.mode, "--names",
       std::to_string(settings.names), "--ready", ready, "--log", directory + "/server.log"});
  unsigned port = 0;
  unsigned control = 0;
  // The file is read only once it exists, and both numbers must parse: "port=4433 control=40001"
  // gives 2.
  const bool started =
      process >= 0 && AwaitFile(ready) &&
      std::sscanf(ReadUnixFile(ready).c_str(), "port=%u control=%u", &port, &control) == 2;
  TestSocket controlSocket = NoTestSocket;
  std::string reason;
  if (started) controlSocket = ConnectTo("127.0.0.1", static_cast<uint16_t>(control), &reason);
  // Covers every failed step at once; reason is empty unless the connect itself failed. The log is
  // read before its directory is removed.
  if (controlSocket == NoTestSocket) {
    *failure =
        "tls_server.py did not start (" + reason + "): " + ReadUnixFile(directory + "/server.log");
    EndUnixProgram(process, true);
    RemoveDirectory(directory);
    return nullptr;
  }
  return new TlsServer{directory, process, static_cast<uint16_t>(port), controlSocket};
}

uint16_t TlsServerPort(const TlsServer* server) { return server->port; }

void StopTlsServer(TlsServer* server) {
  if (server == nullptr) return;
  // Closing the control connection is what tells the server to end. It must come before
  // EndUnixProgram, which sends no signal here and on POSIX would wait for a server still held
  // open.
  CloseTestSocket(server->control);
  EndUnixProgram(server->process, false);
  RemoveDirectory(server->directory);
  delete server;
}

std::string TlsServerBody(int32_t names) {
  std::string body;
  for (int32_t i = 0; i < names; ++i) body += "Name" + std::to_string(i) + "\n";
  return body;
}

TlsServerSettings TlsServerWith(const char* certificate, const char* versions, const char* mode,
                                int32_t names) {
  TlsServerSettings settings;
  settings.certificate = certificate;
  settings.versions = versions;
  settings.mode = mode;
  settings.names = names;
  return settings;
}
