// pressure-host: the module in a 32-bit host whose address space is taken but for holes of
// chosen sizes, as a game server's is after days of running. It loads the module, takes the
// space, refreshes the list as many times as asked and looks names up after each refresh;
// then it unloads the module and checks that the space and the open handles are as they
// were, that every refresh left the same, and that an allocation of the hole's size is
// served.
//
//   pressure-host --module PATH [--hole-mb H[,H...] --free-mb F] [--refreshes N]
//                 [--pulses P] [--watch-space] [--lookup NAME]...
//
// The holes have the sizes given, in address order, the last size again and again until F
// MB are free in them (the last hole smaller when it would pass F): --hole-mb 15,8
// --free-mb 31 leaves holes of 15, 8 and 8 MB.
//
// The first refresh is SQLoad's, the second Watchlist_ForceUpdate's, each later one
// SQUnload and SQLoad again, as a host that restarts its scripts. --pulses is for the
// background build, whose forced refresh only starts the download: the host then pulses
// the module every millisecond until it prints the line that ends the refresh (updated or
// not retrieved), at most P times (more is a failed check: the refresh never ended), and
// a few times more, in which the list the swap replaced is released. A forced refresh that
// failed must leave the space and the handles as they were before SQLoad: the list is
// empty, the old one and the new text both released. What the module prints
// and the calls' values go to standard output as watchlist-host prints them; the figures
// and the checks to standard error, on lines that begin "pressure: ", among them the
// address space the first refresh left taken ("pressure: held after refresh 1: N bytes"),
// which a driver compares between two servers of the same list. --watch-space has a
// thread read the space all through the first refresh and report the most it saw held
// ("pressure: held at most during refresh 1: N bytes"): a figure, as good as the views
// it caught. Without --hole-mb the space is left as the process has it.
//
// Exit status: 0 the checks hold; 1 a check failed; 2 the module cannot be loaded; 3 the
// space could not be arranged, so the case could not be made; 4 a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/command_runner.h"
#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "host/module_loader.h"
#include "tests/pressure/address_space.h"
#include "tests/pressure/console_capture.h"
#include "tests/pressure/free_space.h"
#include "tests/pressure/hole_arrangement.h"
#include "tests/pressure/host_setup.h"
#include "tests/pressure/open_handles.h"
#include "tests/pressure/space_watch.h"

static_assert(sizeof(void*) == 4, "the host takes a 32-bit address space");

namespace {

enum PressureExit {
  PressureHeld = 0,
  PressureCheckFailed = 1,
  PressureModuleUnusable = 2,
  PressureNotArranged = 3,
  PressureUsage = 4,
};

const char Usage[] =
    "usage: pressure-host --module PATH [--hole-mb H[,H...] --free-mb F] [--refreshes N] "
    "[--pulses P] [--watch-space] [--lookup NAME]...\n";

const size_t Megabyte = size_t{1} << 20;
// The heap's own header in front of a block: the host's allocation of "the hole's size"
// asks for this much less, so that a heap can place it in a hole of exactly that size.
const size_t HeapHeaderAllowance = 64 * 1024;
const int MostChangesShown = 10;
// The lines that end a refresh (watchlist/messages.h).
const char UpdatedLine[] = "[WATCHLIST] Watchlist has been updated.";
const char NotRetrievedLine[] = "[WATCHLIST] Unable to retreive watchlist.";
// The pulses after the refresh's end: the swap's old list goes back 4 MB a pulse, a small
// block at a pulse, so 32 pulses give back a list of 100 MB and more.
const long PulsesAfterTheEnd = 32;
// The most pulses --pulses may give: a bound, never a pace.
const long MostPulses = 1000000;

struct Options {
  std::string modulePath;
  std::string holesGiven;         // --hole-mb as given, for the report
  std::vector<size_t> holeSizes;  // each hole's bytes, in address order
  size_t largestHole = 0;
  long refreshes = 1;
  long pulses = 0;  // 0: the forced refresh ends in its call
  bool watchSpace = false;
  std::vector<std::string> lookups;
};

bool ReadCount(const char* text, long least, long& value, long most = 4095) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < least || number > most) return false;
  value = number;
  return true;
}

// "15,8": the sizes in megabytes, each at least 1.
bool ReadSizes(const char* text, std::vector<long>& sizes) {
  std::string rest = text;
  for (;;) {
    const size_t comma = rest.find(',');
    long size = 0;
    if (!ReadCount(rest.substr(0, comma).c_str(), 1, size)) return false;
    sizes.push_back(size);
    if (comma == std::string::npos) return true;
    rest.erase(0, comma + 1);
  }
}

// The holes of the sizes given in turn, the last one repeated, until freeMegabytes are in
// them; the last hole holds what is left.
std::vector<size_t> HoleSizes(const std::vector<long>& given, long freeMegabytes) {
  std::vector<size_t> holes;
  for (long left = freeMegabytes; left > 0;) {
    const long next = given[holes.size() < given.size() ? holes.size() : given.size() - 1];
    const long size = next < left ? next : left;
    holes.push_back(static_cast<size_t>(size) * Megabyte);
    left -= size;
  }
  return holes;
}

bool ReadOptions(int argc, char** argv, Options& options) {
  std::vector<long> holeMegabytes;
  long freeMegabytes = 0;
  for (int next = 1; next < argc; next += 2) {
    if (std::strcmp(argv[next], "--watch-space") == 0) {
      options.watchSpace = true;
      --next;  // a flag: no value follows
      continue;
    }
    if (next + 1 >= argc) return false;
    const char* name = argv[next];
    const char* value = argv[next + 1];
    bool read = true;
    if (std::strcmp(name, "--module") == 0) {
      options.modulePath = value;
    } else if (std::strcmp(name, "--hole-mb") == 0) {
      options.holesGiven = value;
      holeMegabytes.clear();
      read = ReadSizes(value, holeMegabytes);
    } else if (std::strcmp(name, "--free-mb") == 0) {
      read = ReadCount(value, 1, freeMegabytes);
    } else if (std::strcmp(name, "--refreshes") == 0) {
      read = ReadCount(value, 1, options.refreshes);
    } else if (std::strcmp(name, "--pulses") == 0) {
      read = ReadCount(value, 1, options.pulses, MostPulses);
    } else if (std::strcmp(name, "--lookup") == 0) {
      options.lookups.push_back(value);
    } else {
      read = false;
    }
    if (!read) return false;
  }
  if (options.modulePath.empty() || holeMegabytes.empty() != (freeMegabytes == 0)) return false;
  if (!holeMegabytes.empty()) options.holeSizes = HoleSizes(holeMegabytes, freeMegabytes);
  for (size_t size : options.holeSizes) {
    if (size > options.largestHole) options.largestHole = size;
  }
  return true;
}

// What a refresh left: the space, the handles, and how long it took; whether it was
// pulsed, and whether it then failed (and so left the list empty).
struct AfterRefresh {
  SpaceFigures space;
  long handles = 0;
  double milliseconds = 0;
  bool pulsed = false;
  bool failedPulsed = false;
};

// How a pulsed refresh ended.
enum class PulsedEnd { Updated, NotRetrieved, Unended };

// Pulses the module until its output holds a line that ends the refresh, at most pulses
// times, then PulsesAfterTheEnd times more.
PulsedEnd PulseUntilTheEnd(long pulses, const LoadedModule& module) {
  PulsedEnd end = PulsedEnd::Unended;
  for (long pulse = 0; pulse < pulses && end == PulsedEnd::Unended; ++pulse) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    module.pulse();
    if (ConsoleCaptureHolds(UpdatedLine)) end = PulsedEnd::Updated;
    if (ConsoleCaptureHolds(NotRetrievedLine)) end = PulsedEnd::NotRetrieved;
  }
  for (long pulse = 0; pulse < PulsesAfterTheEnd && end != PulsedEnd::Unended; ++pulse) {
    module.pulse();
  }
  if (end == PulsedEnd::Unended)
    std::fprintf(stderr, "pressure: FAILED: the forced refresh had not ended after %ld pulses\n",
                 pulses);
  return end;
}

// The forced refresh of the background build: started by the call, ended by the pulses.
PulsedEnd RunPulsedRefresh(long pulses, HostVm& vm, const LoadedModule& module) {
  BeginConsoleCapture();
  RunCommand("Watchlist_ForceUpdate()", vm, module);
  const PulsedEnd end = PulseUntilTheEnd(pulses, module);
  EndConsoleCapture();
  return end;
}

// The script call that looks the name up, as watchlist-host reads it.
std::string LookupCommand(const std::string& name) {
  std::string command = "Watchlist_CheckName(\"";
  for (char c : name) {
    if (c == '"' || c == '\\') command += '\\';
    command += c;
  }
  return command + "\")";
}

// Runs refresh number; false when it was pulsed and never ended.
bool RunRefresh(long number, long pulses, HostVm& vm, const LoadedModule& module,
                AfterRefresh& record) {
  if (number == 1) {
    module.load(&vm, HostApiTable());
  } else if (number == 2 && pulses > 0) {
    const PulsedEnd end = RunPulsedRefresh(pulses, vm, module);
    record.pulsed = true;
    record.failedPulsed = end == PulsedEnd::NotRetrieved;
    if (end == PulsedEnd::Unended) return false;
  } else if (number == 2) {
    RunCommand("Watchlist_ForceUpdate()", vm, module);
  } else {
    module.unload();
    module.load(&vm, HostApiTable());
  }
  std::fflush(stdout);
  return true;
}

bool ReadSpace(std::vector<SpaceRange>& free) {
  if (ReadFreeRanges(free)) return true;
  std::fprintf(stderr, "pressure: the system's map of the address space cannot be read\n");
  return false;
}

void PrintFigures(const char* when, const SpaceFigures& space) {
  std::fprintf(stderr, "pressure: %s: free %.2f MB in %zu ranges, largest %.2f MB\n", when,
               Megabytes(space.freeBytes), space.ranges, Megabytes(space.largest));
}

// Runs the refreshes, with the lookups after each, and records what each one left; the
// first one's figures are shown at once. A watch, when given, reads the space through the
// first one and gives the view with the least free in leastDuring. False when the space
// cannot be read or a pulsed refresh never ended.
bool RunRefreshes(long count, long pulses, const std::vector<std::string>& lookups, HostVm& vm,
                  const LoadedModule& module, SpaceWatch* watch, SpaceFigures& leastDuring,
                  std::vector<SpaceRange>& free, std::vector<AfterRefresh>& refreshes) {
  for (long number = 1; number <= count; ++number) {
    AfterRefresh& record = refreshes[static_cast<size_t>(number - 1)];
    const bool watched = watch != nullptr && number == 1;
    if (watched) watch->Begin();
    const auto start = std::chrono::steady_clock::now();
    if (!RunRefresh(number, pulses, vm, module, record)) return false;
    const auto took = std::chrono::steady_clock::now() - start;
    if (watched) {
      long reads = 0;
      leastDuring = watch->Finish(reads);
      std::fprintf(stderr, "pressure: the watch read the space %ld times in refresh 1\n", reads);
    }
    record.milliseconds = std::chrono::duration<double, std::milli>(took).count();
    for (const std::string& lookup : lookups) RunCommand(lookup, vm, module);
    if (!ReadSpace(free)) return false;
    record.space = FiguresOf(free);
    record.handles = OpenHandleCount();
    if (number == 1) {
      std::fprintf(stderr, "pressure: refresh 1 took %.1f ms\n", record.milliseconds);
      PrintFigures("with the list", record.space);
    }
  }
  return true;
}

// The address space the module holds with the list in: what was free before SQLoad and is
// taken now (negative if more is free).
void PrintHeld(const char* when, const SpaceFigures& before, const SpaceFigures& withList) {
  const long long held =
      static_cast<long long>(before.freeBytes) - static_cast<long long>(withList.freeBytes);
  std::fprintf(stderr, "pressure: held %s refresh 1: %lld bytes (%.2f MB)\n", when, held,
               static_cast<double>(held) / static_cast<double>(Megabyte));
}

bool ArrangeSpace(const Options& options) {
  HoleArrangement arrangement;
  std::string error;
  size_t freeBytes = 0;
  for (size_t size : options.holeSizes) freeBytes += size;
  if (!ArrangeHoles(options.holeSizes, arrangement, error)) {
    std::fprintf(stderr,
                 "pressure: TEST ERROR: the address space could not be arranged in holes of "
                 "%s MB, %zu MB in all: %s\n",
                 options.holesGiven.c_str(), freeBytes / Megabyte, error.c_str());
    return false;
  }
  size_t residue = 0;
  for (const SpaceRange& range : arrangement.residue) residue += range.size;
  std::fprintf(stderr,
               "pressure: took %.2f MB of address space; gave back %zu holes (the last %.2f MB) "
               "of %s MB; the system kept %.2f MB free in %zu ranges it would not reserve\n",
               Megabytes(arrangement.takenBytes), arrangement.holes.size(),
               Megabytes(arrangement.holes.empty() ? 0 : arrangement.holes.back().size),
               options.holesGiven.c_str(), Megabytes(residue), arrangement.residue.size());
  return true;
}

// Whether a refresh left the space and the handles as model did. A pulsed one that loaded
// placed its list while the old one was still held: it may lie elsewhere, leave other holes
// and, having had less room to grow in, hold less; never more, while an old block kept
// would add its whole size.
bool LeavesAsMuch(const AfterRefresh& after, const AfterRefresh& model) {
  if (after.handles != model.handles) return false;
  if (after.pulsed && !after.failedPulsed) return after.space.freeBytes >= model.space.freeBytes;
  return SameFigures(after.space, model.space);
}

// Each refresh must leave the space and the handles as the first one left them; a pulsed
// one that failed, as they were before SQLoad.
bool RefreshesStayFlat(const std::vector<AfterRefresh>& refreshes, const AfterRefresh& unloaded) {
  const AfterRefresh& first = refreshes.front();
  bool flat = true;
  int shown = 0, unshown = 0;
  double slowest = 0, sum = 0;
  for (size_t index = 0; index < refreshes.size(); ++index) {
    const AfterRefresh& after = refreshes[index];
    if (index > 0) {
      sum += after.milliseconds;
      if (after.milliseconds > slowest) slowest = after.milliseconds;
    }
    const AfterRefresh& model = after.failedPulsed ? unloaded : first;
    if (LeavesAsMuch(after, model)) continue;
    if (flat)
      std::fprintf(stderr,
                   "pressure: FAILED: the refreshes do not leave the same space and handles\n");
    flat = false;
    // The first few show how it goes; a leak shows in every later one.
    if (++shown > MostChangesShown) {
      ++unshown;
      continue;
    }
    std::fprintf(stderr,
                 "pressure:   after refresh %zu: free %.2f MB, largest %.2f MB, %zu ranges, "
                 "%ld handles (%s: %.2f MB, %.2f MB, %zu, %ld)\n",
                 index + 1, Megabytes(after.space.freeBytes), Megabytes(after.space.largest),
                 after.space.ranges, after.handles,
                 after.failedPulsed ? "before SQLoad" : "after the first",
                 Megabytes(model.space.freeBytes), Megabytes(model.space.largest),
                 model.space.ranges, model.handles);
  }
  if (unshown > 0) std::fprintf(stderr, "pressure:   and %d refreshes more\n", unshown);
  if (refreshes.size() > 1) {
    std::fprintf(stderr,
                 "pressure: %zu refreshes: after each free %.2f MB, largest %.2f MB, %ld handles "
                 "%s; refreshes after the first took %.1f ms on average, %.1f ms at most\n",
                 refreshes.size(), Megabytes(first.space.freeBytes), Megabytes(first.space.largest),
                 first.handles, flat ? "(flat)" : "(not flat)",
                 sum / static_cast<double>(refreshes.size() - 1), slowest);
  }
  return flat;
}

bool SpaceIsAsBefore(const std::vector<SpaceRange>& before, const std::vector<SpaceRange>& after) {
  bool same = before.size() == after.size();
  for (size_t index = 0; same && index < before.size(); ++index) {
    same = before[index].start == after[index].start && before[index].size == after[index].size;
  }
  PrintFigures("after SQUnload", FiguresOf(after));
  if (!same)
    ReportChanges("FAILED: the space after SQUnload is not as before SQLoad", before, after);
  return same;
}

bool HandlesAreAsBefore(long before) {
  const long after = OpenHandleCount();
  std::fprintf(stderr, "pressure: %sopen handles: %ld before SQLoad, %ld after SQUnload\n",
               after == before ? "" : "FAILED: ", before, after);
  return after == before;
}

// The host's own next allocation of the largest hole's size: a reservation of exactly that
// size, and a heap block that needs it.
bool HoleSizeIsServed(size_t holeBytes) {
  const uintptr_t reserved = ReserveSpace(holeBytes);
  if (reserved != 0) ReleaseSpace(reserved, holeBytes);
  const size_t blockBytes = holeBytes - HeapHeaderAllowance;
  char* block = static_cast<char*>(std::malloc(blockBytes));
  if (block != nullptr) {
    block[0] = 1;
    block[blockBytes - 1] = 1;
    std::free(block);
  }
  const bool served = reserved != 0 && block != nullptr;
  std::fprintf(stderr,
               "pressure: %sthe host's next allocations: a reservation of %zu MB %s, a heap "
               "block of %zu bytes %s\n",
               served ? "" : "FAILED: ", holeBytes / Megabyte, reserved != 0 ? "served" : "refused",
               blockBytes, block != nullptr ? "served" : "refused");
  return served;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ReadOptions(argc, argv, options)) {
    std::fputs(Usage, stderr);
    return PressureUsage;
  }
  // Loaded before the space is taken, as a host loads its modules at start: the image
  // must not take a piece of a hole.
  LoadedModule module;
  std::string error;
  if (!LoadModule(options.modulePath, module, error)) {
    std::fprintf(stderr, "pressure: %s\n", error.c_str());
    return PressureModuleUnusable;
  }
  HostVm vm;
  // Started before the space is taken, as the host's other threads are.
  std::unique_ptr<SpaceWatch> watch;
  if (options.watchSpace) watch.reset(new SpaceWatch);
  std::vector<std::string> lookups;
  for (const std::string& name : options.lookups) lookups.push_back(LookupCommand(name));
  std::vector<AfterRefresh> refreshes(static_cast<size_t>(options.refreshes));
  std::vector<SpaceRange> before, during, after;
  before.reserve(4096);
  during.reserve(4096);
  after.reserve(4096);
  // Closed on every way out, so that no file is left behind.
  struct CaptureCloser {
    ~CaptureCloser() { CloseConsoleCapture(); }
  } captureCloser;
  if (options.pulses > 0 && !OpenConsoleCapture()) {
    std::fprintf(stderr, "pressure: TEST ERROR: the file to catch the output cannot be opened\n");
    return PressureNotArranged;
  }
  SetUpHost();

  if (!options.holeSizes.empty() && !ArrangeSpace(options)) return PressureNotArranged;
  if (!ReadSpace(before)) return PressureNotArranged;
  const long handlesBefore = OpenHandleCount();
  if (handlesBefore < 0) {
    std::fprintf(stderr, "pressure: TEST ERROR: the process's open handles cannot be counted\n");
    return PressureNotArranged;
  }
  PrintFigures("before SQLoad", FiguresOf(before));

  SpaceFigures leastDuring;
  if (!RunRefreshes(options.refreshes, options.pulses, lookups, vm, module, watch.get(),
                    leastDuring, during, refreshes)) {
    return PressureCheckFailed;
  }
  if (watch) PrintHeld("at most during", FiguresOf(before), leastDuring);
  PrintHeld("after", FiguresOf(before), refreshes.front().space);
  module.unload();
  std::fflush(stdout);

  if (!ReadSpace(after)) return PressureCheckFailed;
  bool held = SpaceIsAsBefore(before, after);
  AfterRefresh unloaded;
  unloaded.space = FiguresOf(before);
  unloaded.handles = handlesBefore;
  held = RefreshesStayFlat(refreshes, unloaded) && held;
  held = HandlesAreAsBefore(handlesBefore) && held;
  if (options.largestHole != 0) held = HoleSizeIsServed(options.largestHole) && held;
  std::fprintf(stderr, "pressure: %s\n", held ? "the checks hold" : "FAILED");
  return held ? PressureHeld : PressureCheckFailed;
}
