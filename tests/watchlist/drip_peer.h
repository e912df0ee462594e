// A server behind the platform seam's peer that gives its bytes a piece at a time: a wait
// of 0 seconds that finds no piece ready answers "not readable" and readies the next, so a
// download that never waits takes at least one pulse per piece, whatever the machine's
// speed; a longer wait (the blocking client's) readies it at once. Each connection may be
// refused, leave its connect in progress for some calls, and end with a close, a reset, or
// silence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform_seam.h"

enum class DripEnd { Close, Reset, Silence };

struct DripConnection {
  bool refusesConnect = false;
  // Calls of PlatformFinishConnect that find the connect still in progress before it ends;
  // -1: it never ends.
  int32_t connectPendingCalls = 0;
  bool connectFailsAtEnd = false;  // the connect in progress ends refused
  std::vector<std::string> pieces;
  DripEnd end = DripEnd::Close;
};

// Pieces of text of at most size bytes each.
std::vector<std::string> DripPiecesOf(const std::string& text, size_t size);

struct DripPeer {
  std::vector<DripConnection> connections;
  // What each connection taken was sent.
  std::vector<std::string> requests;
  int32_t connectsTaken = 0;
  int32_t socketsClosed = 0;
  // How many pieces each connection has readied, and how far its reading has come.
  std::vector<size_t> readied;
  std::vector<size_t> piece;
  std::vector<size_t> offset;
  std::vector<int32_t> pendingLeft;
  std::vector<int32_t> connectionOf;  // per socket number (from 1)
  // When set, the receivesPerStep-th receive since the test last zeroed receivesSinceStep
  // (at each pulse), a close's included, moves the seam's tick (*tick) on by
  // millisecondsPerStep, as time passes while bytes are read: a slice's deadline then
  // passes inside a pulse, at a receive of the test's choosing.
  uint32_t* tick = nullptr;
  uint32_t millisecondsPerStep = 0;
  uint32_t receivesPerStep = 1;
  uint32_t receivesSinceStep = 0;
};

// Installs the peer into the seam for every socket from now on; with pending true, its
// connects go through connectPending.
void InstallDripPeer(DripPeer* peer, bool pending);

// Whether every piece of connection index has been received.
bool DripAllReceived(const DripPeer& peer, size_t index);
