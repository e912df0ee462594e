// Sockets of the tests' own servers and probes, over BSD sockets or Winsock: one small call
// per need, each giving the system's reason when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef intptr_t TestSocket;
const TestSocket NoTestSocket = -1;

// Starts the socket layer once per process (Winsock 2.2 on Windows). False on failure.
bool StartTestSockets();

// A socket listening on address (dotted IPv4) and port; NoTestSocket with the reason
// in *failure ("bind 127.0.0.1:8080: Address already in use").
TestSocket ListenOn(const char* address, uint16_t port, std::string* failure);
// A socket bound to a port the system gives on address, never listening: a connect to that
// port is refused, and no other socket takes the port while this one holds it (a port a
// listener just closed could be taken by a run beside the test). NoTestSocket with the
// reason in *failure.
TestSocket HoldClosedPort(const char* address, std::string* failure);
// The local port of a bound socket, 0 when unknown.
uint16_t LocalPort(TestSocket socket);
// A UDP socket that wakes a waiter: WakeSocket makes it readable.
TestSocket OpenWakeSocket(std::string* failure);
void WakeSocket(TestSocket socket);

// Waits until one of the sockets is readable (or closed by its peer): the index of the
// first readable one, -1 when out of time, -2 when the wait failed.
int32_t WaitForReadable(const TestSocket* sockets, int32_t count, int32_t milliseconds);

// A stream socket connected to address:port, or NoTestSocket with the reason.
TestSocket ConnectTo(const char* address, uint16_t port, std::string* failure);
TestSocket AcceptConnection(TestSocket listener);
// The count received, 0 at the peer's close, -1 on failure.
int32_t ReceiveSome(TestSocket socket, char* buffer, size_t length);
// Sends all bytes; false when the peer has gone.
bool SendAll(TestSocket socket, const char* data, size_t length);
void ShutdownSending(TestSocket socket);
// Closes with a reset (RST) in place of the orderly close.
void CloseWithReset(TestSocket socket);
void CloseTestSocket(TestSocket socket);

// The system's words for the last failed socket call of this thread.
std::string LastSocketError();
