// The script functions' handlers: the VM's side of the watchlist's lookup and of the
// schedule's controls.
#include "module/script_handlers.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "watchlist/watchlist.h"

namespace {

// Every handler leaves one boolean and tells the VM so; a wrong number of values on the
// stack gets false, without a message.
SQInteger Answer(HSQUIRRELVM vm, bool answer) {
  SqPushBool(vm, answer);
  return 1;
}

// The schedule counts in 32 bits. A 64-bit engine's value above that range asks for more
// than the largest interval the schedule holds, so it gets the largest; one below it is
// refused as any value below six hours is.
// Kept: above 2147483647 is taken as 2147483647 and answers true; scripts in a 64-bit
// engine rely on it, as the operators' guide shows; pinned by
// Values/IntervalInHost.BeyondThirtyTwoBitsMeetsTheSchedulesRule.
int32_t IntervalOfEngineInteger(SQInteger value) {
  const SQInteger inRange = std::clamp<SQInteger>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(inRange);
}

}  // namespace

SQInteger WATCHLIST_CDECL Watchlist_CheckName(HSQUIRRELVM vm) {
  if (SqGetTop(vm) != 2) return Answer(vm, false);
  // Kept: the VM's text ends at its first NUL, so a name with a NUL in it is looked up by
  // the part before that byte; scripts are told so and no listed name holds a NUL; pinned
  // by Names/CheckNameAnswers.WithOneBoolean/NulThenMoreBytes.
  const char* name = nullptr;
  SqGetString(vm, 2, &name);
  return Answer(vm, name != nullptr && IsNameWatchlisted(name));
}

SQInteger WATCHLIST_CDECL Watchlist_ForceUpdate(HSQUIRRELVM vm) {
  if (SqGetTop(vm) != 1) return Answer(vm, false);
  return Answer(vm, ForceUpdateWatchlist());
}

SQInteger WATCHLIST_CDECL Watchlist_SetUpdateInterval(HSQUIRRELVM vm) {
  if (SqGetTop(vm) != 2) return Answer(vm, false);
  SQInteger interval = 0;
  SqGetInteger(vm, 2, &interval);
  return Answer(vm, SetUpdateInterval(IntervalOfEngineInteger(interval)));
}
