// The scripted TLS server (tls_server.py) and the test PKI it serves from (tls_pki.py), run
// from a test natively or under Wine: the PKI is made once per process, a server per test.
#pragma once

#include <cstdint>
#include <string>

struct TlsServerSettings {
  std::string certificate = "good";  // a certificate of the PKI: good, expired, ip-only, ...
  std::string versions = "both";     // both, 1.1, 1.2 or 1.3
  std::string mode = "body";         // body, cut, cut-short, redirect, garbage or alert
  int32_t names = 3;                 // lines of the body
};

// The settings of a case's server, for the tables of cases.
TlsServerSettings TlsServerWith(const char* certificate, const char* versions = "both",
                                const char* mode = "body", int32_t names = 3);

// The Unix path of this process's test PKI, made on the first call and removed at exit;
// empty, with the reason in *failure, when it could not be made.
std::string TestPkiDirectory(std::string* failure);
// The bytes of a file of the PKI ("ca.pem"); empty when there is none.
std::string TestPkiFile(const std::string& name);

struct TlsServer;

// Starts a server on a free loopback port; null with the reason in *failure.
TlsServer* StartTlsServer(const TlsServerSettings& settings, std::string* failure);
uint16_t TlsServerPort(const TlsServer* server);
// Ends the server and removes its directory. Null is allowed.
void StopTlsServer(TlsServer* server);

// The body the server sends for names lines: "Name0\n", "Name1\n", ...
std::string TlsServerBody(int32_t names);
