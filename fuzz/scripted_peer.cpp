// The scripted server behind the seam's peer: reading a script and answering the calls.
#include "fuzz/scripted_peer.h"

#include <cstring>

#include "fuzz/fuzz_check.h"

namespace {

// Turns a string of bytes into per-connection scripts and plays them back through five callbacks
// that act as the client's network. The connections must be in the peer before InstallScriptedPeer
// runs, since the per-connection state is sized from their count there. After that, connects claim
// connections in order, sends collect requests, and waits and receives share one cursor per
// connection: a byte position and the index of the next mark. The callbacks get the peer back as a
// raw context pointer, so it must stay alive while calls can still arrive.
const uint8_t Escape = 0xFF;

// The connection of an open, connected socket; a call on any other is the client's fault.
int32_t ConnectionOf(ScriptedPeer* peer, PlatformSocket socket) {
  const size_t slot = static_cast<size_t>(socket - 1);
  // The test of socket < 1 comes first, so a slot wrapped by the subtraction never indexes the
  // table. Both negative entries fail here: -1 for no connection, -2 for closed.
  if (socket < 1 || slot >= peer->connectionOf.size() || peer->connectionOf[slot] < 0) {
    FUZZ_FAIL("a call on a socket that is not open and connected");
  }
  return peer->connectionOf[slot];
}

// Whether a mark of the connection stands at its position now.
bool MarkHere(const ScriptedPeer* peer, size_t connection) {
  const PeerConnection& script = peer->connections[connection];
  const size_t next = peer->nextMark[connection];
  // Looking at one mark is enough because marks are stored in the order of their positions.
  return next < script.marks.size() && script.marks[next].first == peer->position[connection];
}

// Does no bounds check, so call it only after MarkHere has returned true.
PeerMark CurrentMark(const ScriptedPeer* peer, size_t connection) {
  return peer->connections[connection].marks[peer->nextMark[connection]].second;
}

int32_t Connect(PlatformSocket socket, const PlatformSocketAddress*, void* context) {
  ScriptedPeer* peer = static_cast<ScriptedPeer*>(context);
  const size_t slot = static_cast<size_t>(socket - 1);
  FUZZ_FAIL_IF(socket < 1);
  if (peer->connectionOf.size() <= slot) peer->connectionOf.resize(slot + 1, -1);
  FUZZ_FAIL_IF(peer->connectionOf[slot] != -1);  // connected twice, or after its close
  if (static_cast<size_t>(peer->connectsTaken) >= peer->connections.size()) return -1;
  // The connection is used up even when it refuses: if connection 0 has refusesConnect, the first
  // connect returns -1 and the next one gets connection 1. The slot stays -1 then, so the same
  // socket may try again.
  const int32_t connection = peer->connectsTaken++;
  if (peer->connections[static_cast<size_t>(connection)].refusesConnect) return -1;
  peer->connectionOf[slot] = connection;
  return 0;
}

int32_t Send(PlatformSocket socket, const char* data, int32_t length, void* context) {
  ScriptedPeer* peer = static_cast<ScriptedPeer*>(context);
  const size_t connection = static_cast<size_t>(ConnectionOf(peer, socket));
  FUZZ_FAIL_IF(length < 0);
  // A failing send records nothing; otherwise the full length is taken, never a part of it.
  if (peer->connections[connection].failsSend) return -1;
  peer->requests[connection].append(data, static_cast<size_t>(length));
  return length;
}

int32_t WaitReadable(PlatformSocket socket, int32_t seconds, void* context) {
  ScriptedPeer* peer = static_cast<ScriptedPeer*>(context);
  const size_t connection = static_cast<size_t>(ConnectionOf(peer, socket));
  FUZZ_FAIL_IF(seconds <= 0);
  // Marks at this position are used up until one decides the result. With PieceEnd and then
  // Timeout at position 4, one wait drops both and returns 0, and the next returns 1.
  while (MarkHere(peer, connection)) {
    const PeerMark mark = CurrentMark(peer, connection);
    // Left in place, so the wait reports readable and the following receive meets the reset.
    if (mark == PeerMark::Reset) break;  // the receive's
    ++peer->nextMark[connection];
    if (mark == PeerMark::Timeout) return 0;
    if (mark == PeerMark::WaitFails) return -1;
  }
  return 1;
}

int32_t Receive(PlatformSocket socket, char* buffer, int32_t length, void* context) {
  ScriptedPeer* peer = static_cast<ScriptedPeer*>(context);
  const size_t connection = static_cast<size_t>(ConnectionOf(peer, socket));
  FUZZ_FAIL_IF(length < 0);
  peer->lastReceiving = static_cast<int32_t>(connection);
  // Marks that no wait has used up are dropped here. A reset is consumed before it is reported, so
  // a later receive goes on from the same position.
  while (MarkHere(peer, connection)) {
    const PeerMark mark = CurrentMark(peer, connection);
    ++peer->nextMark[connection];
    if (mark == PeerMark::Reset) return -1;
  }
  const PeerConnection& script = peer->connections[connection];
  const size_t at = peer->position[connection];
  size_t limit = script.bytes.size();
  const size_t next = peer->nextMark[connection];
  // The marks at this position are gone, so the next one lies further on and a count of 0 with a
  // nonzero length means the bytes have run out. For "abcdef" with a PieceEnd at 3, receives of
  // length 10 give 3, 3 and then 0.
  if (next < script.marks.size()) limit = script.marks[next].first;
  size_t count = limit - at;
  if (count > static_cast<size_t>(length)) count = static_cast<size_t>(length);
  // The whole buffer must be the client's, as the system may fill all of it.
  if (length > 0) {
    // Volatile keeps these otherwise unused reads from being optimised away.
    volatile char first = buffer[0];
    volatile char last = buffer[length - 1];
    static_cast<void>(first);
    static_cast<void>(last);
  }
  std::memcpy(buffer, script.bytes.data() + at, count);
  peer->received[connection].append(script.bytes, at, count);
  peer->position[connection] = at + count;
  return static_cast<int32_t>(count);
}

void Closed(PlatformSocket socket, void* context) {
  ScriptedPeer* peer = static_cast<ScriptedPeer*>(context);
  const size_t slot = static_cast<size_t>(socket - 1);
  FUZZ_FAIL_IF(socket < 1);
  // A socket may be closed without a connect having reached the peer, so the table grows here too.
  if (peer->connectionOf.size() <= slot) peer->connectionOf.resize(slot + 1, -1);
  // A socket is closed once; a closed one reads as never connected from here on.
  peer->connectionOf[slot] = -2;
  ++peer->socketsClosed;
}

}  // namespace

std::vector<PeerConnection> ReadPeerScript(const uint8_t* data, size_t size) {
  // There is at least one connection, even for empty input.
  std::vector<PeerConnection> connections(1);
  for (size_t index = 0; index < size; ++index) {
    PeerConnection& current = connections.back();
    const uint8_t byte = data[index];
    // An escape as the very last byte has no command after it and counts as data.
    if (byte != Escape || index + 1 == size) {
      current.bytes.push_back(static_cast<char>(byte));
      continue;
    }
    const uint8_t command = data[index + 1];
    ++index;
    // Marks take the count of data bytes so far, which keeps their positions in order: 'a' 'b'
    // 0xFF 'P' 'c' gives the bytes "abc" with a PieceEnd at 2.
    const size_t at = current.bytes.size();
    switch (command) {
      case 'N':
        // This may move the elements and leave current dangling; the next round of the loop binds
        // it again.
        connections.emplace_back();
        break;
      case 'P':
        current.marks.emplace_back(at, PeerMark::PieceEnd);
        break;
      case 'T':
        current.marks.emplace_back(at, PeerMark::Timeout);
        break;
      case 'W':
        current.marks.emplace_back(at, PeerMark::WaitFails);
        break;
      case 'R':
        current.marks.emplace_back(at, PeerMark::Reset);
        break;
      case 'X':
        current.refusesConnect = true;
        break;
      case 'S':
        current.failsSend = true;
        break;
      case Escape:
        current.bytes.push_back(static_cast<char>(Escape));
        break;
      default:
        current.bytes.push_back(static_cast<char>(Escape));
        --index;  // the byte after is read as itself
        break;
    }
  }
  return connections;
}

// Clears the state of an earlier run but leaves the connections alone, so the same scripts can be
// played again.
void InstallScriptedPeer(ScriptedPeer* peer) {
  const size_t count = peer->connections.size();
  peer->connectionOf.clear();
  peer->requests.assign(count, std::string());
  peer->received.assign(count, std::string());
  peer->position.assign(count, 0);
  peer->nextMark.assign(count, 0);
  peer->lastReceiving = -1;
  peer->connectsTaken = 0;
  peer->socketsClosed = 0;
  PlatformPeer calls = {Connect, Send, WaitReadable, Receive, Closed, peer};
  PlatformSetPeer(&calls);
}
