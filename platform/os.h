// The system calls behind the platform layer, one implementation per system.
// Each reports failure as the layer does and leaves its reason for OsLastFailureText.
#pragma once

#include "platform/platform.h"

int32_t OsStartNetwork(void);
uint32_t OsTick(void);
int32_t OsResolveHost(const char* name, PlatformHostEntry* entry);
PlatformSocket OsOpenStreamSocket(int32_t family);
int32_t OsConnect(PlatformSocket socket, const PlatformSocketAddress* address);
int32_t OsSend(PlatformSocket socket, const char* data, int32_t length);
int32_t OsWaitReadable(PlatformSocket socket, int32_t seconds);
int32_t OsReceive(PlatformSocket socket, char* buffer, int32_t length);
void OsCloseSocket(PlatformSocket socket);

// Records the reason of a failed call as "<call>: <system's words>".
void OsRecordFailure(const char* call, const char* reason);
const char* OsLastFailureText(void);
