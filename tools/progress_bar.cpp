// The progress bar: one line redrawn after a carriage return, padded over its last width.
#include "tools/progress_bar.h"

#include <chrono>
#include <cstring>
#include <string>

#include "fetch/response_fields.h"

namespace {

const int32_t BarCells = 24;
const int64_t RedrawMilliseconds = 100;

struct ProgressBar {
  FILE* out;
  std::chrono::steady_clock::time_point start;
  int64_t lastDraw;  // milliseconds after start; -1 before the first
  int32_t announced;  // -1: no length announced
  bool lengthSeen;   // the pass's first Content-Length has been taken
  bool open;         // a bar is on the line, not yet ended
  size_t width;      // characters of the last drawing
};

ProgressBar Bar = {nullptr, {}, -1, -1, false, false, 0};

void FormatBytes(char* text, size_t size, double bytes) {
  if (bytes < 1024.0) {
    std::snprintf(text, size, "%.0f B", bytes);
  } else if (bytes < 1024.0 * 1024.0) {
    std::snprintf(text, size, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, size, "%.1f MiB", bytes / (1024.0 * 1024.0));
  }
}

std::string BarText(int32_t total, int64_t elapsed) {
  char got[32], of[32], rate[32];
  FormatBytes(got, sizeof got, total);
  std::string text;
  if (Bar.announced > 0) {
    int64_t percent = static_cast<int64_t>(total) * 100 / Bar.announced;
    int64_t filled = percent >= 100 ? BarCells : percent * BarCells / 100;
    char head[16];
    std::snprintf(head, sizeof head, "%3d%% [", static_cast<int>(percent));
    text = head + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(BarCells - filled), ' ') + "] ";
    FormatBytes(of, sizeof of, Bar.announced);
    text += std::string(got) + " of " + of;
  } else {
    text = std::string(got) + " received";
  }
  if (elapsed > 0) {
    FormatBytes(rate, sizeof rate, static_cast<double>(total) * 1000.0 / static_cast<double>(elapsed));
    text += std::string(", ") + rate + "/s";
  }
  return text;
}

}  // namespace

void StartProgressBar(FILE* out) {
  Bar = {out, std::chrono::steady_clock::now(), -1, -1, false, false, 0};
}

void NoteProgressHeader(FetchTraceEvent event, const char* bytes, int32_t length) {
  if (event == FetchTraceEvent::RequestLine) {
    Bar.announced = -1;
    Bar.lengthSeen = false;
    return;
  }
  if (Bar.lengthSeen) return;
  std::string line(bytes, static_cast<size_t>(length));
  int32_t announced = -1;
  if (FindContentLength(line.c_str(), &announced) == 1) {
    Bar.announced = announced;
    Bar.lengthSeen = true;
  }
}

void DrawProgressBar(int32_t received, int32_t total) {
  int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - Bar.start).count();
  const bool last = received == 0;
  if (!last && Bar.lastDraw >= 0 && elapsed - Bar.lastDraw < RedrawMilliseconds) return;
  Bar.lastDraw = elapsed;
  std::string text = BarText(total, elapsed);
  size_t width = text.size();
  if (width < Bar.width) text += std::string(Bar.width - width, ' ');
  Bar.width = width;
  std::fprintf(Bar.out, "\r%s", text.c_str());
  Bar.open = true;
  if (last) EndProgressBar();
  std::fflush(Bar.out);
}

void EndProgressBar(void) {
  if (!Bar.open) return;
  std::fputc('\n', Bar.out);
  Bar.open = false;
  Bar.width = 0;
}
