// Open handles on Windows: this process's entries in the system's handle table.
// GetProcessHandleCount would be the plain way, but Wine answers it with 0 always.
//
// The table holds the handles of every process of the system (of the Wine server), so its
// size is the system's answer, not ours: another suite or a second clone running beside
// this one puts thousands of entries in it. The room for it is made before the host takes
// its address space, when a block of any size can still be had.
#include <windows.h>

#include "tests/pressure/open_handles.h"

namespace {

// The system's table as NtQuerySystemInformation gives it (information class 16).
struct HandleEntry {
  ULONG ownerProcess;
  BYTE objectType;
  BYTE flags;
  USHORT value;
  PVOID object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};
typedef LONG(WINAPI* QuerySystemInformation)(ULONG informationClass, PVOID information,
                                             ULONG length, PULONG returned);
const ULONG SystemHandleInformation = 16;
const LONG StatusSuccess = 0;
// The answer when the room is short; the length the table needs then comes back in
// "returned".
const LONG StatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Wine copies the table through a block as large as the room from its own C library's
// heap. Once the space is taken that heap cannot grow, so the copy must find a block that
// the heap kept from earlier copies: it keeps one after two copies of that size, and never
// one for a room past about 400 KB. The room is therefore twice what the table needs, for
// the programs that start meanwhile, but not past KeptCopyLimit unless the table is.
const ULONG KeptCopyLimit = 384 * 1024;
const ULONG LeastRoom = 64 * 1024;
// Copies made while the space is free, so that the heap keeps a block for later ones.
const int CopiesAhead = 2;
// A table that outgrows the room is queried again in a larger one, a few times at most.
const int MostQueries = 4;

struct TableRoom {
  void* base = nullptr;
  ULONG size = 0;
};
TableRoom Room;

QuerySystemInformation QueryFunction() {
  return reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
}

ULONG RoomFor(ULONG needed) {
  ULONG size = needed > KeptCopyLimit / 2 ? KeptCopyLimit : 2 * needed;
  if (size < needed) size = needed;
  return size < LeastRoom ? LeastRoom : size;
}

// Replaces the room with one for a table of needed bytes, from VirtualAlloc: the heap may
// have no block of that size left. False, with no room, when it cannot be had.
bool MakeRoom(ULONG needed) {
  if (Room.base != nullptr) VirtualFree(Room.base, 0, MEM_RELEASE);
  Room.size = RoomFor(needed);
  Room.base = VirtualAlloc(nullptr, Room.size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (Room.base == nullptr) Room.size = 0;
  return Room.base != nullptr;
}

// The length the table needs now: the answer to a query without room. 0 when the system
// does not say.
ULONG NeededLength(QuerySystemInformation query) {
  HandleTable empty = {};
  ULONG returned = 0;
  const LONG status = query(SystemHandleInformation, &empty, sizeof empty, &returned);
  return status == StatusInfoLengthMismatch ? returned : 0;
}

long CountOwnEntries(const HandleTable& table) {
  const ULONG self = GetCurrentProcessId();
  long count = 0;
  for (ULONG index = 0; index < table.count; ++index) {
    if (table.entries[index].ownerProcess == self) ++count;
  }
  return count;
}

}  // namespace

void PrepareOpenHandleCount() {
  for (int copy = 0; copy < CopiesAhead; ++copy) static_cast<void>(OpenHandleCount());
}

long OpenHandleCount() {
  const QuerySystemInformation query = QueryFunction();
  if (query == nullptr) return -1;
  if (Room.base == nullptr && !MakeRoom(NeededLength(query))) return -1;
  for (int queries = 0; queries < MostQueries; ++queries) {
    ULONG returned = 0;
    const LONG status = query(SystemHandleInformation, Room.base, Room.size, &returned);
    if (status == StatusSuccess)
      return CountOwnEntries(*static_cast<const HandleTable*>(Room.base));
    // The table has outgrown the room; the answer says what it needs now.
    if (status != StatusInfoLengthMismatch || !MakeRoom(returned)) return -1;
  }
  return -1;
}
