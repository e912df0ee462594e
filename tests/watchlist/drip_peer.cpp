// The dripping server behind the seam's peer: its connects, sends, waits and receives.
#include "tests/watchlist/drip_peer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The connection of a connected socket, or -1 (the test fails: the client used a socket it
// had not connected).
int32_t ConnectionOf(DripPeer* peer, PlatformSocket socket) {
  // Socket numbers start at 1, so socket 3 uses slot 2. For 0 or a negative number the slot wraps
  // to a huge value, and the check of socket < 1 stops it from being used. Slots holding -1 (no
  // connect succeeded) and -2 (closed) both fail the check below.
  const size_t slot = static_cast<size_t>(socket - 1);
  if (socket < 1 || slot >= peer->connectionOf.size() || peer->connectionOf[slot] < 0) {
    ADD_FAILURE() << "a call on socket " << socket << ", which is not connected";
    return -1;
  }
  return peer->connectionOf[slot];
}

// Hands out the connections in the order of the connects, whatever the address. A connect past the
// end of the list is refused.
int32_t Connect(PlatformSocket socket, const PlatformSocketAddress*, void* context) {
  DripPeer* peer = static_cast<DripPeer*>(context);
  const size_t slot = static_cast<size_t>(socket - 1);
  if (peer->connectionOf.size() <= slot) peer->connectionOf.resize(slot + 1, -1);
  if (static_cast<size_t>(peer->connectsTaken) >= peer->connections.size()) return -1;
  // Counted before the refusal is checked, so a refused connection uses up its entry and the next
  // connect gets the one after it.
  const int32_t index = peer->connectsTaken++;
  if (peer->connections[static_cast<size_t>(index)].refusesConnect) return -1;
  peer->connectionOf[slot] = index;
  return 0;
}

int32_t ConnectPending(PlatformSocket socket, void* context) {
  DripPeer* peer = static_cast<DripPeer*>(context);
  const int32_t index = ConnectionOf(peer, socket);
  if (index < 0) return -1;
  int32_t& left = peer->pendingLeft[static_cast<size_t>(index)];
  // With connectPendingCalls 2, two calls answer 0 (in progress) and the third gives the outcome.
  // A count of -1 is not changed here, so it stays in progress.
  if (left != 0) {
    if (left > 0) --left;
    return 0;
  }
  return peer->connections[static_cast<size_t>(index)].connectFailsAtEnd ? -1 : 1;
}

int32_t Send(PlatformSocket socket, const char* data, int32_t length, void* context) {
  DripPeer* peer = static_cast<DripPeer*>(context);
  const int32_t index = ConnectionOf(peer, socket);
  if (index < 0) return -1;
  peer->requests[static_cast<size_t>(index)].append(data, static_cast<size_t>(length));
  return length;
}

// Moves the tick on at the receive that the test chose, as time passes while bytes are read.
void PassTimeAtReceive(DripPeer* peer) {
  // Compared for equality, so the tick moves once and not again until the count is zeroed: with
  // receivesPerStep 3, the third receive moves it and the fourth does not.
  if (peer->tick == nullptr || ++peer->receivesSinceStep != peer->receivesPerStep) return;
  *peer->tick += peer->millisecondsPerStep;
  PlatformSetTick(*peer->tick);
}

// Whether a receive now would give something: bytes of a readied piece, or the end.
bool Ready(const DripPeer* peer, size_t index) {
  const DripConnection& connection = peer->connections[index];
  const size_t piece = peer->piece[index];
  // readied is a count and piece an index, so piece 0 can be read once readied is 1. The second
  // test matters because readied can grow past the number of pieces.
  if (piece < peer->readied[index] && piece < connection.pieces.size()) return true;
  // The end comes with the last piece, as a server closes right after its last bytes.
  return peer->readied[index] >= connection.pieces.size() && connection.end != DripEnd::Silence;
}

int32_t WaitReadable(PlatformSocket socket, int32_t seconds, void* context) {
  DripPeer* peer = static_cast<DripPeer*>(context);
  const int32_t found = ConnectionOf(peer, socket);
  if (found < 0) return -1;
  const size_t index = static_cast<size_t>(found);
  if (Ready(peer, index)) return 1;
  // The next piece (the last with the end) comes while the client is away.
  ++peer->readied[index];
  // The piece just readied is reported by the next wait. Two pieces and a close, polled with 0
  // seconds and read whole, answer 0, 1, 0, 1, and then 1 for the end.
  if (seconds == 0) return 0;
  // Still 0 when the pieces have run out and the connection ends in silence, which acts as a
  // timeout without any real waiting.
  return Ready(peer, index) ? 1 : 0;
}

int32_t Receive(PlatformSocket socket, char* buffer, int32_t length, void* context) {
  DripPeer* peer = static_cast<DripPeer*>(context);
  const int32_t found = ConnectionOf(peer, socket);
  if (found < 0) return -1;
  const size_t index = static_cast<size_t>(found);
  const DripConnection& connection = peer->connections[index];
  size_t& piece = peer->piece[index];
  PassTimeAtReceive(peer);
  if (!Ready(peer, index)) {
    ADD_FAILURE() << "a receive before the peer said it is readable";
    return -1;
  }
  // Silence does not get this far, since Ready is false for it once the pieces are read.
  if (piece >= connection.pieces.size()) return connection.end == DripEnd::Reset ? -1 : 0;
  const std::string& bytes = connection.pieces[piece];
  size_t& offset = peer->offset[index];
  size_t count = bytes.size() - offset;
  // A receive never crosses into the next piece: 10 bytes read into a buffer of 4 come as 4, 4 and
  // 2.
  if (count > static_cast<size_t>(length)) count = static_cast<size_t>(length);
  std::memcpy(buffer, bytes.data() + offset, count);
  offset += count;
  if (offset == bytes.size()) {
    ++piece;
    offset = 0;
  }
  return static_cast<int32_t>(count);
}

void Closed(PlatformSocket socket, void* context) {
  DripPeer* peer = static_cast<DripPeer*>(context);
  const size_t slot = static_cast<size_t>(socket - 1);
  // A socket can be closed without having been connected, so its slot may not exist yet.
  if (peer->connectionOf.size() <= slot) peer->connectionOf.resize(slot + 1, -1);
  peer->connectionOf[slot] = -2;
  ++peer->socketsClosed;
}

}  // namespace

std::vector<std::string> DripPiecesOf(const std::string& text, size_t size) {
  std::vector<std::string> pieces;
  // The last piece may be shorter, and an empty text gives no pieces. The size must be above 0, or
  // the loop would not advance.
  for (size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

void InstallDripPeer(DripPeer* peer, bool pending) {
  // The connections must be filled in before this call, as the per-connection state is sized from
  // them here. The peer itself is passed as the callbacks' context, so it must outlive their use.
  const size_t count = peer->connections.size();
  peer->requests.assign(count, std::string());
  peer->readied.assign(count, 0);
  peer->piece.assign(count, 0);
  peer->offset.assign(count, 0);
  peer->pendingLeft.clear();
  for (const DripConnection& connection : peer->connections) {
    peer->pendingLeft.push_back(connection.connectPendingCalls);
  }
  peer->connectsTaken = 0;
  peer->socketsClosed = 0;
  peer->connectionOf.clear();
  PlatformPeer platformPeer = {Connect, Send, WaitReadable, Receive, Closed, peer};
  if (pending) platformPeer.connectPending = ConnectPending;
  PlatformSetPeer(&platformPeer);
}

bool DripAllReceived(const DripPeer& peer, size_t index) {
  // The index moves on only after a piece's last byte, so a half-read piece does not count. The
  // close or reset need not have been received.
  return peer.piece[index] >= peer.connections[index].pieces.size();
}
