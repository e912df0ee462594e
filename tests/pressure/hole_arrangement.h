// Taking the address space and giving back holes of chosen sizes, each between pieces that
// stay taken, as a long-running host's space looks after days of use.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/pressure/address_space.h"

struct HoleArrangement {
  std::vector<SpaceRange> holes;    // given back, in address order
  std::vector<SpaceRange> residue;  // left free by the system, which would not reserve it
  size_t takenBytes = 0;            // reserved by the fill, holes included
};

// Reserves every range the system hands out, then gives back one hole of each of
// holeSizes, lowest address first. The sizes are whole allocation units. False with the
// reason when the space cannot be arranged so; the host ends then, and what was reserved
// goes with it.
bool ArrangeHoles(const std::vector<size_t>& holeSizes, HoleArrangement& arrangement,
                  std::string& error);
