// A real nginx for the tests, over plain HTTP or TLS: started on a free loopback port with a
// configuration of its own in a temporary directory, serving files that the test puts in
// its root.
#pragma once

#include <cstdint>
#include <string>

struct NginxServer;

// Starts /usr/sbin/nginx in the foreground on 127.0.0.1 with serverDirectives added to its
// server block (e.g. "location = /old { return 301 /new; }"). Null, with the reason in
// *failure, when nginx is missing or does not come up.
NginxServer* StartNginx(const std::string& serverDirectives, std::string* failure);
// The same nginx over TLS alone: its listener speaks TLS with the certificate chain and
// key of the given PEM files (Unix paths, as nginx reads them).
NginxServer* StartNginxOverTls(const std::string& serverDirectives,
                               const std::string& certificateFile, const std::string& keyFile,
                               std::string* failure);
uint16_t NginxPort(const NginxServer* server);
// Writes a file under the served root, creating its directories ("Watchlist/names.txt").
bool WriteNginxFile(NginxServer* server, const std::string& path, const std::string& bytes);
// Stops the nginx that StartNginx started and removes its directory. Null is allowed.
void StopNginx(NginxServer* server);
