// How blocks grow: one doubling for a block told nothing of its future (the store's text and
// table, and the heap's reservation for them), and for a block that grows as bytes arrive,
// memory for what has come and a bounded room ahead, address space for what it is expected
// to reach. The download's buffer (fetch/response_body.cpp), the heap (platform/heap.cpp),
// the store (watchlist/store.cpp) and the space a Windows receive is handed
// (platform/receive_space.h) all take their sizes from here. The request's buffer grows by
// its own allowances instead, which a fetch's heap calls are known by.
#pragma once

#include <cstddef>
#include <cstdint>

// The size a block of held bytes grows to when it must hold needed bytes: held, or least
// when held is smaller, doubled until it holds needed. Doubling keeps the copies and calls
// of a long growth to a few times its bytes and a number that grows with the log of them.
// Less than needed only where a doubling would pass SIZE_MAX: then the last size reached.
inline size_t GrowthDoubling(size_t held, size_t least, size_t needed) {
  size_t grown = held < least ? least : held;
  while (grown < needed && grown <= SIZE_MAX / 2) grown *= 2;
  return grown;
}

// The most one receive brings: about what a socket was found to hold at once. A room ahead
// this large lets a receive take all of it, and no receive is handed more.
const size_t GrowthReceiveMost = size_t{4} << 20;
// Past that, the room ahead is this share of what has come, so a long download grows in
// few steps without holding much more memory than its bytes.
const size_t GrowthRoomShare = 8;
// Address space past the expected size: the receive that finds the close needs a byte of
// room, and a text a little longer than announced still grows where it stands.
const size_t GrowthSpaceTail = size_t{64} << 10;
// A block told nothing of its future reserves no less than this.
const size_t GrowthLeastReservation = size_t{16} << 20;
// Every reservation together stays within an eighth of the address space where it can, so
// a 32-bit host keeps room for its own.
const size_t GrowthReservedMost = SIZE_MAX / 8;

// The room a block keeps past received bytes for the next receive, when it is expected to
// hold expected bytes: what one receive brings or the share of what has come, but never past
// expected and its tail; bytes beyond that are read in a room as large as what came beyond.
// Not a doubling: the room is memory taken before the bytes come. Both sizes below
// SIZE_MAX / 2.
inline size_t GrowthRoomAfter(size_t received, size_t expected) {
  const size_t share = received / GrowthRoomShare;
  const size_t room = share > GrowthReceiveMost ? share : GrowthReceiveMost;
  const size_t rest = received < expected ? expected - received : 0;
  const size_t beyond = received > expected ? received - expected : 0;
  const size_t reach = rest + (beyond > GrowthSpaceTail ? beyond : GrowthSpaceTail);
  return room < reach ? room : reach;
}

// The address space for a block expected to hold expected bytes (below SIZE_MAX / 2): the
// room above never takes it further while it holds no more, so it never moves.
inline size_t GrowthAddressSpaceFor(size_t expected) { return expected + GrowthSpaceTail; }

// Address space asked past a block's expected or final size, where the hole has it: a text
// longer than announced by up to this share still grows where it stands, even where the
// system puts a block at the top of its hole, so nothing lies free past its end.
inline size_t GrowthBeyond(size_t size) {
  const size_t share = size / GrowthRoomShare;
  return share > GrowthSpaceTail ? share : GrowthSpaceTail;
}

// The address space a block that has shrunk to size keeps: its bytes and the room beyond.
// A block kept far larger than that costs a 32-bit host the address space of a false
// length for as long as the block lives.
inline size_t GrowthKept(size_t size) { return size + GrowthBeyond(size); }
// Where a system gives back only whole reservations, the most address space a shrunk block
// may hold past its kept size before it moves, once, into a reservation of that size: half
// the least reservation, so that a small list sent with no length or a false one then holds
// about its own bytes, while a block reserved for about its size is not copied for it.
const size_t GrowthKeptSlack = GrowthLeastReservation / 2;

// The size a block with no reservation is given when it must be copied to grow (below
// SIZE_MAX / 2): a share more than asked, not a doubling, since here the room ahead is
// memory, not address space; the copies of a long growth still add up to a few times its
// bytes instead of one per step.
inline size_t GrowthCopyStep(size_t size) { return size + size / GrowthRoomShare; }

// The address space for a block of size bytes that will grow with nothing told: room for
// the doubling that its caller's next growth asks (GrowthDoubling), so that growth stays
// where it stands; no less than GrowthLeastReservation, and size itself past half the space.
inline size_t GrowthReservation(size_t size) {
  return GrowthDoubling(size, GrowthLeastReservation, size + 1);
}
