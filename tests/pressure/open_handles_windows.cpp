// Open handles on Windows: this process's entries in the system's handle table.
// GetProcessHandleCount would be the plain way, but Wine answers it with 0 always.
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

// Room for 4096 handles of all the processes of the system. Wine copies the table through
// a block of this size from the process heap, which finds 64 KB in its own room but not
// 256 KB once the space is taken.
alignas(8) unsigned char TableSpace[64 * 1024];

}  // namespace

long OpenHandleCount() {
  const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  ULONG returned = 0;
  if (query(SystemHandleInformation, TableSpace, sizeof TableSpace, &returned) != 0) return -1;
  const HandleTable* table = reinterpret_cast<const HandleTable*>(TableSpace);
  const ULONG self = GetCurrentProcessId();
  long count = 0;
  for (ULONG index = 0; index < table->count; ++index) {
    if (table->entries[index].ownerProcess == self) ++count;
  }
  return count;
}
