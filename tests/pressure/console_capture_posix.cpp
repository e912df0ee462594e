// The console capture on Linux: a file in /tmp, removed at once, read through a second
// descriptor of its own while standard output writes to the first.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/pressure/console_capture.h"

namespace {

int Writer = -1;
int Reader = -1;
int SavedOutput = -1;
// Read ahead of time: nothing is allocated once the space is taken.
char Caught[4096];
size_t CaughtBytes = 0;

// Reads what came since the last read; more than Caught holds is dropped (a refresh
// prints a line or two).
void ReadCaught() {
  for (;;) {
    const ssize_t got = read(Reader, Caught + CaughtBytes, sizeof Caught - 1 - CaughtBytes);
    if (got <= 0) break;
    CaughtBytes += static_cast<size_t>(got);
  }
  Caught[CaughtBytes] = '\0';
}

}  // namespace

bool OpenConsoleCapture() {
  char path[] = "/tmp/pressure-console-XXXXXX";
  Writer = mkstemp(path);
  if (Writer == -1) return false;
  Reader = open(path, O_RDONLY);
  unlink(path);
  SavedOutput = dup(STDOUT_FILENO);
  return Reader != -1 && SavedOutput != -1;
}

void BeginConsoleCapture() {
  std::fflush(stdout);
  // Only what comes from here on is read.
  lseek(Reader, 0, SEEK_END);
  CaughtBytes = 0;
  dup2(Writer, STDOUT_FILENO);
}

bool ConsoleCaptureHolds(const char* text) {
  ReadCaught();
  return std::strstr(Caught, text) != nullptr;
}

void EndConsoleCapture() {
  std::fflush(stdout);
  ReadCaught();
  dup2(SavedOutput, STDOUT_FILENO);
  for (size_t written = 0; written < CaughtBytes;) {
    const ssize_t put = write(STDOUT_FILENO, Caught + written, CaughtBytes - written);
    if (put <= 0) break;
    written += static_cast<size_t>(put);
  }
}

void CloseConsoleCapture() {
  if (Writer != -1) close(Writer);
  if (Reader != -1) close(Reader);
  if (SavedOutput != -1) close(SavedOutput);
  Writer = Reader = SavedOutput = -1;
}
