// A thread that reads the free address space again and again while a refresh runs, and
// keeps the least it saw: the space a download holds at its height.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "tests/pressure/free_space.h"

class SpaceWatch {
 public:
  // Starts the thread, idle: before the space is taken, so that its stack takes no piece
  // of a hole.
  SpaceWatch();
  // Ends the thread.
  ~SpaceWatch();
  SpaceWatch(const SpaceWatch&) = delete;
  SpaceWatch& operator=(const SpaceWatch&) = delete;

  // Starts reading the space; the caller reads none of it itself until Finish.
  void Begin();
  // Stops reading, once the read under way is done; gives the figures of the view with
  // the least free space seen since Begin, and in reads how many views were read.
  SpaceFigures Finish(long& reads);

 private:
  void Run();

  enum State { Idle, Watching, Stopping, Ended };
  std::atomic<int> state_{Idle};
  std::atomic<bool> reading_{false};
  std::vector<SpaceRange> ranges_;
  SpaceFigures least_;
  long reads_ = 0;
  std::thread thread_;
};
