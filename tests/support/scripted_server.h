// A scripted HTTP server on loopback for the tests: each accepted connection plays its
// script byte for byte (receive the request, send, pause, close, reset, hold), and the
// requests it received are kept for the test to compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_socket.h"

enum class ServerStepKind {
  ReceiveRequest,  // read up to the request's empty line (or the client's close) and keep it
  Send,            // send bytes, all of them
  Pause,           // wait milliseconds
  Close,           // orderly close: FIN, then wait for the client to close
  Reset,           // abortive close: RST
  Hold,            // send nothing, keep the connection until the client closes it
};

struct ServerStep {
  ServerStepKind kind;
  std::string bytes;
  int32_t milliseconds;
};

ServerStep ReceiveRequest();
ServerStep Send(const std::string& bytes);
ServerStep Pause(int32_t milliseconds);
ServerStep Close();
ServerStep Reset();
ServerStep Hold();

typedef std::vector<ServerStep> ConnectionScript;

// The usual script: receive the request, send response, close.
ConnectionScript Respond(const std::string& response);

struct ScriptedServer;

// Listens on address (e.g. "127.0.0.2") and port (0: a free port) and plays scripts[i]
// on the i-th accepted connection; a connection beyond the scripts is closed at once.
// When the address cannot be bound it says why as a failure of the running test and
// gives null: the caller asserts on that and stops.
ScriptedServer* StartScriptedServer(const char* address, uint16_t port,
                                    const std::vector<ConnectionScript>& scripts);
// The same on a listener of ListenOnOnePort, which the server takes over (and closes, when
// it cannot start).
ScriptedServer* StartScriptedServerOn(TestSocket listener,
                                      const std::vector<ConnectionScript>& scripts);
// One server per address, all on one port that is free on every address; scripts[i]
// plays on addresses[i]. Empty, with a failure of the running test, when no such port
// was found.
std::vector<ScriptedServer*> StartScriptedServersOnOnePort(
    const std::vector<std::string>& addresses,
    const std::vector<std::vector<ConnectionScript>>& scripts);
uint16_t ScriptedServerPort(const ScriptedServer* server);
// Connections accepted so far, the ones beyond the scripts included.
int32_t ScriptedServerConnections(ScriptedServer* server);
// Connections whose script has ended.
int32_t ScriptedServerFinishedConnections(ScriptedServer* server);
// Waits until count connections have ended; false when that took over timeoutMilliseconds.
bool WaitForFinishedConnections(ScriptedServer* server, int32_t count, int32_t timeoutMilliseconds);
// The requests received, one per connection that reached its ReceiveRequest, in order.
std::vector<std::string> ScriptedServerRequests(ScriptedServer* server);
// Ends every script at once, closes everything and frees the server. Null is allowed.
void StopScriptedServer(ScriptedServer* server);
