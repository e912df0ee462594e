// Figures of the free address space, and what changed between two views of it.
#pragma once

#include <cstddef>
#include <vector>

#include "tests/pressure/address_space.h"

struct SpaceFigures {
  size_t freeBytes = 0;  // usable by a reservation, in all
  size_t largest = 0;    // the largest single reservation that would fit
  size_t ranges = 0;     // free ranges, unusable ones included
};

SpaceFigures FiguresOf(const std::vector<SpaceRange>& free);

bool SameFigures(const SpaceFigures& a, const SpaceFigures& b);

// Writes to standard error, after `heading`, each range free in `before` that is taken in
// `after`, with what takes it, and each range free in `after` that was taken in `before`.
void ReportChanges(const char* heading, const std::vector<SpaceRange>& before,
                   const std::vector<SpaceRange>& after);

// Megabytes with two decimals, for the report.
double Megabytes(size_t bytes);
