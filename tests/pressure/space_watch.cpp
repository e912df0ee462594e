// The watch thread: reads the free ranges while told to, and keeps the view with the least
// free space.
#include "tests/pressure/space_watch.h"

#include <chrono>

SpaceWatch::SpaceWatch() {
  ranges_.reserve(4096);
  // A thread started and ended first: under Wine the first end of a thread loads the
  // system's unwinder, which finds no room once the space is taken.
  std::thread([] {}).join();
  thread_ = std::thread([this] { Run(); });
}

SpaceWatch::~SpaceWatch() {
  state_ = Ended;
  thread_.join();
}

void SpaceWatch::Begin() {
  least_ = SpaceFigures();
  reads_ = 0;
  state_ = Watching;
}

SpaceFigures SpaceWatch::Finish(long& reads) {
  state_ = Stopping;
  // The read under way shares the system's view with the caller's next one.
  while (reading_) std::this_thread::yield();
  state_ = Idle;
  reads = reads_;
  return least_;
}

void SpaceWatch::Run() {
  for (;;) {
    const int state = state_;
    if (state == Ended) return;
    if (state != Watching) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    reading_ = true;
    // Checked again now that the caller can see the read: Finish may have come between.
    if (state_ == Watching && ReadFreeRanges(ranges_)) {
      const SpaceFigures figures = FiguresOf(ranges_);
      if (reads_ == 0 || figures.freeBytes < least_.freeBytes) least_ = figures;
      ++reads_;
    }
    reading_ = false;
  }
}
