// The fill: pieces of the largest hole and two allocation units first, then ever smaller ones down
// to a page, until the system has nothing left; then each hole is the middle of one of the
// first pieces, whose first and last units stay taken, so that a hole never merges with
// another or with a range the system left free.
#include "tests/pressure/hole_arrangement.h"

#include <algorithm>

namespace {

const size_t LargestPiece = size_t{1} << 30;

// Reserves pieces of size bytes until the system has no room for another.
void ReserveAll(size_t size, std::vector<SpaceRange>* pieces, size_t& taken) {
  for (;;) {
    const uintptr_t base = ReserveSpace(size);
    if (base == 0) return;
    if (pieces != nullptr) pieces->push_back({base, size});
    taken += size;
  }
}

// Gives back size bytes of the piece after its first unit; the unit before and the rest
// after are reserved again. Gives the hole, or an empty range when the rest could not be
// had again.
SpaceRange GiveBack(const SpaceRange& piece, size_t size) {
  const size_t unit = SpaceAllocationUnit();
  const SpaceRange hole{piece.start + unit, size};
  ReleaseSpace(piece.start, piece.size);
  if (!ReserveSpaceAt(piece.start, unit)) return SpaceRange{0, 0};
  if (!ReserveSpaceAt(hole.End(), piece.End() - hole.End())) return SpaceRange{0, 0};
  return hole;
}

// Whether each hole is now a free range of exactly its own bytes.
bool HolesStandAlone(const std::vector<SpaceRange>& holes, std::string& error) {
  std::vector<SpaceRange> free;
  free.reserve(4096);
  if (!ReadFreeRanges(free)) {
    error = "the system's map of the address space cannot be read";
    return false;
  }
  for (const SpaceRange& hole : holes) {
    const bool found = std::any_of(free.begin(), free.end(), [&](const SpaceRange& range) {
      return range.start == hole.start && range.size == hole.size;
    });
    if (!found) {
      char where[200];
      DescribeRange(hole.start, where, sizeof where);
      error = std::string("a hole is not free on its own: ") + where;
      return false;
    }
  }
  return true;
}

}  // namespace

bool ArrangeHoles(const std::vector<size_t>& holeSizes, HoleArrangement& arrangement,
                  std::string& error) {
  const size_t count = holeSizes.size();
  const size_t largest = *std::max_element(holeSizes.begin(), holeSizes.end());
  std::vector<SpaceRange> pieces;
  pieces.reserve(8192);
  arrangement.residue.reserve(4096);
  ReserveAll(largest + 2 * SpaceAllocationUnit(), &pieces, arrangement.takenBytes);
  for (size_t size = LargestPiece; size >= SpacePageSize(); size /= 2) {
    ReserveAll(size, nullptr, arrangement.takenBytes);
  }
  if (!ReadFreeRanges(arrangement.residue)) {
    error = "the system's map of the address space cannot be read";
    return false;
  }
  if (pieces.size() < count) {
    error = "room for " + std::to_string(pieces.size()) + " of the " + std::to_string(count) +
            " holes, with a unit kept on either side";
    return false;
  }
  // Lowest first: under Wine the low part of the space is free space proper, where a hole
  // serves a reservation of its whole size.
  std::sort(pieces.begin(), pieces.end(),
            [](const SpaceRange& a, const SpaceRange& b) { return a.start < b.start; });
  for (size_t index = 0; index < count; ++index) {
    const SpaceRange hole = GiveBack(pieces[index], holeSizes[index]);
    if (hole.size == 0) {
      error = "the ends of a piece given back could not be reserved again";
      return false;
    }
    arrangement.holes.push_back(hole);
  }
  return HolesStandAlone(arrangement.holes, error);
}
