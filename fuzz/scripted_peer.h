// A server played from bytes behind the platform seam's peer: each connection's script says
// what the server sends, where its receives break, where a wait times out or fails, where
// the connection resets, whether the connect is refused or the send fails. The fuzz targets
// answer the client's sockets with it, so no byte goes over a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform_seam.h"

// Marks in a connection's script, at a position of its bytes.
enum class PeerMark : uint8_t {
  PieceEnd,   // a receive stops here, as where a segment ended
  Timeout,    // the wait before the next receive times out
  WaitFails,  // the wait before the next receive fails
  Reset,      // the next receive fails, as on a reset connection
};

// A stretch of what a connection sends: its bytes once, or a unit sent many times over, held
// once as the unit repeated to a few KB so that a body of tens of MB costs no more memory
// than its script.
struct PeerRun {
  size_t start = 0;   // the position of its first byte among the connection's bytes
  size_t length = 0;  // the bytes it sends
  size_t period = 0;  // the unit's size: byte n of the run is bytes[n % period]
  std::string bytes;  // the unit, repeated; all of the run's bytes when length equals its size
};

struct PeerConnection {
  bool refusesConnect = false;
  bool failsSend = false;
  std::vector<PeerRun> runs;                       // what the server sends, then it closes
  size_t length = 0;                               // bytes of all its runs
  std::vector<std::pair<size_t, PeerMark>> marks;  // in the order of their positions
};

// The most bytes a script sends over all its connections, and the most receives that give
// bytes over all of them, past which every connection reads as closed: so a run of one
// input stays fast, also when the client receives a body in pieces as small as a short
// Content-Length.
const size_t PeerMostBytes = size_t{64} << 20;
const int32_t PeerMostReceives = 1024;

// Adds count bytes sent times times over to what the connection sends.
void AppendPeerBytes(PeerConnection* connection, const char* bytes, size_t count, size_t times);

// The connection's bytes from position at (below its length): a pointer to them and how
// many follow there in one piece (at least 1).
size_t PeerBytesAt(const PeerConnection& connection, size_t at, const char** bytes);

// Reads a script: the bytes of the first connection, then of the next ones. A byte 0xFF
// is an escape, with the byte after it: 'N' the next connection begins, 'P' a piece ends,
// 'T' a timeout, 'W' a failed wait, 'R' a reset, 'X' this connection's connect is refused,
// 'S' its send fails, 0xFF a data byte 0xFF, 'M' many: a count in 3 bytes (little end
// first) and a length byte, then that many bytes as they are, sent count times (cut to the
// whole units that PeerMostBytes leaves). Any other byte after 0xFF leaves both as data.
std::vector<PeerConnection> ReadPeerScript(const uint8_t* data, size_t size);

// The server of a run: its connections are taken in order, one per connect, and a connect
// past the last is refused. Past PeerMostReceives receives that gave bytes, it closes.
struct ScriptedPeer {
  std::vector<PeerConnection> connections;
  // Per socket of the run (socket numbers from 1): the connection it got, or -1.
  std::vector<int32_t> connectionOf;
  // Per connection taken: the requests it was sent, and how many of its bytes the client
  // received (always its first ones).
  std::vector<std::string> requests;
  std::vector<size_t> position;
  std::vector<size_t> nextMark;
  // The connection of the last receive that gave bytes or the close; -1 before any.
  int32_t lastReceiving = -1;
  int32_t connectsTaken = 0;
  int32_t socketsClosed = 0;
  int32_t receivesGiven = 0;  // receives that gave bytes, over all connections
};

// Installs peer into the seam as the network of every socket, from its first connection.
void InstallScriptedPeer(ScriptedPeer* peer);
