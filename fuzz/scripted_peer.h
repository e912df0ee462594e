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

struct PeerConnection {
  bool refusesConnect = false;
  bool failsSend = false;
  std::string bytes;                               // what the server sends, then it closes
  std::vector<std::pair<size_t, PeerMark>> marks;  // in the order of their positions
};

// Reads a script: the bytes of the first connection, then of the next ones. A byte 0xFF
// is an escape, with the byte after it: 'N' the next connection begins, 'P' a piece ends,
// 'T' a timeout, 'W' a failed wait, 'R' a reset, 'X' this connection's connect is refused,
// 'S' its send fails, 0xFF a data byte 0xFF. Any other byte after 0xFF leaves both as data.
std::vector<PeerConnection> ReadPeerScript(const uint8_t* data, size_t size);

// The server of a run: its connections are taken in order, one per connect, and a connect
// past the last is refused.
struct ScriptedPeer {
  std::vector<PeerConnection> connections;
  // Per socket of the run (socket numbers from 1): the connection it got, or -1.
  std::vector<int32_t> connectionOf;
  // Per connection taken: the requests it was sent and the bytes the client received.
  std::vector<std::string> requests;
  std::vector<std::string> received;
  std::vector<size_t> position;
  std::vector<size_t> nextMark;
  // The connection of the last receive that gave bytes or the close; -1 before any.
  int32_t lastReceiving = -1;
  int32_t connectsTaken = 0;
  int32_t socketsClosed = 0;
};

// Installs peer into the seam as the network of every socket, from its first connection.
void InstallScriptedPeer(ScriptedPeer* peer);
