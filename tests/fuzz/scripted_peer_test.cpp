// Tests of the scripted server's language: what each connection sends, read back at every
// position, for plain bytes, repeats, their cut at the script's budget and cut operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/scripted_peer.h"
#include "platform/platform.h"
#include "platform/platform_seam.h"

namespace {

using namespace std::string_literals;

// 0xFF 'M', the count's 3 bytes, the length byte and the unit: the unit sent times times.
std::string Many(const std::string& unit, uint32_t times) {
  std::string escape =
      "\xff"
      "M";
  escape.push_back(static_cast<char>(times & 0xFF));
  escape.push_back(static_cast<char>((times >> 8) & 0xFF));
  escape.push_back(static_cast<char>((times >> 16) & 0xFF));
  escape.push_back(static_cast<char>(unit.size()));
  return escape + unit;
}

std::string Repeated(const std::string& unit, size_t times) {
  std::string bytes;
  for (size_t copy = 0; copy < times; ++copy) bytes += unit;
  return bytes;
}

std::vector<PeerConnection> Read(const std::string& script) {
  return ReadPeerScript(reinterpret_cast<const uint8_t*>(script.data()), script.size());
}

// Every position's piece must be the expected bytes from there on, up to the piece's end.
void ExpectSends(const PeerConnection& connection, const std::string& expected) {
  ASSERT_EQ(connection.length, expected.size());
  for (size_t at = 0; at < expected.size(); ++at) {
    const char* bytes = nullptr;
    const size_t piece = PeerBytesAt(connection, at, &bytes);
    ASSERT_GE(piece, 1u) << "at " << at;
    ASSERT_LE(piece, expected.size() - at) << "at " << at;
    ASSERT_EQ(std::string(bytes, piece), expected.substr(at, piece)) << "at " << at;
  }
}

struct ScriptCase {
  const char* name;
  std::string script;
  std::vector<std::string> sends;  // per connection
};

TEST(ScriptedPeerTest, ConnectionsSendTheirScriptsBytes) {
  const std::string unit7 = "Name_7\n";
  const std::vector<ScriptCase> cases = {
      {"plain", "HTTP/1.0 200 OK\r\n\r\nab", {"HTTP/1.0 200 OK\r\n\r\nab"}},
      {"escapes as before",
       "a\xff\xff"
       "b\xffq\xff",
       {"a\xff"
        "b\xffq\xff"}},
      {"repeat between plain bytes", "ab" + Many("xy", 3) + "c", {"abxyxyxyc"}},
      {"one byte many times", Many("z", 10000) + "!", {std::string(10000, 'z') + "!"}},
      {"a unit that does not divide the copies",
       "<" + Many(unit7, 5000) + ">",
       {"<" + Repeated(unit7, 5000) + ">"}},
      {"repeat after repeat",
       Many("ab", 3000) + Many("c", 5000),
       {Repeated("ab", 3000) + std::string(5000, 'c')}},
      {"a unit's bytes are data, escapes too", Many("\xffN", 2) + "d", {"\xffN\xffNd"}},
      {"no times, no unit", "a" + Many("xy", 0) + Many("", 9) + "b", {"ab"}},
      {"on the next connection",
       "one\xffN" + Many("2", 4096) + "\xffNthree",
       {"one", std::string(4096, '2'), "three"}},
      {"unit cut at the input's end",
       "a\xff"
       "M\x03\x00\x00\x05xy"s,
       {"axyxyxy"}},
      {"count cut at the input's end",
       "a\xff"
       "M\x05",
       {"a"}},
  };
  for (const ScriptCase& test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<PeerConnection> connections = Read(test.script);
    ASSERT_EQ(connections.size(), test.sends.size());
    for (size_t index = 0; index < connections.size(); ++index) {
      ExpectSends(connections[index], test.sends[index]);
    }
  }
}

// A mark after a repeat stands at the position the repeat's bytes end.
TEST(ScriptedPeerTest, MarksCountRepeatedBytes) {
  const std::vector<PeerConnection> connections =
      Read("ab" + Many("xyz", 1000) + "\xffP" + "c\xffR");
  ASSERT_EQ(connections.size(), 1u);
  const PeerConnection& connection = connections[0];
  ASSERT_EQ(connection.marks.size(), 2u);
  EXPECT_EQ(connection.marks[0].first, 3002u);
  EXPECT_EQ(connection.marks[0].second, PeerMark::PieceEnd);
  EXPECT_EQ(connection.marks[1].first, 3003u);
  EXPECT_EQ(connection.marks[1].second, PeerMark::Reset);
}

// Repeats are cut to whole units within the budget of the whole script, over its
// connections; plain bytes after it still count.
TEST(ScriptedPeerTest, RepeatsStayWithinTheScriptsBudget) {
  const std::string unit(255, 'u');
  const std::vector<PeerConnection> connections =
      Read("head" + Many(unit, 0xFFFFFF) + "\xffN" + Many("vw", 0xFFFFFF) + Many("x", 5) + "t");
  ASSERT_EQ(connections.size(), 2u);
  const size_t first = 4 + (PeerMostBytes - 4) / 255 * 255;
  EXPECT_EQ(connections[0].length, first);
  // What the first leaves: in whole "vw" units, then one "x" if a byte is over, then "t".
  const size_t left = PeerMostBytes - first;
  EXPECT_EQ(connections[1].length, left + 1);
  const char* bytes = nullptr;
  PeerBytesAt(connections[0], first - 1, &bytes);
  EXPECT_EQ(*bytes, 'u');
  PeerBytesAt(connections[1], connections[1].length - 1, &bytes);
  EXPECT_EQ(*bytes, 't');
}

// Connects a socket to the peer's next connection.
PlatformSocket ConnectToPeer() {
  const PlatformSocket socket = PlatformOpenStreamSocket(2);
  const PlatformSocketAddress address = {2, 80, {127, 0, 0, 1}};
  EXPECT_EQ(PlatformConnect(socket, &address), 0);
  return socket;
}

// Receives in pieces of up to most bytes until the close: what came, and how many
// receives gave bytes.
std::string ReceiveAll(PlatformSocket socket, int32_t most, int32_t* receives) {
  std::string received;
  std::vector<char> buffer(static_cast<size_t>(most));
  *receives = 0;
  for (;;) {
    const int32_t count = PlatformReceive(socket, buffer.data(), most);
    if (count <= 0) return received;
    ++*receives;
    received.append(buffer.data(), static_cast<size_t>(count));
  }
}

// A receive takes its bytes across the runs of repeats and plain bytes, as large as the
// buffer, stopping at marks.
TEST(ScriptedPeerTest, ReceivesHandOutTheBytesAcrossRuns) {
  const std::string expected =
      "head" + Repeated("Name_7\n", 3000) + "mid" + std::string(9000, 'z') + "tail";
  ScriptedPeer peer;
  peer.connections = Read("head" + Many("Name_7\n", 3000) + "mid\xffP" + Many("z", 9000) + "tail");
  PlatformResetSeam();
  InstallScriptedPeer(&peer);
  const PlatformSocket socket = ConnectToPeer();
  int32_t receives = 0;
  EXPECT_EQ(ReceiveAll(socket, 5000, &receives), expected);
  // 21007 bytes up to the mark, then 9004: five pieces and two.
  EXPECT_EQ(receives, 7);
  PlatformCloseSocket(socket);
  PlatformResetSeam();
}

// Past the most receives that give bytes, over all connections, every connection reads as
// closed, so a body in one-byte pieces ends there.
TEST(ScriptedPeerTest, ClosesAfterTheMostReceives) {
  const size_t first = 600;  // below the most
  ScriptedPeer peer;
  peer.connections = Read(Many("a", first) + "\xffN" + Many("b", 3000));
  PlatformResetSeam();
  InstallScriptedPeer(&peer);
  const PlatformSocket one = ConnectToPeer();
  int32_t receives = 0;
  EXPECT_EQ(ReceiveAll(one, 1, &receives), std::string(first, 'a'));
  EXPECT_EQ(receives, static_cast<int32_t>(first));
  const PlatformSocket two = ConnectToPeer();
  const size_t left = static_cast<size_t>(PeerMostReceives) - first;
  EXPECT_EQ(ReceiveAll(two, 1, &receives), std::string(left, 'b'));
  EXPECT_EQ(peer.position[1], left);
  PlatformCloseSocket(one);
  PlatformCloseSocket(two);
  // Installed again, as the script-handler target does for each refresh, it starts afresh.
  InstallScriptedPeer(&peer);
  const PlatformSocket again = ConnectToPeer();
  EXPECT_EQ(ReceiveAll(again, 1, &receives), std::string(first, 'a'));
  PlatformCloseSocket(again);
  PlatformResetSeam();
}

}  // namespace
