// What the module prints while the host pulses a background refresh, caught in a file, so
// that the host sees the line that ends the refresh; handed on to standard output after.
#pragma once

#include <cstddef>

// Opens the file that catches the output and keeps standard output's own file at hand;
// before the space is taken and the handles counted, so that the run's handles stay the
// same. False when either cannot be opened.
bool OpenConsoleCapture();
// From here on, standard output goes to the file (what was printed before is flushed out).
void BeginConsoleCapture();
// Whether the output caught since BeginConsoleCapture holds text.
bool ConsoleCaptureHolds(const char* text);
// Standard output is its own again, and what was caught is written to it.
void EndConsoleCapture();
// Closes the file and removes it.
void CloseConsoleCapture();
