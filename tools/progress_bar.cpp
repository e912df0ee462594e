// The progress bar: one line redrawn after a carriage return, padded over its last width.
#include "tools/progress_bar.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tools/announced_length.h"

namespace {

const int32_t BarCells = 24;
const int64_t RedrawMilliseconds = 100;

struct ProgressBar {
  FILE* out;
  std::chrono::steady_clock::time_point start;
  int64_t lastDraw;   // milliseconds after start; -1 before the first
  int32_t announced;  // -1: no length announced
  bool open;          // a bar is on the line, not yet ended
  size_t width;       // characters of the last drawing
};

ProgressBar Bar = {nullptr, {}, -1, -1, false, 0};

void FormatBytes(char* text, size_t size, double bytes) {
  if (bytes < 1024.0) {
    std::snprintf(text, size, "%.0f B", bytes);
  } else if (bytes < 1024.0 * 1024.0) {
    std::snprintf(text, size, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, size, "%.1f MiB", bytes / (1024.0 * 1024.0));
  }
}

// Writes the bar into text and gives its length. The hooks run inside the client, which
// no exception may cross, so the bar is drawn without allocating.
size_t FormatBar(char* text, size_t size, int32_t total, int64_t elapsed) {
  char got[32], of[32], perSecond[32], rate[40] = "";
  FormatBytes(got, sizeof got, total);
  if (elapsed > 0) {
    FormatBytes(perSecond, sizeof perSecond,
                static_cast<double>(total) * 1000.0 / static_cast<double>(elapsed));
    std::snprintf(rate, sizeof rate, ", %s/s", perSecond);
  }
  int written = 0;
  if (Bar.announced > 0) {
    int64_t percent = static_cast<int64_t>(total) * 100 / Bar.announced;
    size_t filled = static_cast<size_t>(percent >= 100 ? BarCells : percent * BarCells / 100);
    char cells[BarCells + 1];
    std::memset(cells, '#', filled);
    std::memset(cells + filled, ' ', BarCells - filled);
    cells[BarCells] = '\0';
    FormatBytes(of, sizeof of, Bar.announced);
    written = std::snprintf(text, size, "%3d%% [%s] %s of %s%s", static_cast<int>(percent), cells,
                            got, of, rate);
  } else {
    written = std::snprintf(text, size, "%s received%s", got, rate);
  }
  return written < 0 ? 0 : std::min(static_cast<size_t>(written), size - 1);
}

}  // namespace

void StartProgressBar(FILE* out) {
  Bar = {out, std::chrono::steady_clock::now(), -1, -1, false, 0};
}

void DrawProgressBar(int32_t received, int32_t total) {
  int32_t announced = 0;
  Bar.announced = FindAnnouncedLength(&announced) ? announced : -1;
  int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - Bar.start)
                        .count();
  const bool last = received == 0;
  if (!last && Bar.lastDraw >= 0 && elapsed - Bar.lastDraw < RedrawMilliseconds) return;
  Bar.lastDraw = elapsed;
  char text[160];
  const size_t width = FormatBar(text, sizeof text, total, elapsed);
  // Spaces over what is left of a longer drawing before.
  const int padding = static_cast<int>(Bar.width > width ? Bar.width - width : 0);
  Bar.width = width;
  std::fprintf(Bar.out, "\r%s%*s", text, padding, "");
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
