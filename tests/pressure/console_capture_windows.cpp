// The console capture on Windows: a file in the temporary folder, read through a second
// descriptor of its own while standard output (the C runtime's descriptor 1, which the
// module shares with the host) writes to the first.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "tests/pressure/console_capture.h"

namespace {

int Writer = -1;
int Reader = -1;
int SavedOutput = -1;
char Path[MAX_PATH + 64];
// Read ahead of time: nothing is allocated once the space is taken.
char Caught[4096];
size_t CaughtBytes = 0;

// Reads what came since the last read; more than Caught holds is dropped (a refresh
// prints a line or two).
void ReadCaught() {
  // The runtime remembers an end of file once read and gives nothing after it until a seek.
  _lseek(Reader, 0, SEEK_CUR);
  for (;;) {
    const int got =
        _read(Reader, Caught + CaughtBytes, static_cast<unsigned>(sizeof Caught - 1 - CaughtBytes));
    if (got <= 0) break;
    CaughtBytes += static_cast<size_t>(got);
  }
  Caught[CaughtBytes] = '\0';
}

}  // namespace

bool OpenConsoleCapture() {
  char folder[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH) return false;
  std::snprintf(Path, sizeof Path, "%spressure-console-%lu.txt", folder,
                static_cast<unsigned long>(GetCurrentProcessId()));
  Writer = _open(Path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (Writer == -1) return false;
  Reader = _open(Path, _O_RDONLY | _O_BINARY);
  SavedOutput = _dup(1);
  return Reader != -1 && SavedOutput != -1;
}

void BeginConsoleCapture() {
  std::fflush(stdout);
  // Only what comes from here on is read.
  _lseek(Reader, 0, SEEK_END);
  CaughtBytes = 0;
  _dup2(Writer, 1);
}

bool ConsoleCaptureHolds(const char* text) {
  ReadCaught();
  return std::strstr(Caught, text) != nullptr;
}

void EndConsoleCapture() {
  std::fflush(stdout);
  ReadCaught();
  _dup2(SavedOutput, 1);
  for (size_t written = 0; written < CaughtBytes;) {
    const int put = _write(1, Caught + written, static_cast<unsigned>(CaughtBytes - written));
    if (put <= 0) break;
    written += static_cast<size_t>(put);
  }
}

void CloseConsoleCapture() {
  if (Writer != -1) _close(Writer);
  if (Reader != -1) _close(Reader);
  if (SavedOutput != -1) _close(SavedOutput);
  Writer = Reader = SavedOutput = -1;
  if (Path[0] != '\0') _unlink(Path);
}
