// The pulses of a host while a scheduled refresh runs: loads the list from LOCATION (the
// load-time refresh), makes the next pulse due, then pulses every PERIOD milliseconds as a
// host's frame loop does, with a lookup of a name not on the list between two pulses, until
// the refresh has ended and AFTER milliseconds more (the old list may be released in later
// pulses). Each pulse and each lookup is timed on its own. Prints one line of name=value
// pairs, then waits for standard input to close, so that the caller can read the process's
// peak memory while the lists it held are still its own. The module's messages are kept
// off the console.
//
//   pulse_timing LOCATION [PERIOD_MS] [AFTER_MS]      (LOCATION as WATCHLIST_URL)
//
// Built once over the blocking refresh and once over the background one; the flavour it
// prints is the one it was built with (BENCH_REFRESH_FLAVOUR).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif

#include "module/module.h"
#include "platform/platform.h"
#include "tests/common/console_output.h"
#include "watchlist/console.h"
#include "watchlist/messages.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

#ifndef BENCH_REFRESH_FLAVOUR
#error "BENCH_REFRESH_FLAVOUR names the refresh this program is built over"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Microseconds = std::chrono::duration<double, std::micro>;

// A refresh that has not ended after this long has hung: the run fails rather than waits.
const double RefreshLimitSeconds = 300.0;
// The longest the host's pulses and lookups are held to, natively and in the DLL: counted
// here so that a run shows how many calls passed each.
const double NativeTargetMicroseconds = 2000.0;
const double DllTargetMicroseconds = 5000.0;

const char LookupName[] = "notonthelist";

double MicrosecondsBetween(Clock::time_point start, Clock::time_point end) {
  return Microseconds(end - start).count();
}

// Sleeps until about the given time; at once when it has passed. On Windows to the
// millisecond, as Sleep takes it.
void SleepUntil(Clock::time_point when) {
  const double remaining = MicrosecondsBetween(Clock::now(), when);
  if (remaining <= 0) return;
#if defined(_WIN32)
  Sleep(static_cast<DWORD>((remaining + 999.0) / 1000.0));
#else
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(remaining / 1e6);
  wait.tv_nsec = static_cast<long>((remaining - static_cast<double>(wait.tv_sec) * 1e6) * 1000.0);
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
#endif
}

// The value at the given share (0 to 1) of the sorted values; 0 for none.
double ValueAtShare(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

size_t CountAbove(const std::vector<double>& values, double bound) {
  return static_cast<size_t>(
      std::count_if(values.begin(), values.end(), [bound](double value) { return value > bound; }));
}

// What the module printed last ended the refresh, one way or the other.
bool RefreshEnded(const std::string& messages, bool* updated) {
  if (messages.find(UpdatedMessage) != std::string::npos) {
    *updated = true;
    return true;
  }
  if (messages.find(NotRetrievedMessage) != std::string::npos) {
    *updated = false;
    return true;
  }
  return false;
}

void PrintTimes(const char* name, const std::vector<double>& times) {
  std::printf(
      " %s_count=%zu %s_max_us=%.1f %s_p99_us=%.1f %s_median_us=%.1f %s_over_2ms=%zu "
      "%s_over_5ms=%zu",
      name, times.size(), name, ValueAtShare(times, 1.0), name, ValueAtShare(times, 0.99), name,
      ValueAtShare(times, 0.5), name, CountAbove(times, NativeTargetMicroseconds), name,
      CountAbove(times, DllTargetMicroseconds));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pulse_timing LOCATION [PERIOD_MS] [AFTER_MS]\n");
    return 2;
  }
  SetWatchlistLocation(argv[1]);
  const double periodMicroseconds = 1000.0 * (argc > 2 ? std::atof(argv[2]) : 10.0);
  const double afterMicroseconds = 1000.0 * (argc > 3 ? std::atof(argv[3]) : 500.0);
  std::string messages;
  DirectWatchlistConsoleTo(AppendConsoleText, &messages);
  if (PlatformStartNetwork() != 0) {
    std::fprintf(stderr, "pulse_timing: the network did not start\n");
    return 1;
  }
  const Clock::time_point loadStart = Clock::now();
  UpdateWatchlistAtLoad();
  const double loadMicroseconds = MicrosecondsBetween(loadStart, Clock::now());
  bool updated = false;
  if (!RefreshEnded(messages, &updated) || !updated) {
    std::fprintf(stderr, "pulse_timing: the load-time refresh failed: %s\n", messages.c_str());
    return 1;
  }
  const uint32_t namesBefore = WatchlistNameCount();
  messages.clear();
  // The interval has passed as the next pulse reads the tick.
  ScheduleSetLastUpdateTick(PlatformTick() - static_cast<uint32_t>(ScheduleUpdateInterval()));

  std::vector<double> pulses, lookups;
  const Clock::time_point dueStart = Clock::now();
  Clock::time_point next = dueStart;
  Clock::time_point duePulse{};
  Clock::time_point ended{};
  Clock::time_point lastPulse = dueStart;
  bool hasEnded = false;
  size_t refreshPulses = 0;
  size_t wrongLookups = 0;
  for (;;) {
    SleepUntil(next);
    const Clock::time_point pulseStart = Clock::now();
    SQPulse();
    const Clock::time_point pulseEnd = Clock::now();
    if (pulses.empty()) duePulse = pulseStart;
    pulses.push_back(MicrosecondsBetween(pulseStart, pulseEnd));
    lastPulse = pulseStart;
    if (!hasEnded) {
      ++refreshPulses;
      if (RefreshEnded(messages, &updated)) {
        hasEnded = true;
        ended = pulseEnd;
      }
    }
    const Clock::time_point lookupStart = Clock::now();
    if (IsNameWatchlisted(LookupName)) ++wrongLookups;
    lookups.push_back(MicrosecondsBetween(lookupStart, Clock::now()));
    const Clock::time_point now = Clock::now();
    if (hasEnded && MicrosecondsBetween(ended, now) >= afterMicroseconds) break;
    if (!hasEnded && MicrosecondsBetween(dueStart, now) > RefreshLimitSeconds * 1e6) {
      std::fprintf(stderr, "pulse_timing: the refresh did not end in %.0f s\n",
                   RefreshLimitSeconds);
      return 1;
    }
    // The frame loop keeps its beat; a pulse that ran over the beat is followed at once.
    next += std::chrono::microseconds(static_cast<int64_t>(periodMicroseconds));
    if (next < now) next = now;
  }
  const double periodMean = pulses.size() > 1 ? MicrosecondsBetween(duePulse, lastPulse) /
                                                    static_cast<double>(pulses.size() - 1)
                                              : 0.0;
  std::printf(
      "flavour=%s outcome=%s names_before=%u names=%u load_ms=%.1f swap_ms=%.1f "
      "refresh_pulses=%zu period_ms=%.2f first_pulse_us=%.1f wrong_lookups=%zu",
      BENCH_REFRESH_FLAVOUR, updated ? "updated" : "failed", namesBefore, WatchlistNameCount(),
      loadMicroseconds / 1000.0, MicrosecondsBetween(duePulse, ended) / 1000.0, refreshPulses,
      periodMean / 1000.0, pulses.front(), wrongLookups);
  PrintTimes("pulse", pulses);
  // Which pulse was the longest, counted from the due one (1): up to refresh_pulses it ran
  // during the download, after that it released the old list.
  std::printf(
      " pulse_max_at=%zu",
      static_cast<size_t>(std::max_element(pulses.begin(), pulses.end()) - pulses.begin()) + 1);
  PrintTimes("lookup", lookups);
  std::printf("\n");
  std::fflush(stdout);
  // Held until the caller has read the peak; then let go as a host's unload does.
  while (std::fgetc(stdin) != EOF) {
  }
  DirectWatchlistConsoleTo(nullptr, nullptr);
  SQUnload();
  return updated ? 0 : 1;
}
