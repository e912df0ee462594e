// JSON strings from arbitrary bytes.
#include "tools/json_text.h"

#include "tools/utf8.h"

void WriteJsonString(FILE* out, const char* bytes, size_t length) {
  // Read as unsigned, since bytes from 0x80 up could be negative as char and pass for control
  // bytes below.
  const unsigned char* text = reinterpret_cast<const unsigned char*>(bytes);
  std::fputc('"', out);
  for (size_t index = 0; index < length;) {
    unsigned char c = text[index];
    if (c == '"' || c == '\\') {
      std::fputc('\\', out);
      std::fputc(c, out);
    } else if (c == '\n') {
      std::fputs("\\n", out);
    } else if (c == '\r') {
      std::fputs("\\r", out);
    } else if (c == '\t') {
      std::fputs("\\t", out);
    } else if (c < 0x20 || c == 0x7F) {
      std::fprintf(out, "\\u%04x", c);
    } else if (c >= 0x80) {
      size_t step = Utf8SequenceLength(text + index, length - index);
      if (step == 0) {
        std::fprintf(out, "\\u%04x", c);
        step = 1;
      } else {
        std::fwrite(text + index, 1, step, out);
      }
      // Already past the whole sequence, so the continue skips the single step at the end of the
      // loop.
      index += step;
      continue;
    } else {
      std::fputc(c, out);
    }
    ++index;
  }
  std::fputc('"', out);
}
