// The scripted server behind the seam's peer: reading a script and answering the calls.
#include "fuzz/scripted_peer.h"

#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_check.h"

namespace {

const uint8_t Escape = 0xFF;
// A repeated unit is held as copies of it up to this size, so a receive takes its bytes in
// few pieces.
const size_t RunPieceLeast = 4096;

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
  // A wait of 0 asks without waiting, as the background download does.
  FUZZ_FAIL_IF(seconds < 0);
  while (MarkHere(peer, connection)) {
    const PeerMark mark = CurrentMark(peer, connection);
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
  while (MarkHere(peer, connection)) {
    const PeerMark mark = CurrentMark(peer, connection);
    ++peer->nextMark[connection];
    if (mark == PeerMark::Reset) return -1;
  }
  const PeerConnection& script = peer->connections[connection];
  const size_t at = peer->position[connection];
  size_t limit = script.length;
  const size_t next = peer->nextMark[connection];
  if (next < script.marks.size()) limit = script.marks[next].first;
  size_t count = peer->receivesGiven < PeerMostReceives ? limit - at : 0;
  if (count > static_cast<size_t>(length)) count = static_cast<size_t>(length);
  if (count > 0) ++peer->receivesGiven;
  // The whole buffer must be the client's, as the system may fill all of it.
  if (length > 0) {
    volatile char first = buffer[0];
    volatile char last = buffer[length - 1];
    static_cast<void>(first);
    static_cast<void>(last);
  }
  for (size_t copied = 0; copied < count;) {
    const char* bytes = nullptr;
    size_t piece = PeerBytesAt(script, at + copied, &bytes);
    if (piece > count - copied) piece = count - copied;
    std::memcpy(buffer + copied, bytes, piece);
    copied += piece;
  }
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

// Reads a many-times escape's operands after data[index] and adds its bytes to connection,
// cut to what the left bytes of the script allow. Gives the index of its last byte.
size_t ReadRepeat(const uint8_t* data, size_t size, size_t index, size_t left,
                  PeerConnection* connection) {
  size_t times = 0;
  for (size_t shift = 0; shift < 24 && index + 1 < size; shift += 8) {
    times |= static_cast<size_t>(data[++index]) << shift;
  }
  size_t count = index + 1 < size ? data[++index] : 0;
  if (count > size - index - 1) count = size - index - 1;
  if (count > 0 && times > left / count) times = left / count;
  AppendPeerBytes(connection, reinterpret_cast<const char*>(data + index + 1), count, times);
  return index + count;
}

}  // namespace

void AppendPeerBytes(PeerConnection* connection, const char* bytes, size_t count, size_t times) {
  if (count == 0 || times == 0) return;
  FUZZ_FAIL_IF(times > (SIZE_MAX - connection->length) / count);
  connection->length += count * times;
  std::vector<PeerRun>& runs = connection->runs;
  if (times == 1 && !runs.empty() && runs.back().length == runs.back().bytes.size()) {
    PeerRun& last = runs.back();
    last.bytes.append(bytes, count);
    last.length = last.bytes.size();
    last.period = last.length;
    return;
  }
  PeerRun run;
  run.start = connection->length - count * times;
  run.length = count * times;
  run.period = count;
  size_t copies = (RunPieceLeast + count - 1) / count;
  if (copies > times) copies = times;
  for (size_t copy = 0; copy < copies; ++copy) run.bytes.append(bytes, count);
  runs.push_back(run);
}

size_t PeerBytesAt(const PeerConnection& connection, size_t at, const char** bytes) {
  FUZZ_FAIL_IF(at >= connection.length);
  // The last run that starts at or before at holds it.
  auto after = std::upper_bound(connection.runs.begin(), connection.runs.end(), at,
                                [](size_t where, const PeerRun& run) { return where < run.start; });
  const PeerRun& run = *(after - 1);
  const size_t offset = at - run.start;
  const size_t phase = offset % run.period;
  size_t count = run.bytes.size() - phase;
  if (count > run.length - offset) count = run.length - offset;
  *bytes = run.bytes.data() + phase;
  return count;
}

std::vector<PeerConnection> ReadPeerScript(const uint8_t* data, size_t size) {
  std::vector<PeerConnection> connections(1);
  size_t sent = 0;  // by the connections before the current one
  for (size_t index = 0; index < size; ++index) {
    PeerConnection& current = connections.back();
    const uint8_t byte = data[index];
    if (byte != Escape || index + 1 == size) {
      AppendPeerBytes(&current, reinterpret_cast<const char*>(data + index), 1, 1);
      continue;
    }
    const uint8_t command = data[index + 1];
    ++index;
    const size_t at = current.length;
    switch (command) {
      case 'N':
        sent += current.length;
        connections.emplace_back();
        break;
      case 'M': {
        const size_t used = sent + current.length;
        index = ReadRepeat(data, size, index, used < PeerMostBytes ? PeerMostBytes - used : 0,
                           &current);
        break;
      }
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
        AppendPeerBytes(&current, reinterpret_cast<const char*>(data + index), 1, 1);
        break;
      default:
        AppendPeerBytes(&current, reinterpret_cast<const char*>(data + index - 1), 1, 1);
        --index;  // the byte after is read as itself
        break;
    }
  }
  return connections;
}

void InstallScriptedPeer(ScriptedPeer* peer) {
  const size_t count = peer->connections.size();
  peer->connectionOf.clear();
  peer->requests.assign(count, std::string());
  peer->position.assign(count, 0);
  peer->nextMark.assign(count, 0);
  peer->lastReceiving = -1;
  peer->connectsTaken = 0;
  peer->socketsClosed = 0;
  peer->receivesGiven = 0;
  PlatformPeer calls = {Connect, Send, WaitReadable, Receive, Closed, peer};
  PlatformSetPeer(&calls);
}
