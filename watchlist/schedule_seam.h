// Test seam of the schedule: reads and sets the state that only the schedule's file holds,
// so a test or a benchmark can start from any interval and tick. The module never calls it.
#pragma once

#include <cstdint>

int32_t ScheduleUpdateInterval(void);
uint32_t ScheduleLastUpdateTick(void);
// False until the first forced refresh; the tick tells nothing before it.
bool ScheduleHasForcedUpdate(void);
uint32_t ScheduleLastForcedUpdateTick(void);

// Set as given, without the six-hour minimum that a script meets.
void ScheduleSetUpdateInterval(int32_t interval);
void ScheduleSetLastUpdateTick(uint32_t tick);

// Back to the state of a module just loaded into the process: an interval of six hours,
// LastUpdateTick 0 and no forced refresh yet.
void ScheduleResetSeam(void);
