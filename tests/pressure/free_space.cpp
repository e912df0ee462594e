// Figures of the free address space, and the ranges that changed between two views.
#include "tests/pressure/free_space.h"

#include <cstdio>

namespace {

// Writes the parts of each range of `from` that no range of `minus` covers. Both lists are
// in address order and their ranges do not overlap among themselves.
void ReportUncovered(const char* what, const std::vector<SpaceRange>& from,
                     const std::vector<SpaceRange>& minus) {
  for (const SpaceRange& range : from) {
    uintptr_t cursor = range.start;
    for (const SpaceRange& other : minus) {
      if (other.End() <= cursor || other.start >= range.End()) continue;
      if (other.start > cursor) {
        char holder[200];
        DescribeRange(cursor, holder, sizeof holder);
        std::fprintf(stderr, "pressure:   %s %08lx-%08lx (%.2f MB) %s\n", what,
                     static_cast<unsigned long>(cursor), static_cast<unsigned long>(other.start),
                     Megabytes(other.start - cursor), holder);
      }
      cursor = other.End();
    }
    if (cursor < range.End()) {
      char holder[200];
      DescribeRange(cursor, holder, sizeof holder);
      std::fprintf(stderr, "pressure:   %s %08lx-%08lx (%.2f MB) %s\n", what,
                   static_cast<unsigned long>(cursor), static_cast<unsigned long>(range.End()),
                   Megabytes(range.End() - cursor), holder);
    }
  }
}

}  // namespace

SpaceFigures FiguresOf(const std::vector<SpaceRange>& free) {
  SpaceFigures figures;
  for (const SpaceRange& range : free) {
    const size_t usable = UsableBytes(range);
    figures.freeBytes += usable;
    if (usable > figures.largest) figures.largest = usable;
  }
  figures.ranges = free.size();
  return figures;
}

bool SameFigures(const SpaceFigures& a, const SpaceFigures& b) {
  return a.freeBytes == b.freeBytes && a.largest == b.largest && a.ranges == b.ranges;
}

void ReportChanges(const char* heading, const std::vector<SpaceRange>& before,
                   const std::vector<SpaceRange>& after) {
  std::fprintf(stderr, "pressure: %s\n", heading);
  ReportUncovered("now taken:", before, after);
  ReportUncovered("now free: ", after, before);
}

double Megabytes(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }
